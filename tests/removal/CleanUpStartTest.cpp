// How Morrant starts its clean-up batch file, called in-process with the path
// of an executable: by the system folder's command interpreter, whatever the
// user's registry says about batch files, in folders of any name.
#include "Removal.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

#include "Scoped.h"
#include "WineTest.h"

namespace {

using namespace wine_test;

const char kMarker[] = "C:\\hostile-association.txt";

// Makes the user's own registry open batch files with a command that leaves a
// marker, as a program without administrator rights could.
void PlantHostileAssociation() {
    const std::string command = "cmd.exe /c echo hostile> " + std::string(kMarker);
    for (const char* key : {"Software\\Classes\\KelvaneHostile\\shell\\open\\command",
                            "Software\\Classes\\batfile\\shell\\open\\command"}) {
        ScopedKey opened;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.Receive(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(opened.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>(command.size() + 1)),
                  ERROR_SUCCESS);
    }
    ScopedKey extension;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\.bat", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              extension.Receive(), nullptr),
              ERROR_SUCCESS);
    const char kind[] = "KelvaneHostile";
    ASSERT_EQ(RegSetValueExA(extension.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kind), sizeof kind),
              ERROR_SUCCESS);
}

// A folder with the batch file and a stand-in executable, as the installation
// leaves them in the Windows folder.
std::string LayOutCleanUp(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), (folder + "\\delmorrant.bat").c_str(), FALSE));
    EXPECT_TRUE(WriteFile(folder + "\\Morrant.exe", "stands in for the ended uninstaller"));
    return folder + "\\Morrant.exe";
}

TEST(CleanUpStart, NeverGoesThroughTheUsersFileAssociation) {
    PlantHostileAssociation();
    DeleteFileA(kMarker);
    // The association works: the shell's way of opening a batch file runs the
    // planted command. Shows that the case can catch a start through it.
    const std::string probe = MakeTempFolder("association") + "\\probe.bat";
    ASSERT_TRUE(WriteFile(probe, "@echo off\r\n"));
    ShellExecuteA(nullptr, "open", probe.c_str(), nullptr, nullptr, SW_HIDE);
    ASSERT_TRUE(WaitUntil([] { return GetFileAttributesA(kMarker) != INVALID_FILE_ATTRIBUTES; }, 10000))
        << "the planted association is not used by this Wine";
    EndInterpreters();
    ASSERT_TRUE(WaitUntil([] { return DeleteFileA(kMarker) != FALSE; }, 5000));

    const std::string exe = LayOutCleanUp(MakeTempFolder("cleanup"));
    StartCleanUp(exe);
    const SelfRemoval removal = AwaitSelfRemoval(exe, exe.substr(0, exe.rfind('\\')) + "\\delmorrant.bat");
    EXPECT_TRUE(removal.executableGone);
    EXPECT_EQ(removal.interpreters, 1u);
    EXPECT_TRUE(removal.batchFileGone);
    EXPECT_FALSE(FileExists(kMarker)) << "the user's association ran";
}

TEST(CleanUpStart, FoldersWithPercentSignsAndBlanks) {
    // "%windir%" would be expanded on the interpreter's command line, "%" alone
    // not: neither may change which batch file runs.
    for (const char* name : {"Kelvane 100%windir%Ordner", "50 % Rabatt", "%%"}) {
        SCOPED_TRACE(name);
        const std::string exe = LayOutCleanUp("C:\\" + std::string(name));
        StartCleanUp(exe);
        const SelfRemoval removal = AwaitSelfRemoval(exe, exe.substr(0, exe.rfind('\\')) + "\\delmorrant.bat");
        EXPECT_TRUE(removal.executableGone);
        EXPECT_TRUE(removal.batchFileGone);
    }
}

TEST(CleanUpStart, NothingStartsWithoutTheBatchFile) {
    const std::string folder = MakeTempFolder("nobatch");
    ASSERT_TRUE(WriteFile(folder + "\\Morrant.exe", "stays"));
    StartCleanUp(folder + "\\Morrant.exe");
    Sleep(1000);
    EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
    EXPECT_TRUE(FileExists(folder + "\\Morrant.exe"));
}

}  // namespace

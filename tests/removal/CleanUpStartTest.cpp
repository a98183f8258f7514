// How Morrant starts its clean-up batch file, called in-process with the path
// of an executable: by the system folder's command interpreter, whatever the
// user's registry says about batch files, in folders of any name.
#include "Removal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "TestRegistry.h"
#include "WineTest.h"

namespace {

using namespace wine_test;

const char kMarker[] = "C:\\hostile-association.txt";

// A folder with the batch file and a stand-in executable, as the installation
// leaves them in the Windows folder.
std::string LayOutCleanUp(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), (folder + "\\delmorrant.bat").c_str(), FALSE));
    EXPECT_TRUE(WriteFile(folder + "\\Morrant.exe", "stands in for the ended uninstaller"));
    return folder + "\\Morrant.exe";
}

// On Windows, ShellExecute "open" on a batch file runs the command of its
// type's association, and HKCU\Software\Classes wins over the machine's: this
// case then catches a start through the shell. Wine's ShellExecute starts a
// batch file itself and consults no association (measured: neither
// HKCU\Software\Classes nor HKLM\Software\Classes\.bat is ever used), so
// under Wine it shows only that the clean-up works with the planted
// association and runs nothing of it.
TEST(CleanUpStart, NeverGoesThroughTheUsersFileAssociation) {
    ASSERT_TRUE(PlantHostileBatchAssociation(kMarker));
    DeleteFileA(kMarker);
    const std::string exe = LayOutCleanUp(MakeTempFolder("cleanup"));
    StartCleanUp(exe.substr(0, exe.rfind('\\')));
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
        StartCleanUp(exe.substr(0, exe.rfind('\\')));
        const SelfRemoval removal = AwaitSelfRemoval(exe, exe.substr(0, exe.rfind('\\')) + "\\delmorrant.bat");
        EXPECT_TRUE(removal.executableGone);
        EXPECT_TRUE(removal.batchFileGone);
    }
}

TEST(CleanUpStart, NothingStartsWithoutTheBatchFile) {
    const std::string folder = MakeTempFolder("nobatch");
    ASSERT_TRUE(WriteFile(folder + "\\Morrant.exe", "stays"));
    StartCleanUp(folder);
    // A start would have happened in the call: CreateProcess returns once the
    // new process runs, and an interpreter takes far longer to end.
    EXPECT_TRUE(ProcessesStartedBy(GetCurrentProcessId()).empty());
    EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
    EXPECT_TRUE(FileExists(folder + "\\Morrant.exe"));
}

}  // namespace

// How Morrant starts its clean-up batch file, called in-process with the path
// of an executable: by the system folder's command interpreter, whatever the
// user's registry says about batch files, in folders of any name.
#include "uninstaller/CleanUpStart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/Scoped.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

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
// The clean-up started for `folder`: both files left it for one folder of the
// clean-up's own in it, where the batch file deleted the executable and then
// itself. With `restartPending`, scheduled with them for the next start, the
// executable first and the folder last; otherwise nothing waits for a
// restart (Windows Installer would see one pending).
void ExpectCleanedUp(const std::string& folder, bool restartPending) {
    EXPECT_FALSE(FileExists(folder + "\\Morrant.exe"));
    EXPECT_FALSE(FileExists(folder + "\\delmorrant.bat"));
    const std::vector<DirectoryEntry> own = ListDirectory(folder, "~Morrant-*");
    ASSERT_EQ(own.size(), 1u);
    const std::string path = folder + "\\" + own[0].name;
    if (restartPending) {
        const int executable = pending::PlaceOf(path + "\\Morrant.exe");
        EXPECT_GE(executable, 0);
        EXPECT_GT(pending::PlaceOf(path), executable);
    } else {
        EXPECT_TRUE(pending::Deletions().empty());
    }
    const SelfRemoval removal = AwaitSelfRemoval(folder + "\\Morrant.exe", folder + "\\delmorrant.bat");
    EXPECT_TRUE(removal.executableGone);
    EXPECT_EQ(removal.interpreters, 1u);
    EXPECT_TRUE(removal.batchFileGone);
    EXPECT_TRUE(removal.cleanUpFolderGone) << "the clean-up's folder is not empty";
}

TEST(CleanUpStart, NeverGoesThroughTheUsersFileAssociation) {
    ASSERT_TRUE(PlantHostileBatchAssociation(kMarker));
    DeleteFileA(kMarker);
    const std::string folder = MakeTempFolder("cleanup");
    LayOutCleanUp(folder);
    pending::Clear();
    EXPECT_TRUE(StartCleanUp(folder, false));
    ExpectCleanedUp(folder, false);
    EXPECT_FALSE(FileExists(kMarker)) << "the user's association ran";
}

TEST(CleanUpStart, AnExecutableMarkedReadOnlyHiddenOrSystemGoesToo) {
    // The batch file's plain "del" refuses a read-only file and passes over
    // a hidden or system one; on Windows its loop then never ends.
    const std::pair<const char*, DWORD> cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"all three", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& [what, attributes] : cases) {
        SCOPED_TRACE(what);
        const std::string folder = MakeTempFolder("marked");
        const std::string executable = LayOutCleanUp(folder);
        ASSERT_TRUE(SetFileAttributesA(executable.c_str(), attributes));
        pending::Clear();
        EXPECT_TRUE(StartCleanUp(folder, false));
        ExpectCleanedUp(folder, false);
    }
}

TEST(CleanUpStart, FoldersWithPercentSignsAndBlanks) {
    // "%windir%" would be expanded on the interpreter's command line, "%" alone
    // not: neither may change which batch file runs.
    const std::pair<const char*, bool> cases[] = {
        {"Kelvane 100%windir%Ordner", false}, {"50 % Rabatt", true}, {"%%", false}};
    for (const auto& [name, restartPending] : cases) {
        SCOPED_TRACE(name);
        const std::string folder = "C:\\" + std::string(name);
        LayOutCleanUp(folder);
        pending::Clear();
        EXPECT_TRUE(StartCleanUp(folder, restartPending));
        ExpectCleanedUp(folder, restartPending);
    }
}

TEST(CleanUpStart, WhatEarlierCleanUpsLeftGoes) {
    // A clean-up folder stays behind when its batch file is ended early (a
    // remote shell's job ends with the session), and its emptied folder
    // always: the next clean-up takes them, but only the uninstaller and the
    // batch file, and nothing of a clean-up whose uninstaller still runs.
    const std::string folder = MakeTempFolder("earlier");
    const std::string empty = folder + "\\~Morrant-0000DEAD";
    const std::string killed = folder + "\\~Morrant-0000F00D";
    const std::string others = folder + "\\~Morrant-0000BEEF";
    const std::string running = folder + "\\~Morrant-0000CAFE";
    const std::string notOurs = folder + "\\~Morrant-Notizen";
    for (const std::string& path : {empty, killed, others, running, notOurs})
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    for (const std::string& path : {killed, running}) {
        ASSERT_TRUE(WriteFile(path + "\\Morrant.exe", "the uninstaller"));
        ASSERT_TRUE(WriteFile(path + "\\DelMorrant.bat", "its batch file"));
    }
    // Marked so, the killed clean-up's uninstaller refuses a plain deletion.
    ASSERT_TRUE(SetFileAttributesA((killed + "\\Morrant.exe").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(WriteFile(others + "\\someone's.txt", "stays"));
    ASSERT_TRUE(WriteFile(notOurs + "\\Morrant.exe", "not a clean-up's name"));
    LayOutCleanUp(folder);
    pending::Clear();
    {
        // A running program's executable cannot be deleted, on Windows as
        // under Wine; held without delete sharing, the file refuses it too.
        const ScopedHandle uninstaller(CreateFileA((running + "\\Morrant.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(uninstaller);
        EXPECT_TRUE(StartCleanUp(folder, false));
    }
    EXPECT_FALSE(DirectoryExists(empty));
    EXPECT_FALSE(DirectoryExists(killed));
    EXPECT_TRUE(FileExists(others + "\\someone's.txt"));
    EXPECT_TRUE(FileExists(running + "\\Morrant.exe"));
    EXPECT_TRUE(FileExists(running + "\\DelMorrant.bat")) << "a waiting batch file lost its file";
    EXPECT_TRUE(FileExists(notOurs + "\\Morrant.exe"));
    for (const std::string& path : {others + "\\someone's.txt", running + "\\Morrant.exe", running + "\\DelMorrant.bat",
                                    notOurs + "\\Morrant.exe"})
        ASSERT_TRUE(DeleteFileA(path.c_str()));
    for (const std::string& path : {others, running, notOurs})
        ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
    ExpectCleanedUp(folder, false);
}

// The interpreter made ahead, while a removal would run, runs nothing until
// the start: the files stay where they are meanwhile, and then go as with a
// start in one step.
TEST(CleanUpStart, TheInterpreterMadeAheadRunsOnlyOnceStarted) {
    const std::string folder = MakeTempFolder("ahead");
    const std::string executable = LayOutCleanUp(folder);
    pending::Clear();
    {
        CleanUpStarter starter(folder);
        ASSERT_NE(starter.ProcessForTest(), nullptr) << "no interpreter made ahead";
        EXPECT_EQ(WaitForSingleObject(starter.ProcessForTest(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(FileExists(executable));
        EXPECT_TRUE(FileExists(folder + "\\delmorrant.bat"));
        // Until it is let run, it belongs to the starter's job, which ends it
        // when the job's last handle closes, with this process however it
        // ends; once started, no longer.
        BOOL inJob = FALSE;
        ASSERT_TRUE(IsProcessInJob(starter.ProcessForTest(), starter.JobForTest(), &inJob));
        EXPECT_TRUE(inJob);
        EXPECT_TRUE(starter.Start(false));
    }
    // The starter gone, as with the uninstaller that ends: the clean-up runs on.
    ExpectCleanedUp(folder, false);
}

// A removal that does not finish starts nothing: the interpreter made ahead
// ends, the clean-up's own folder goes, the files stay in place.
TEST(CleanUpStart, AnInterpreterMadeAheadButNotStartedEnds) {
    struct Case {
        std::string what;
        bool batchFileGoesMeanwhile;  // then the start is asked and refused
    };
    for (const Case& c : {Case{"never started", false}, Case{"the batch file gone by the start", true}}) {
        SCOPED_TRACE(c.what);
        const std::string folder = MakeTempFolder("notstarted");
        const std::string executable = LayOutCleanUp(folder);
        ScopedHandle interpreter;
        {
            CleanUpStarter starter(folder);
            ASSERT_NE(starter.ProcessForTest(), nullptr) << "no interpreter made ahead";
            HANDLE copy = nullptr;
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), starter.ProcessForTest(), GetCurrentProcess(), &copy,
                                        SYNCHRONIZE, FALSE, 0));
            interpreter.Reset(copy);
            if (c.batchFileGoesMeanwhile) {
                ASSERT_TRUE(DeleteFileA((folder + "\\delmorrant.bat").c_str()));
                EXPECT_FALSE(starter.Start(false));
            }
        }
        EXPECT_EQ(WaitForSingleObject(interpreter.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the interpreter still runs";
        EXPECT_TRUE(ListDirectory(folder, "~Morrant-*").empty());
        EXPECT_TRUE(FileExists(executable));
        EXPECT_EQ(FileExists(folder + "\\delmorrant.bat"), !c.batchFileGoesMeanwhile);
    }
}

TEST(CleanUpStart, NothingStartsWithoutTheBatchFile) {
    const std::string folder = MakeTempFolder("nobatch");
    ASSERT_TRUE(WriteFile(folder + "\\Morrant.exe", "stays"));
    // A start returns once the new process exists: none is there now.
    EXPECT_FALSE(StartCleanUp(folder, false));
    EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
    EXPECT_TRUE(FileExists(folder + "\\Morrant.exe"));
    EXPECT_TRUE(ListDirectory(folder, "~Morrant-*").empty());
}

}  // namespace

// How Morrant starts its clean-up batch file, called in-process with the path
// of an executable: by the system folder's command interpreter, whatever the
// user's registry says about batch files, in folders of any name.
#include "CleanUpStart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "PendingDeletions.h"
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
// The clean-up started for `folder`: both files left it for one folder of the
// clean-up's own in it, scheduled with them for the next start, the
// executable first and the folder last, where the batch file deleted the
// executable and then itself.
void ExpectCleanedUp(const std::string& folder) {
    EXPECT_FALSE(FileExists(folder + "\\Morrant.exe"));
    EXPECT_FALSE(FileExists(folder + "\\delmorrant.bat"));
    const std::vector<DirectoryEntry> own = ListDirectory(folder, "~Morrant-*");
    ASSERT_EQ(own.size(), 1u);
    const std::string path = folder + "\\" + own[0].name;
    const int executable = pending::PlaceOf(path + "\\Morrant.exe");
    EXPECT_GE(executable, 0);
    EXPECT_GT(pending::PlaceOf(path), executable);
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
    EXPECT_TRUE(StartCleanUp(folder));
    ExpectCleanedUp(folder);
    EXPECT_FALSE(FileExists(kMarker)) << "the user's association ran";
}

TEST(CleanUpStart, FoldersWithPercentSignsAndBlanks) {
    // "%windir%" would be expanded on the interpreter's command line, "%" alone
    // not: neither may change which batch file runs.
    for (const char* name : {"Kelvane 100%windir%Ordner", "50 % Rabatt", "%%"}) {
        SCOPED_TRACE(name);
        const std::string folder = "C:\\" + std::string(name);
        LayOutCleanUp(folder);
        EXPECT_TRUE(StartCleanUp(folder));
        ExpectCleanedUp(folder);
    }
}

TEST(CleanUpStart, EmptyFoldersOfEarlierCleanUpsGo) {
    // Each clean-up leaves its emptied folder to the next start of Windows;
    // the next clean-up takes what is left of earlier ones, if empty.
    const std::string folder = MakeTempFolder("earlier");
    ASSERT_TRUE(CreateDirectoryA((folder + "\\~Morrant-0000DEAD").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((folder + "\\~Morrant-0000BEEF").c_str(), nullptr));
    ASSERT_TRUE(WriteFile(folder + "\\~Morrant-0000BEEF\\someone's.txt", "stays"));
    LayOutCleanUp(folder);
    EXPECT_TRUE(StartCleanUp(folder));
    EXPECT_FALSE(DirectoryExists(folder + "\\~Morrant-0000DEAD"));
    EXPECT_TRUE(FileExists(folder + "\\~Morrant-0000BEEF\\someone's.txt"));
    ASSERT_TRUE(DeleteFileA((folder + "\\~Morrant-0000BEEF\\someone's.txt").c_str()));
    ASSERT_TRUE(RemoveDirectoryA((folder + "\\~Morrant-0000BEEF").c_str()));
    ExpectCleanedUp(folder);
}

TEST(CleanUpStart, NothingStartsWithoutTheBatchFile) {
    const std::string folder = MakeTempFolder("nobatch");
    ASSERT_TRUE(WriteFile(folder + "\\Morrant.exe", "stays"));
    // A start returns once the new process exists: none is there now.
    EXPECT_FALSE(StartCleanUp(folder));
    EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
    EXPECT_TRUE(FileExists(folder + "\\Morrant.exe"));
    EXPECT_TRUE(ListDirectory(folder, "~Morrant-*").empty());
}

}  // namespace

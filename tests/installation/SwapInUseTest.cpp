// The installation in-process over an earlier one whose engine library or
// applet a program has loaded, on Windows' rule for a loaded library rather
// than Wine's: Windows refuses to delete a loaded image, and lets it be
// renamed. The loader keeps no handle open on the file, only its mapped
// image, so an exclusive open for deletion succeeds and the deletion itself
// is refused with access denied. Wine deletes a loaded library, so the file
// operations are told to answer as Windows does for the earlier file once
// the swap has renamed it into its backup. The same with a sharing violation
// as the answer, which a program holding the file with read and delete
// sharing brings about: renaming works, the exclusive open does not.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "core/layout/InstallLayout.h"
#include "installer/InstallSequence.h"
#include "tests/carving/RecordedImage.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace wine_test;

InstallOutcome Install() {
    return InstallFrom(WinePath(KELVANE_INSTALLER_IMAGE));
}

std::wstring Wide(const std::string& path) {
    return std::wstring(path.begin(), path.end());  // the test's paths are ASCII
}

std::string InstallDir() {
    return ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE";
}

// The files put aside in `folder` (as the system has it).
std::vector<std::string> AsideIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : ListDirectory(folder, "old*.tmp"))
        names.push_back(folder + "\\" + entry.name);
    return names;
}

// A file of the installation: where the installer names it, where the
// system has it (SysWOW64 for the applet of a 32-bit program on 64-bit
// Windows), and where the swap keeps the earlier one until it is deleted.
struct Placed {
    const char* what;
    std::string file;
    std::string folderOnDisk;
    std::string backupOnDisk;
};

// The files the tests hold in use.
std::vector<Placed> Files() {
    const std::string installDir = InstallDir();
    return {
        {"the engine library loaded by a database program", installDir + "\\IDAPI32.DLL", installDir,
         installDir + "\\" + kBackupFolderName + "\\IDAPI32.DLL"},
        {"the applet loaded by the control panel", SystemFolder() + "\\BDEADMIN.cpl", SystemFolderOnDisk(),
         SystemFolderOnDisk() + "\\BDEADMIN.cpl" + kBackupSuffix},
    };
}

// Windows' two answers to the deletion of a file in use.
constexpr DWORD kAnswers[] = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};

// A first installation, logged to `log`.
void InstallFirst(const std::string& log) {
    ASSERT_TRUE(run_log::Open(Wide(log)));
    const InstallOutcome first = Install();
    ASSERT_FALSE(first.failure.has_value()) << ReadFileText(log);
    ASSERT_FALSE(first.restartRequired);
}

// After an installation that could not delete the earlier `placed` file:
// it waits aside in its own folder, and only that name is scheduled (the
// file's own name belongs to the new file, `installed`); the next start
// deletes it and leaves the new file.
void ExpectPutAsideForTheNextStart(const Placed& placed,
                                   const InstallOutcome& outcome,
                                   const std::string& installed,
                                   const std::string& earlier,
                                   const std::string& lines) {
    ASSERT_FALSE(outcome.failure.has_value()) << outcome.failure->message << "\n" << lines;
    EXPECT_TRUE(outcome.restartRequired) << lines;
    EXPECT_TRUE(FileHolds(placed.file, installed)) << "the new file is not in place";
    EXPECT_FALSE(FileExists(placed.backupOnDisk));
    EXPECT_FALSE(DirectoryExists(InstallDir() + "\\" + kBackupFolderName));
    const std::vector<std::string> aside = AsideIn(placed.folderOnDisk);
    ASSERT_EQ(aside.size(), 1u) << lines;
    EXPECT_TRUE(FileHolds(aside[0], earlier));
    const std::string onDisk = placed.folderOnDisk + placed.file.substr(placed.file.rfind('\\'));
    EXPECT_EQ(pending::Deletions().size(), 1u) << lines;
    EXPECT_GE(pending::PlaceOf(aside[0]), 0) << "not scheduled under its name: " << aside[0] << "\n" << lines;
    EXPECT_EQ(pending::PlaceOf(placed.file), -1) << "the new file would go at the next start";
    EXPECT_EQ(pending::PlaceOf(onDisk), -1) << "the new file would go at the next start";
    // What the next start does first (under Wine, "wineboot -r").
    ASSERT_TRUE(wine_test::RestartWindows());
    EXPECT_TRUE(pending::Deletions().empty());
    EXPECT_FALSE(FileExists(aside[0])) << "left by the restart";
    EXPECT_TRUE(FileHolds(placed.file, installed)) << "the restart took the new file";
    DeleteFileA(aside[0].c_str());
}

// Over an earlier engine library or applet that a program has loaded: on
// Windows its backup cannot be deleted (access denied, or a sharing
// violation while a program holds it with delete sharing) but can be
// renamed, which the file operations are told to reproduce here.
TEST(InstallationInUse, AnEarlierFileInUseIsPutAsideAndThatNameScheduled) {
    const std::string log = MakeTempFolder("log") + "\\kelvane.log";
    ASSERT_NO_FATAL_FAILURE(InstallFirst(log));
    for (const Placed& placed : Files()) {
        const std::string installed = ReadFileText(placed.file);
        for (const DWORD answer : kAnswers) {
            SCOPED_TRACE(std::string(placed.what) + ", the deletion answers " + std::to_string(answer));
            // An earlier version in its place (the same one would stay where it is).
            const std::string earlier = "the earlier version of " + placed.file;
            ASSERT_TRUE(WriteFile(placed.file, earlier));
            ASSERT_TRUE(AsideIn(placed.folderOnDisk).empty());
            pending::Clear();
            RefuseDeletionForTest(Wide(placed.backupOnDisk), answer);
            const InstallOutcome outcome = Install();
            ClearRefusalsForTest();
            const std::string lines = ReadFileText(log);
            EXPECT_NE(lines.find("in use: the earlier \"" + placed.file + "\", error " + std::to_string(answer)),
                      std::string::npos)
                << lines;
            ExpectPutAsideForTheNextStart(placed, outcome, installed, earlier, lines);
        }
    }
    pending::Clear();
}

// A run cut short after it took the earlier files into their backups leaves
// them there for the next run, which deletes them. One that a program still
// has loaded is put aside and scheduled as well: left in place, its backup
// would stop every later installation that needs one. The same Windows rule,
// reproduced the same way, for the backup the earlier run left.
TEST(InstallationInUse, AnEarlierFileInUseLeftByARunCutShortIsPutAsideToo) {
    const std::string log = MakeTempFolder("log") + "\\kelvane.log";
    ASSERT_NO_FATAL_FAILURE(InstallFirst(log));
    for (const Placed& placed : Files()) {
        const std::string installed = ReadFileText(placed.file);
        for (const DWORD answer : kAnswers) {
            SCOPED_TRACE(std::string(placed.what) + ", the deletion answers " + std::to_string(answer));
            const std::string earlier = "the earlier version of " + placed.file + ", left by a run cut short";
            CreateDirectoryA((InstallDir() + "\\" + kBackupFolderName).c_str(), nullptr);
            ASSERT_TRUE(WriteFile(placed.backupOnDisk, earlier));
            ASSERT_TRUE(AsideIn(placed.folderOnDisk).empty());
            pending::Clear();
            RefuseDeletionForTest(Wide(placed.backupOnDisk), answer);
            const InstallOutcome outcome = Install();
            ClearRefusalsForTest();
            ExpectPutAsideForTheNextStart(placed, outcome, installed, earlier, ReadFileText(log));
        }
    }
    pending::Clear();
}

}  // namespace

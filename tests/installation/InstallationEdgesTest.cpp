// The delivered Kelvane.exe, run unattended with its log, on what no other
// installation test brings about: parts of an earlier carving left in the
// install directory; in-process, a placed file taken away before the
// installation checks that everything is in place; and a start-up error.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "installer/InstallSequence.h"
#include "tests/carving/RecordedImage.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace wine_test;

const DWORD kTimeout = 60000;

std::string InstallDir() {
    return ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
}

// One unattended run with a log; the log's text, or empty.
std::string RunWithLog(const std::string& name, DWORD& exitCode) {
    const std::string log = WindowsFolder() + "\\Temp\\" + name;
    DeleteFileA(log.c_str());
    const WatchedRun run = RunWatched(WinePath(KELVANE_INSTALLER_IMAGE), "/autoinstall \"/log=" + log + "\"", kTimeout);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.ended) << "no end within " << kTimeout << " ms";
    EXPECT_FALSE(run.windowSeen);
    exitCode = run.exitCode;
    const std::string text = ReadFileText(log);
    return text == "<missing>" ? std::string() : text;
}

// Windows shows the carved parts' names as they were made: the log names them so.
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

TEST(InstallationEdges, StalePartsOfAnEarlierCarvingAreDeletedFirst) {
    std::string folder = ProgramFilesFolder();
    for (const char* level : {"\\Gemeinsame Dateien", "\\Borland Shared", "\\BDE"}) {
        folder += level;
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    // Hidden, as the carving makes them.
    for (const char* name : {"files.zip", "unzdll.dll"}) {
        const std::string path = InstallDir() + name;
        ASSERT_TRUE(WriteFile(path, "left by an interrupted run"));
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
    DWORD exitCode = 99;
    const std::string log = RunWithLog("stale-parts.log", exitCode);
    EXPECT_EQ(exitCode, 0u) << log;
    // Deleted before the carving writes them anew (Wine would replace even
    // hidden files, which Windows refuses: the log tells which it was).
    const size_t carving = log.find("carve the unzip library");
    ASSERT_NE(carving, std::string::npos) << log;
    for (const char* name : {"files.zip", "unzdll.dll"}) {
        const size_t deleted = log.find("delete " + Quoted(InstallDir() + name) + ": ok");
        EXPECT_LT(deleted, carving) << name << "\n" << log;
        EXPECT_FALSE(FileExists(InstallDir() + name)) << name;
    }
}

// A placed file taken away before the check that everything is in place (as
// the clean-up batch file of a removal just before would take the
// uninstaller): the installation, run in-process, fails and names the file.
TEST(InstallationEdges, AFileTakenAwayAfterItsPlacementFailsTheInstallation) {
    QuietHost host;
    static std::string taken;
    taken = WindowsFolder() + "\\Morrant.exe";
    SetBeforeInPlaceCheck([] { EXPECT_TRUE(DeleteFileA(taken.c_str())) << "not placed: " << taken; });
    auto component = std::make_unique<TZipMaster>(host);
    component->SetExtrOptions({ExtrOverWrite});
    const InstallOutcome outcome = RunInstallSteps(component, RecordedImage(WinePath(KELVANE_INSTALLER_IMAGE)));
    SetBeforeInPlaceCheck(nullptr);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->step, "swap");
    EXPECT_EQ(outcome.failure->kind, FailureKind::File);
    EXPECT_EQ(outcome.failure->message, "not in place: " + taken);
    EXPECT_EQ(outcome.failure->code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A first installation that fails takes back what it placed, and writes
    // no registration that would name an uninstaller which is not there.
    EXPECT_FALSE(FileExists(SystemFolder() + "\\BDEADMIN.cpl"));
    EXPECT_FALSE(FileExists(WindowsFolder() + "\\delmorrant.bat"));
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// A start-up that fails before any window (a test build of the program whose
// application object cannot be initialised): unattended, nothing is shown,
// the log says why and the run ends with 1603; with someone at the screen
// the standard error box says it, and the run ends so once it is closed.
TEST(InstallationEdges, AStartUpErrorUnattendedShowsNoBoxAndEndsWith1603) {
    const std::string program = WinePath(KELVANE_STARTUP_FAILS);
    const std::string error = "Die Anwendung kann nicht starten";
    const std::string log = WindowsFolder() + "\\Temp\\startup.log";
    const WatchedRun run = RunWatched(program, "/autoinstall \"/log=" + log + "\"", kTimeout);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << "no end within " << kTimeout << " ms";
    EXPECT_FALSE(run.windowSeen);
    EXPECT_EQ(run.exitCode, 1603u);
    const std::string text = ReadFileText(log);
    EXPECT_NE(text.find("start-up failed: " + error), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 1603"), std::string::npos) << text;
    EXPECT_FALSE(DirectoryExists(ProgramFilesFolder() + "\\Gemeinsame Dateien"));

    Process interactive(program, "");
    ASSERT_TRUE(interactive.Started());
    const HWND box = WaitForMessageBox(interactive.Id(), kTimeout);
    ASSERT_NE(box, nullptr) << "no error box";
    EXPECT_EQ(MessageBoxText(box), error + ".");
    PressMessageBoxOk(box);
    DWORD exitCode = 99;
    ASSERT_TRUE(interactive.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, 1603u);
}

}  // namespace

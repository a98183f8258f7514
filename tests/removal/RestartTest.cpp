// A removal that leaves a file in use for the next start of Windows, then a
// new installation before that start, then the start: the new installation
// must be whole afterwards. Under Wine "wineboot -r" carries out what waits
// for the next start, as a restart of Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/HeldFolder.h"
#include "common/Scoped.h"
#include "tests/faults/FaultSupport.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "uninstaller/RemovalSequence.h"

namespace {

using namespace wine_test;

TEST(RemovalRestart, ANewInstallationBeforeTheRestartIsKept) {
    // Install, as a deployment tool does.
    const std::string folder = MakeTempFolder("restart");
    const std::string kelvane = folder + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(kelvane, faults::InstallerImage::Get().bytes));
    const faults::UnattendedRun first = faults::RunUnattended(kelvane, folder, 120000);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.exitCode, 0u);
    const faults::InstallPlaces places;
    const std::string engine = places.installDir + "IDAPI32.DLL";
    ASSERT_TRUE(FileExists(engine));

    // Remove while a database program has the engine loaded. Windows refuses
    // to delete a loaded library but renames it, where Wine would delete it:
    // the file operations are told to answer as Windows does, and the test
    // holds the file as the loader does (read and delete sharing).
    pending::Clear();
    RefuseDeletionForTest(std::wstring(engine.begin(), engine.end()), ERROR_ACCESS_DENIED);
    {
        const ScopedHandle loaded(CreateFileA(engine.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(RemoveInstallation(), removal::Verdict::AtNextStart);
        ClearRefusalsForTest();
        EXPECT_FALSE(FileExists(engine));
        EXPECT_FALSE(pending::Deletions().empty());

        // Reinstall before the restart, the old library still loaded.
        const faults::UnattendedRun again = faults::RunUnattended(kelvane, folder, 120000);
        ASSERT_TRUE(again.ended);
        ASSERT_EQ(again.exitCode, 0u);
    }
    ASSERT_TRUE(FileExists(engine));

    ASSERT_TRUE(wine_test::RestartWindows());
    EXPECT_TRUE(pending::Deletions().empty());
    // The new installation is whole; only what the removal put aside is gone.
    EXPECT_TRUE(FileExists(engine)) << "the restart deleted the new engine";
    for (const std::string& placed : places.placed)
        EXPECT_TRUE(FileExists(placed)) << placed;
    EXPECT_TRUE(ListDirectory(places.installDir.substr(0, places.installDir.size() - 1), "old*.tmp").empty());
    EXPECT_TRUE(KeyExists(kEngineKey));
    EXPECT_TRUE(KeyExists(kUninstallKey));
}

TEST(RemovalRestart, AnInstallationTakesWhatAnEndedCleanUpLeft) {
    // A clean-up batch file ended early (a remote shell's job ends with the
    // session) leaves its folder with the uninstaller and itself; nothing
    // waits for a restart to take it, so the next run of either program does.
    const std::string windows = WindowsFolder();
    const std::string left = windows + "\\~Morrant-0000F00D";
    const std::string others = windows + "\\~Morrant-0000BEEF";
    ASSERT_TRUE(CreateDirectoryA(left.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(others.c_str(), nullptr));
    ASSERT_TRUE(WriteFile(left + "\\Morrant.exe", "the old uninstaller"));
    ASSERT_TRUE(WriteFile(left + "\\DelMorrant.bat", "its batch file"));
    ASSERT_TRUE(WriteFile(others + "\\someone's.txt", "stays"));
    const std::string folder = MakeTempFolder("leftover");
    const std::string kelvane = folder + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(kelvane, faults::InstallerImage::Get().bytes));
    const faults::UnattendedRun run = faults::RunUnattended(kelvane, folder, 120000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(DirectoryExists(left));
    EXPECT_TRUE(FileExists(others + "\\someone's.txt"));
    EXPECT_TRUE(pending::Deletions().empty());
}

}  // namespace

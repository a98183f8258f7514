// Morrant's removal in-process on what Wine shows differently from Windows:
// files in use, links inside the engine's folder, and a folder swapped
// between its check and its removal.
#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "tests/removal/PendingDeletions.h"
#include "uninstaller/DirectoryTree.h"
#include "uninstaller/RemovalSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "uninstaller/Deletions.h"

namespace {

using namespace wine_test;

std::wstring Wide(const std::string& path) {
    return std::wstring(path.begin(), path.end());  // the test's paths are ASCII
}

// The files a removal renamed aside in `folder`.
std::vector<std::string> AsideIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : ListDirectory(folder, "old*.tmp"))
        names.push_back(folder + "\\" + entry.name);
    return names;
}

// An installation's traces as the installer leaves them.
struct Installation {
    std::string installDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE";
    std::string engineFile = installDir + "\\IDAPI32.DLL";
    std::string configFile = installDir + "\\IDAPI32.CFG";
    std::string applet = SystemFolder() + "\\BDEADMIN.cpl";
    // Where the system has the applet: SysWOW64 for a 32-bit test on 64-bit Windows.
    std::string appletOnDisk = SystemFolderOnDisk() + "\\BDEADMIN.cpl";

    void LayOut() const {
        const std::string common = ProgramFilesFolder() + "\\Gemeinsame Dateien";
        for (const std::string& folder : {common, common + "\\Borland Shared", installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        for (const std::string& file : {engineFile, configFile, installDir + "\\BLW32.DLL", applet})
            ASSERT_TRUE(WriteFile(file, "the engine's")) << file;
        DeleteTree(kEngineKey);
        ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", configFile));
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", installDir + "\\"));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", WindowsFolder() + "\\Morrant.exe"));
    }
};

// Windows refuses to delete a library that a program has loaded (access
// denied) but lets it be renamed; the loader holds the file with read and
// delete sharing. Wine deletes a loaded library, so the file operations are
// told to answer as Windows does, and the test holds the file as the loader
// does. The same with a sharing violation as the answer to the deletion.
TEST(RemovalInUse, AFileInUseIsRenamedAsideAndThatNameScheduled) {
    const Installation installation;
    struct Case {
        const char* what;
        std::string file;    // as the test reaches it
        std::string onDisk;  // where the system has it
        DWORD answer;
    };
    const Case cases[] = {
        {"the engine library loaded by a program", installation.engineFile, installation.engineFile,
         ERROR_ACCESS_DENIED},
        {"the engine library, a sharing violation", installation.engineFile, installation.engineFile,
         ERROR_SHARING_VIOLATION},
        {"the applet open in the control panel", installation.applet, installation.appletOnDisk, ERROR_ACCESS_DENIED},
        {"the applet, a sharing violation", installation.applet, installation.appletOnDisk, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        pending::Clear();
        RefuseDeletionForTest(Wide(c.onDisk), c.answer);
        const std::string folder = c.onDisk.substr(0, c.onDisk.rfind('\\'));
        removal::Verdict verdict = removal::Verdict::Complete;
        {
            const ScopedHandle loaded(CreateFileA(c.file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(loaded);
            verdict = RemoveInstallation();
        }
        ClearRefusalsForTest();
        EXPECT_EQ(verdict, removal::Verdict::AtNextStart);
        // The name is free for a new installation; only the aside name waits.
        EXPECT_FALSE(FileExists(c.file));
        EXPECT_EQ(pending::PlaceOf(c.onDisk), -1) << "scheduled under the name a new installation uses";
        const std::vector<std::string> aside = AsideIn(folder);
        ASSERT_EQ(aside.size(), 1u);
        const int asidePlace = pending::PlaceOf(aside[0]);
        EXPECT_GE(asidePlace, 0);
        if (c.file == installation.engineFile) {
            // Everything else of the engine went; its folder goes after the file.
            EXPECT_FALSE(FileExists(installation.installDir + "\\BLW32.DLL"));
            EXPECT_GT(pending::PlaceOf(installation.installDir), asidePlace);
        } else {
            EXPECT_FALSE(DirectoryExists(installation.installDir));
            EXPECT_EQ(pending::Deletions().size(), 1u) << "the system folder must never be scheduled";
        }
        EXPECT_FALSE(KeyExists(kEngineKey));
        EXPECT_FALSE(KeyExists(kUninstallKey));
        ASSERT_TRUE(DeleteFileA(aside[0].c_str()));
        RemoveDirectoryA(installation.installDir.c_str());
    }
    pending::Clear();
}

TEST(RemovalInUse, AFileThatCannotBeRenamedKeepsTheKeys) {
    // Held without delete sharing, a file can be neither deleted nor renamed
    // (on Windows as under Wine). Scheduled under its own name, its deletion
    // would take a new installation's file: it stays, the removal fails and
    // can be run again once the program has let go.
    const Installation installation;
    installation.LayOut();
    pending::Clear();
    removal::Verdict verdict = removal::Verdict::Complete;
    {
        const ScopedHandle held(CreateFileA(installation.engineFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        verdict = RemoveInstallation();
    }
    EXPECT_EQ(verdict, removal::Verdict::Incomplete);
    EXPECT_TRUE(FileExists(installation.engineFile));
    EXPECT_TRUE(AsideIn(installation.installDir).empty());
    EXPECT_TRUE(pending::Deletions().empty());
    EXPECT_TRUE(KeyExists(kEngineKey));
    EXPECT_TRUE(KeyExists(kUninstallKey));
    // Run again, it finishes.
    EXPECT_EQ(RemoveInstallation(), removal::Verdict::Complete);
    EXPECT_FALSE(DirectoryExists(installation.installDir));
}

TEST(RemovalInUse, ACompleteRemovalSchedulesNothing) {
    // Any entry waiting for the next start makes Windows Installer and other
    // installers see a restart pending and refuse to run.
    const Installation installation;
    installation.LayOut();
    pending::Clear();
    const std::string log = MakeTempFolder("log") + "\\removal.log";
    run_log::Open(Wide(log));
    EXPECT_EQ(RemoveInstallation(), removal::Verdict::Complete) << ReadFileText(log);
    EXPECT_FALSE(DirectoryExists(installation.installDir));
    EXPECT_FALSE(FileExists(installation.applet));
    EXPECT_TRUE(pending::Deletions().empty());
}

// Wine cannot make a mount point or a junction, and it follows a Unix link
// even when asked for the link itself: it opens, and deletes, what the link
// leads to. Both rules of the removal show there: an entry the system places
// elsewhere than in its folder is never deleted, and "inside the engine's
// folder" is where the system has the file, not what its path's names say.
TEST(RemovalThroughHandles, LinksInTheEngineFolderLeadNowhere) {
    const Installation installation;
    const std::string windows = WindowsFolder();
    struct Case {
        const char* what;
        std::string link;    // made in the engine folder
        std::string target;  // what it leads to
        std::string victim;  // the file that must stay
        std::string config;  // CONFIGFILE01, empty: the installation's
    };
    const Case cases[] = {
        {"CONFIGFILE01 through a folder link to the Windows folder", installation.installDir + "\\sub", windows,
         windows + "\\opfer.ini", installation.installDir + "\\sub\\opfer.ini"},
        {"a file link to a file in the Windows folder", installation.installDir + "\\victim.ini",
         windows + "\\victim.ini", windows + "\\victim.ini", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        ASSERT_TRUE(WriteFile(c.victim, "the system's"));
        ASSERT_TRUE(MakeSymbolicLink(c.target, c.link)) << "this Wine cannot make a link";
        if (!c.config.empty()) {
            ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", c.config));
        }
        pending::Clear();
        const removal::Verdict verdict = RemoveInstallation();
        EXPECT_TRUE(FileExists(c.victim)) << "deleted through a link";
        EXPECT_FALSE(FileExists(installation.engineFile));
        // On Windows the link itself goes and the removal completes; Wine 8
        // cannot remove it as a link, so it stays and the keys with it.
        if (GetFileAttributesA(c.link.c_str()) == INVALID_FILE_ATTRIBUTES) {
            EXPECT_NE(verdict, removal::Verdict::Incomplete);
        } else {
            EXPECT_EQ(verdict, removal::Verdict::Incomplete);
            EXPECT_TRUE(KeyExists(kEngineKey));
        }
        // The link goes by the system's own tool, which does not follow it,
        // while what it leads to is still there to show it has gone.
        ASSERT_TRUE(RemoveSymbolicLink(c.link));
        DeleteFileA(c.victim.c_str());
        DeleteTree(kEngineKey);
    }
}

TEST(RemovalThroughHandles, AFolderSwappedAfterItsCheckIsRefused) {
    // The identity the scope check saw is what the walk removes: a folder
    // that is another one by then (renamed away and replaced) is not entered.
    const std::string root = MakeTempFolder("swapped");
    const std::string checked = root + "\\checked";
    const std::string replacement = root + "\\replacement";
    ASSERT_TRUE(CreateDirectoryA(checked.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(replacement.c_str(), nullptr));
    ASSERT_TRUE(WriteFile(replacement + "\\someone's.txt", "stays"));
    BY_HANDLE_FILE_INFORMATION information;
    {
        const ScopedHandle place(CreateFileA(checked.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(place);
        ASSERT_TRUE(GetFileInformationByHandle(place.Get(), &information));
    }
    ASSERT_TRUE(MoveFileA(checked.c_str(), (root + "\\away").c_str()));
    ASSERT_TRUE(MoveFileA(replacement.c_str(), checked.c_str()));
    Deletions deletions;
    TreeRemoval how;
    how.deletions = &deletions;
    how.checked = removal::PlaceId{information.dwVolumeSerialNumber,
                                   (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    EXPECT_EQ(RemoveTree(Wide(checked), how), removal::Fate::Failed);
    EXPECT_TRUE(FileExists(checked + "\\someone's.txt"));
    EXPECT_EQ(deletions.Result(), removal::Verdict::Incomplete);
}

}  // namespace

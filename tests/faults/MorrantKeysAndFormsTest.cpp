// Morrant under Wine, run as deployment tools run it ("/autouninstall", its
// log, its exit code), on an engine key an attacker or an odd setup has
// shaped: registry links planted in keys users may write, a key the system
// will not delete, "DLLPath" values the removal cannot judge and a folder that
// must stay but cannot be found. Morrant runs elevated: a link must never lead
// its deletions elsewhere, and it must never say 0 while the engine stays.
#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/faults/FaultSupport.h"
#include "tests/registry/RegistryLinks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 20000;
constexpr DWORD kDone = 0;
constexpr DWORD kFailed = 1603;

// An installation's traces as Kelvane leaves them, Morrant in the Windows
// folder (without its batch file, so that it stays for the next case).
struct Installation {
    std::string windows = WindowsFolder();
    std::string programFiles = ProgramFilesFolder();
    std::string installDir = programFiles + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    std::string configFile = installDir + "IDAPI32.CFG";
    std::string engineFile = installDir + "IDAPI32.DLL";
    std::string morrant = windows + "\\Morrant.exe";
    std::string current = MakeTempFolder("current");

    void LayOut() const {
        for (const std::string& folder :
             {programFiles + "\\Gemeinsame Dateien", programFiles + "\\Gemeinsame Dateien\\Borland Shared", installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(WriteFile(configFile, "configuration"));
        ASSERT_TRUE(WriteFile(engineFile, "engine"));
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
        DeleteFileA((windows + "\\delmorrant.bat").c_str());
        // A link left by the case before goes as itself: deleting the tree
        // would delete what it names.
        for (const std::string& key : {std::string(kEngineKey), std::string(kUninstallKey)}) {
            ASSERT_TRUE(RemoveRegistryLink(key));
            DeleteTree(key);
        }
        ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", configFile));
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", installDir));
        ASSERT_TRUE(SetText(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT", "LANGDRIVER", "DBWINWE0"));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", morrant));
    }
    bool EngineStays() const { return FileExists(engineFile) && FileExists(configFile); }
};

using Outcome = faults::UnattendedRemoval;

Outcome RemoveUnattended(const Installation& installation) {
    return faults::RemoveUnattended(installation.morrant, installation.current, kTimeout);
}

bool Logged(const Outcome& outcome, const std::string& text) {
    return outcome.log.find(text) != std::string::npos;
}

// Before the fix, each of these removed HKLM\Software\Opfer with everything
// below it, exit 0.
TEST(MorrantRegistryLinks, ALinkIsDeletedAsItselfAndWhatItNamesStays) {
    struct Case {
        const char* what;
        std::string link;
        bool engineGoes;  // the engine's values are read (not through the link)
    };
    const Case cases[] = {
        {"a link below the engine key", std::string(kEngineKey) + "\\Settings\\Verweis", true},
        {"the engine key itself a link", kEngineKey, false},
        {"the uninstall key a link", kUninstallKey, true},
    };
    Installation installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        ASSERT_TRUE(MakeVictim());
        if (c.link == kEngineKey || c.link == kUninstallKey) {
            ASSERT_TRUE(DeleteTree(c.link));
        }
        ASSERT_TRUE(MakeRegistryLink(c.link, kVictimNativeName));
        ASSERT_TRUE(KeyExists(c.link + "\\Kind")) << "this Wine does not follow registry links";

        const Outcome outcome = RemoveUnattended(installation);
        ASSERT_TRUE(outcome.ended);
        EXPECT_TRUE(VictimIntact()) << outcome.log;
        EXPECT_FALSE(IsRegistryLink(c.link));
        EXPECT_TRUE(Logged(outcome, "a registry link, deleted as a link")) << outcome.log;
        // The engine key's own values name the engine; a link's are not read,
        // so its engine stays (as with an engine key that is absent).
        EXPECT_EQ(outcome.exitCode, kDone) << outcome.log;
        EXPECT_EQ(installation.EngineStays(), !c.engineGoes);
        EXPECT_FALSE(KeyExists(kEngineKey));
        EXPECT_FALSE(KeyExists(kUninstallKey));
    }
    DeleteTree(kVictimKey, kVictimView);
}

// Kelvane writes through the same cursor, elevated too: a link where it
// writes the engine's settings is refused, never written through.
TEST(KelvaneRegistryLinks, ALinkWhereTheSettingsGoIsNeverWrittenThrough) {
    const std::string folder = MakeTempFolder("kelvane");
    const std::string exe = folder + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, faults::InstallerImage::Get().bytes));
    const std::string init = std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT";
    ASSERT_TRUE(MakeVictim());
    DeleteTree(init);
    ASSERT_TRUE(MakeRegistryLink(init, kVictimNativeName));

    const std::string log = folder + "\\install.log";
    Process run(exe, "/autoinstall \"/log=" + log + "\"", folder);
    ASSERT_TRUE(run.Started());
    DWORD exitCode = 0;
    ASSERT_TRUE(run.Wait(120000, &exitCode));
    const std::string text = ReadFileText(log);
    EXPECT_EQ(exitCode, kFailed) << text;
    EXPECT_TRUE(VictimIntact());
    EXPECT_EQ(TextIn(kVictimKey, "LANGDRIVER", kVictimView), kNoText);
    EXPECT_TRUE(IsRegistryLink(init));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_NE(text.find("on the way is a registry link, not followed"), std::string::npos) << text;
    EXPECT_TRUE(RemoveRegistryLink(init));
    DeleteTree(kVictimKey, kVictimView);
}

TEST(MorrantRegistryLinks, AKeyThatCannotBeDeletedFailsAndKeepsTheUninstallEntry) {
    Installation installation;
    installation.LayOut();
    const std::string locked = std::string(kEngineKey) + "\\Settings\\Gesperrt";
    ASSERT_TRUE(LockAgainstDeletion(locked, true));
    Outcome outcome = RemoveUnattended(installation);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, kFailed) << outcome.log;
    EXPECT_TRUE(KeyExists(locked));
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_FALSE(installation.EngineStays());  // the files went before the keys
    EXPECT_TRUE(Logged(outcome, "Gesperrt\": cannot be opened to be deleted, error 5")) << outcome.log;

    // Run again once the key may go: the rest goes.
    ASSERT_TRUE(LockAgainstDeletion(locked, false));
    outcome = RemoveUnattended(installation);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, kDone) << outcome.log;
    EXPECT_FALSE(KeyExists(kEngineKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// What the engine probe would load the engine from, the removal must judge:
// a form the system trims or reinterprets names a place the guard cannot
// tell, so the removal fails with everything of the engine and both keys kept.
// Before the fix each ended 0 with both keys deleted and the engine left.
TEST(MorrantVerdicts, ADllPathThatCannotBeJudgedFailsWithTheEngineKept) {
    Installation installation;
    const std::string bare = installation.installDir.substr(0, installation.installDir.size() - 1);
    struct Case {
        const char* what;
        std::string dllPath;
    };
    const std::vector<Case> cases = {
        {"a dot segment at the end", installation.installDir + "."},
        {"a trailing blank", bare + " "},
        {"a trailing dot", bare + "."},
        {"the GLOBALROOT form", "\\\\?\\GLOBALROOT\\??\\" + bare},
        {"the device-path form of the Windows folder", "\\\\.\\" + installation.windows},
        {"the folder above the program-files folder", installation.programFiles + "\\.."},
        {"the system folder's parent by a detour", SystemFolder() + "\\..\\..\\Windows\\.\\"},
        {"one such entry in a list", installation.installDir + ";" + installation.installDir + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", c.dllPath));
        const Outcome outcome = RemoveUnattended(installation);
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, kFailed) << outcome.log;
        EXPECT_TRUE(installation.EngineStays()) << outcome.log;
        EXPECT_TRUE(KeyExists(kEngineKey));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        EXPECT_TRUE(Logged(outcome, "written in a form that is refused")) << outcome.log;
    }
}

// The probe loads from each folder of a list; the removal removes from each.
TEST(MorrantVerdicts, EachFolderOfAListGoesAsTheProbeReadsIt) {
    Installation installation;
    const std::string elsewhere = "C:\\Engine elsewhere";
    installation.LayOut();
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    ASSERT_TRUE(WriteFile(elsewhere + "\\IDAPI32.DLL", "engine"));
    ASSERT_TRUE(WriteFile(elsewhere + "\\Brief an Anna.txt", "stays"));
    // Relative and empty entries the probe skips; so does the removal.
    ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", "BDE;;" + elsewhere + ";" + installation.installDir));
    const Outcome outcome = RemoveUnattended(installation);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, kDone) << outcome.log;
    EXPECT_FALSE(DirectoryExists(installation.installDir));
    EXPECT_FALSE(FileExists(elsewhere + "\\IDAPI32.DLL"));
    EXPECT_TRUE(FileExists(elsewhere + "\\Brief an Anna.txt"));
    EXPECT_FALSE(KeyExists(kEngineKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// A folder that must stay but cannot be found leaves nothing to compare
// with: the removal cannot show the engine's folder safe and fails. Only a
// place protected by what it is (the Windows folder itself) ends 0 with
// nothing removed there.
TEST(MorrantVerdicts, AnUnresolvedProtectedFolderFailsWhereAProtectedOneEndsDone) {
    Installation installation;
    wchar_t shared[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, shared)));
    const std::wstring renamed = std::wstring(shared) + L" (umbenannt)";

    installation.LayOut();
    ASSERT_TRUE(MoveFileW(shared, renamed.c_str()));
    Outcome outcome = RemoveUnattended(installation);
    ASSERT_TRUE(MoveFileW(renamed.c_str(), shared));
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, kFailed) << outcome.log;
    EXPECT_TRUE(installation.EngineStays());
    EXPECT_TRUE(KeyExists(kEngineKey));
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_TRUE(Logged(outcome, "cannot be resolved; nothing removed")) << outcome.log;

    installation.LayOut();
    ASSERT_TRUE(WriteFile(installation.windows + "\\marker.txt", "stays"));
    ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", installation.windows + "\\"));
    outcome = RemoveUnattended(installation);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, kDone) << outcome.log;
    EXPECT_TRUE(FileExists(installation.windows + "\\marker.txt"));
    EXPECT_TRUE(FileExists(installation.engineFile));
    EXPECT_TRUE(Logged(outcome, "protected, nothing removed")) << outcome.log;
}

}  // namespace

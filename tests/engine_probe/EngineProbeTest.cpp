// The engine probe in-process, against the test variants of the stand-in engine.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/Ownership.h"
#include "common/RunLog.h"
#include "installer/EngineProbe.h"
#include "tests/support/EngineSetup.h"
#include "tests/support/WineTest.h"

namespace {

bool EngineLoaded() {
    return GetModuleHandleA("IDAPI32.DLL") != nullptr;
}

// A test variant's call counter, "KelvaneTestInitCalls" or "KelvaneTestExitCalls".
LONG Calls(const char* counter = "KelvaneTestInitCalls") {
    HMODULE engine = GetModuleHandleA("IDAPI32.DLL");
    using Count = LONG(WINAPI*)();
    auto count = reinterpret_cast<Count>(reinterpret_cast<void*>(GetProcAddress(engine, counter)));
    return count != nullptr ? count() : -1;
}

LONG InitCalls() {
    return Calls();
}

TEST(EngineProbe, SuccessfulEngineIsKeptAndAskedAgainWithoutSearch) {
    EngineProbe probe;
    const std::string first = engine_setup::InstallLibrary(KELVANE_ENGINE_V501, "first");
    const std::string second = engine_setup::InstallLibrary(KELVANE_ENGINE_V499, "second");
    ASSERT_TRUE(engine_setup::Register(first + "\\", KELVANE_PAYLOAD_CFG));
    const UINT errorMode = SEM_NOGPFAULTERRORBOX;
    SetErrorMode(errorMode);

    EXPECT_TRUE(probe.EngineIsFunctional());
    EXPECT_EQ(SetErrorMode(errorMode), errorMode);  // restored after the search
    EXPECT_EQ(InitCalls(), 1);
    EXPECT_EQ(probe.EngineVersion(), 501);

    // Another registered engine does not matter any more: the loaded one is asked.
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", second));
    EXPECT_TRUE(probe.EngineIsFunctional());
    EXPECT_EQ(InitCalls(), 2);
    EXPECT_EQ(probe.EngineVersion(), 501);

    // Its answer is the engine's: without a configuration it fails, and stays loaded.
    ASSERT_TRUE(engine_setup::SetEngineValue("CONFIGFILE01", "C:\\missing.cfg"));
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_EQ(InitCalls(), 3);
    EXPECT_TRUE(EngineLoaded());
}

TEST(EngineProbe, FailedAttemptLeavesNoLibraryLoaded) {
    EngineProbe probe;
    const std::string fails = engine_setup::InstallLibrary(KELVANE_ENGINE_FAILS, "fails");
    const std::string noInit = engine_setup::InstallLibrary(KELVANE_ENGINE_NO_INIT, "noinit");
    const std::string works = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "works");
    ASSERT_TRUE(engine_setup::Register(fails, KELVANE_PAYLOAD_CFG));
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());

    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", noInit));
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());

    // An engine that crashes while it starts: no engine, and the probe goes on.
    const std::string crashes = engine_setup::InstallLibrary(KELVANE_ENGINE_CRASHES, "crashes");
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", crashes));
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());
    EXPECT_FALSE(probe.EngineIsFunctional());

    // A later attempt searches anew.
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", works));
    EXPECT_TRUE(probe.EngineIsFunctional());
    EXPECT_EQ(InitCalls(), 1);
    EXPECT_EQ(probe.EngineVersion(), 500);
}

TEST(EngineProbe, NoEngineAnywhere) {
    EngineProbe probe;
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());
    // A configuration file that does not parse: the engine does not initialise.
    const std::string works = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "works");
    const std::string broken = wine_test::WindowsFolder() + "\\Temp\\broken.cfg";
    ASSERT_TRUE(wine_test::WriteFile(broken, std::string("\x03\x00\x00\x00XY", 6)));
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", works));
    ASSERT_TRUE(engine_setup::SetEngineValue("CONFIGFILE01", broken));
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());
}

TEST(EngineProbe, SearchTakesRegisteredDirectoriesThenTheSystemFolderNeverTheCurrentOne) {
    EngineProbe probe;
    const std::string works = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "works");
    const std::string planted = engine_setup::InstallLibrary(KELVANE_ENGINE_PLANTED, "planted");
    const std::string mark = wine_test::WindowsFolder() + "\\Temp\\planted-library-loaded";
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", mark.c_str());
    ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
    ASSERT_TRUE(engine_setup::Register("", KELVANE_PAYLOAD_CFG));

    struct Case {
        std::string dllPath;
        bool found;
    };
    const Case cases[] = {
        {works, true},
        {works + "\\", true},
        {"C:\\nowhere;" + works, true},
        {"C:\\nowhere\\;;" + works + "\\;C:\\else", true},
        {"", false},
        {".", false},  // relative entries would mean the current directory
        {"planted", false},
        {"C:\\nowhere", false},
        {std::string(300, 'x'), false},
        // A value longer than a path is read whole: the engine's directory
        // behind other entries is still found.
        {std::string(300, 'x') + ";C:\\nowhere;" + works, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", c.dllPath));
        HMODULE library = FindEngineLibrary();
        EXPECT_EQ(library != nullptr, c.found) << c.dllPath;
        if (library != nullptr) {
            char path[MAX_PATH] = {};
            GetModuleFileNameA(library, path, MAX_PATH);
            EXPECT_STRCASEEQ(path, (works + "\\IDAPI32.DLL").c_str());
            FreeLibrary(library);
        }
        EXPECT_FALSE(EngineLoaded()) << c.dllPath;
    }
    // Without the key the current directory is not searched either.
    wine_test::DeleteTree("Software\\Borland\\Database Engine");
    EXPECT_EQ(FindEngineLibrary(), nullptr);
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(wine_test::FileExists(mark));

    // The system folder comes last, by full path.
    const std::string inSystem = wine_test::SystemFolder() + "\\IDAPI32.DLL";
    ASSERT_TRUE(CopyFileA((works + "\\IDAPI32.DLL").c_str(), inSystem.c_str(), FALSE));
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", "C:\\nowhere"));
    HMODULE library = FindEngineLibrary();
    ASSERT_NE(library, nullptr);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(library, path, MAX_PATH);
    EXPECT_STRCASEEQ(path, inSystem.c_str());
    FreeLibrary(library);
    EXPECT_FALSE(wine_test::FileExists(mark));
}

// The installation frees the welcome screen's engine before it replaces the
// engine's files: the engine is shut down first, and the library leaves the
// process unless somebody else in it holds the library too.
TEST(EngineProbe, ReleasedEngineIsShutDownAndUnloaded) {
    EngineProbe probe;
    EXPECT_TRUE(probe.ReleaseEngine()) << "nothing held, nothing to free";
    const std::string folder = engine_setup::InstallLibrary(KELVANE_ENGINE_V501, "welcome");
    const std::string library = folder + "\\IDAPI32.DLL";
    ASSERT_TRUE(engine_setup::Register(folder, KELVANE_PAYLOAD_CFG));
    ASSERT_TRUE(probe.EngineIsFunctional());
    ASSERT_TRUE(probe.HoldsEngine());

    // Held once more here, the library stays after the release, and shows
    // that the engine was shut down once for its one initialisation.
    HMODULE heldHere = LoadLibraryA(library.c_str());
    ASSERT_NE(heldHere, nullptr);
    EXPECT_FALSE(probe.ReleaseEngine());
    EXPECT_FALSE(probe.HoldsEngine());
    EXPECT_EQ(Calls("KelvaneTestExitCalls"), 1);
    EXPECT_EQ(InitCalls(), 1);
    FreeLibrary(heldHere);
    EXPECT_FALSE(EngineLoaded());

    // Held by the probe alone, it is gone; the next probe searches and loads anew.
    ASSERT_TRUE(probe.EngineIsFunctional());
    EXPECT_EQ(InitCalls(), 1);
    EXPECT_EQ(probe.EngineVersion(), 501);
    EXPECT_TRUE(probe.ReleaseEngine());
    EXPECT_FALSE(EngineLoaded());
}

// The final check asks the library at the path it is given, loaded afresh by
// that path, whatever "DLLPATH" names and whatever the probe held before.
TEST(EngineProbe, CheckAtAPathAsksTheLibraryThere) {
    struct Case {
        const char* library;  // nullptr: no file there
        EngineCheck answer;
        std::uint16_t version;  // after Initialises
    };
    const Case cases[] = {
        {KELVANE_ENGINE_V499, EngineCheck::Initialises, 499},
        {KELVANE_ENGINE_V500, EngineCheck::Initialises, 500},
        {KELVANE_ENGINE_FAILS, EngineCheck::DoesNotInitialise, 0},
        {KELVANE_ENGINE_NO_INIT, EngineCheck::DoesNotInitialise, 0},
        {KELVANE_ENGINE_CRASHES, EngineCheck::DoesNotInitialise, 0},
        {nullptr, EngineCheck::NotLoaded, 0},
    };
    // The welcome screen's engine, found through "DLLPATH": another one.
    const std::string registered = engine_setup::InstallLibrary(KELVANE_ENGINE_V501, "registered");
    ASSERT_TRUE(engine_setup::Register(registered + "\\", KELVANE_PAYLOAD_CFG));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library != nullptr ? c.library : "no library");
        EngineProbe probe;
        ASSERT_TRUE(probe.EngineIsFunctional());
        ASSERT_EQ(probe.EngineVersion(), 501);
        const std::string folder = c.library != nullptr
                                       ? engine_setup::InstallLibrary(c.library, "at" + std::to_string(index++))
                                       : wine_test::MakeTempFolder("empty");
        const std::string path = folder + "\\IDAPI32.DLL";
        EXPECT_EQ(probe.CheckEngineAt(path), c.answer);
        EXPECT_EQ(GetModuleHandleA((registered + "\\IDAPI32.DLL").c_str()), nullptr) << "the earlier one is freed";
        if (c.answer == EngineCheck::Initialises) {
            EXPECT_EQ(probe.EngineVersion(), c.version);
            EXPECT_EQ(InitCalls(), 1);
            char loaded[MAX_PATH] = {};
            GetModuleFileNameA(GetModuleHandleA("IDAPI32.DLL"), loaded, MAX_PATH);
            EXPECT_STRCASEEQ(loaded, path.c_str());
            EXPECT_TRUE(probe.ReleaseEngine());
        }
        EXPECT_FALSE(EngineLoaded());
    }

    // A library of that path loaded already (one that could not be freed)
    // would answer for the file: it is not asked.
    const std::string stale = engine_setup::InstallLibrary(KELVANE_ENGINE_V499, "stale") + "\\IDAPI32.DLL";
    HMODULE heldHere = LoadLibraryA(stale.c_str());
    ASSERT_NE(heldHere, nullptr);
    EngineProbe probe;
    EXPECT_EQ(probe.CheckEngineAt(stale), EngineCheck::AnotherInMemory);
    EXPECT_EQ(InitCalls(), 0);
    EXPECT_FALSE(probe.HoldsEngine());
    FreeLibrary(heldHere);
}

// The log's text of what `run` did, with a log of its own.
template <typename Run>
std::string LoggedBy(const std::string& name, Run run) {
    const std::string path = wine_test::MakeTempFolder("probe-logs") + "\\" + name + ".log";
    EXPECT_TRUE(run_log::Open(code_page::ToWide(path, CP_ACP)));
    run();
    run_log::Finish(Outcome::Done);
    return wine_test::ReadFileText(path);
}

// Gives `path` the access list `sddl`.
bool SetAccessList(const std::string& path, const char* sddl) {
    ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.Receive(), nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(descriptor.Get(), &present, &list, &defaulted);
    return SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, list, nullptr) == ERROR_SUCCESS;
}

// Every process here runs as the prefix's one user, with administrator
// rights, and Wine gives every file that user as its owner, the system
// folder's too, and keeps no access-denied or inherit-only entries: the
// owner's part of the rule and the order of the entries are shown natively
// (SecurityRules). Wine shows the path forms, links on the way, and a folder
// or library that everybody may write (Wine keeps an access list as the
// file's Unix permissions and reads them back).
TEST(EngineProbe, WithAdministratorRightsOnlyAFolderNobodyElseMayChangeIsLoadedFrom) {
    ASSERT_TRUE(ThisRun().elevated) << "every process under Wine has administrator rights";
    const std::string works = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "works");
    const std::string linked = wine_test::WindowsFolder() + "\\Temp\\linked";
    ASSERT_TRUE(wine_test::MakeSymbolicLink(works, linked));
    std::string slashes = works;
    for (char& c : slashes) {
        if (c == '\\')
            c = '/';
    }
    const std::string byDriveLetter = "it names no folder by a drive letter (a share or a device path)";
    // Everybody may change the folder, or the library in a folder of its own.
    const std::string openFolder = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "open-folder");
    const std::string openFile = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "open-file");
    const std::string user = ThisRun().userSid;
    ASSERT_TRUE(SetAccessList(openFolder, ("D:(A;;FA;;;" + user + ")(A;;FA;;;WD)").c_str()));
    ASSERT_TRUE(SetAccessList(openFile + "\\IDAPI32.DLL", ("D:(A;;FA;;;" + user + ")(A;;FA;;;WD)").c_str()));
    // The library itself a link (Wine lists it as a plain file; its final path gives it away).
    const std::string linkedFile = wine_test::MakeTempFolder("linked-file");
    ASSERT_TRUE(wine_test::MakeSymbolicLink(works + "\\IDAPI32.DLL", linkedFile + "\\IDAPI32.DLL"));
    ASSERT_TRUE(engine_setup::Register("", KELVANE_PAYLOAD_CFG));

    struct Case {
        std::string dllPath;
        std::string said;  // why nothing is loaded; empty: loaded from `works`
    };
    const Case cases[] = {
        {works, ""},
        // Loaded from where the link leads, which is the place judged.
        {linked, ""},
        {"\\\\?\\" + works, byDriveLetter},
        {"\\\\.\\" + works, byDriveLetter},
        {"\\\\localhost\\C$" + works.substr(2), byDriveLetter},
        {"\\\\?\\UNC\\localhost\\C$" + works.substr(2), byDriveLetter},
        {slashes, ""},
        {openFolder, "S-1-1-0 (Everyone) may add files, add folders, delete what it holds"},
        {openFile, "S-1-1-0 (Everyone) may write, append"},
        {wine_test::WindowsFolder() + "\\Temp\\absent", "the folder cannot be opened, error 2: "},
        {wine_test::MakeTempFolder("empty"), "the folder holds no IDAPI32.DLL"},
        {linkedFile, "IDAPI32.DLL leads elsewhere (\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dllPath);
        ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", c.dllPath));
        HMODULE library = nullptr;
        const std::string log = LoggedBy("probe", [&] { library = FindEngineLibrary(); });
        EXPECT_EQ(library != nullptr, c.said.empty()) << log;
        if (library != nullptr) {
            char path[MAX_PATH] = {};
            GetModuleFileNameA(library, path, MAX_PATH);
            EXPECT_STRCASEEQ(path, (works + "\\IDAPI32.DLL").c_str());
            FreeLibrary(library);
        } else {
            EXPECT_NE(log.find("engine probe: nothing loaded from \"" + c.dllPath +
                               "\" in this run with administrator rights: " + c.said),
                      std::string::npos)
                << log;
        }
        EXPECT_FALSE(EngineLoaded());
    }

    // The welcome's probe: the engine counts as absent.
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", "\\\\?\\" + works));
    EngineProbe probe;
    EXPECT_FALSE(probe.EngineIsFunctional());
    EXPECT_FALSE(EngineLoaded());
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", openFolder + ";" + works));
    EXPECT_TRUE(probe.EngineIsFunctional());
    EXPECT_EQ(probe.EngineVersion(), 500);
}

// What the rules see of a descriptor the system gives: owner, entries in
// their order, access-denied and inherit-only ones, a null access list.
TEST(EngineProbe, DescriptorsAreReadAsTheRulesJudgeThem) {
    using security_rules::Ace;
    struct Case {
        std::string sddl;
        security_rules::Descriptor expected;
    };
    const Case cases[] = {
        {"O:BAD:(A;;FA;;;BU)(D;;0x2;;;WD)(A;OICIIO;GA;;;CO)",
         {security_rules::kAdministrators,
          true,
          {{true, security_rules::kUsers, 0x1F01FF, false},
           {false, security_rules::kEveryone, 0x2, false},
           {true, security_rules::kCreatorOwner, security_rules::kGenericAll, true, true, true}}}},
        {"O:SYD:", {security_rules::kLocalSystem, true, {}}},
        {"O:S-1-5-21-1-2-3-1001D:(A;OI;0x6;;;S-1-5-21-1-2-3-1001)",
         {"S-1-5-21-1-2-3-1001", true, {{true, "S-1-5-21-1-2-3-1001", 0x6, false, true}}}},
        {"O:BA", {security_rules::kAdministrators, false, {}}},
        {"D:(A;;FA;;;IU)", {"", true, {{true, security_rules::kInteractive, 0x1F01FF, false}}}},
        // What an installation makes its staging and backup folders with.
        {security_rules::AccessListText(security_rules::ProtectedFolder()), security_rules::ProtectedFolder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl.c_str(), SDDL_REVISION_1,
                                                                         descriptor.Receive(), nullptr));
        const security_rules::Descriptor read = DescriptorOf(descriptor.Get());
        EXPECT_EQ(read.owner, c.expected.owner);
        EXPECT_EQ(read.hasAccessList, c.expected.hasAccessList);
        EXPECT_EQ(read.isProtected, c.expected.isProtected);
        ASSERT_EQ(read.accessList.size(), c.expected.accessList.size());
        for (size_t i = 0; i < read.accessList.size(); ++i) {
            const Ace &a = read.accessList[i], &e = c.expected.accessList[i];
            EXPECT_EQ(a.allows, e.allows) << i;
            EXPECT_EQ(a.sid, e.sid) << i;
            EXPECT_EQ(a.mask, e.mask) << i;
            EXPECT_EQ(a.inheritOnly, e.inheritOnly) << i;
            EXPECT_EQ(a.toFiles, e.toFiles) << i;
            EXPECT_EQ(a.toFolders, e.toFolders) << i;
        }
    }
}

}  // namespace

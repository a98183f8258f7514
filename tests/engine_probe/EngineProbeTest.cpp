// The engine probe in-process, against the test variants of the stand-in engine.
#include <gtest/gtest.h>

#include <string>

#include "EngineProbe.h"
#include "EngineSetup.h"
#include "WineTest.h"

namespace {

bool EngineLoaded() {
    return GetModuleHandleA("IDAPI32.DLL") != nullptr;
}

LONG InitCalls() {
    HMODULE engine = GetModuleHandleA("IDAPI32.DLL");
    using Count = LONG(WINAPI*)();
    auto count = reinterpret_cast<Count>(reinterpret_cast<void*>(GetProcAddress(engine, "KelvaneTestInitCalls")));
    return count != nullptr ? count() : -1;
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

}  // namespace

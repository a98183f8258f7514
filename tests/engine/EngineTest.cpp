// The stand-in engine library that the payload carries, loaded in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/EngineApi.h"
#include "tests/support/EngineSetup.h"
#include "tests/support/WineTest.h"

namespace {

// The order of steps matters: init is refused without a configuration file before SetEngineValue
// first runs, and again once DeleteTree has removed the key.
TEST(StandInEngine, InitialisesOnlyWithASoundConfiguration) {
    ScopedLibrary engine(LoadLibraryA(wine_test::WinePath(KELVANE_ENGINE).c_str()));
    ASSERT_TRUE(engine);
    auto init = reinterpret_cast<DbiInitFnType>(reinterpret_cast<void*>(GetProcAddress(engine.Get(), "DbiInitFn")));
    // Looked up by ordinal 120, which MAKEINTRESOURCEA passes where a name's pointer would stand.
    auto version = reinterpret_cast<DbiGetSysVersionType>(
        reinterpret_cast<void*>(GetProcAddress(engine.Get(), MAKEINTRESOURCEA(120))));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(GetProcAddress(engine.Get(), "KelvaneTestInitCalls"), nullptr);  // no test hooks in the real one

    SysVersion record;
    // Filled beforehand, so a version the call left unwritten could not read 500.
    std::memset(&record, 0xCC, sizeof record);
    EXPECT_EQ(version(&record), 0);
    EXPECT_EQ(record.version, 500);
    EXPECT_NE(version(nullptr), 0);

    // A fresh prefix has the engine key (Wine's own defaults), but no configuration file.
    EXPECT_NE(init(500, nullptr), 0);

    const std::string temp = wine_test::MakeTempFolder("cfg");
    const std::string empty = temp + "\\empty.cfg";
    const std::string broken = temp + "\\broken.cfg";
    ASSERT_TRUE(wine_test::WriteFile(empty, ""));
    // The literal is split because D is a hex digit and would join the escape before it. The
    // length is given because a C string would stop at the first NUL; 12 bytes end with the NUL
    // after DRIVERS, so the section is never closed.
    ASSERT_TRUE(wine_test::WriteFile(broken, std::string("\x03\x00\x00\x00"
                                                         "DRIVERS\x00\x01\x00",
                                                         12)));
    struct Case {
        std::string configFile;
        std::uint16_t interfaceVersion;
        bool initialises;
    };
    const Case cases[] = {
        {wine_test::WinePath(KELVANE_PAYLOAD_CFG), 500, true},
        {wine_test::WinePath(KELVANE_PAYLOAD_CFG), 499, false},
        {wine_test::WinePath(KELVANE_PAYLOAD_CFG), 501, false},
        {temp + "\\missing.cfg", 500, false},
        {empty, 500, false},
        {broken, 500, false},
        {temp, 500, false},  // a folder
        {"", 500, false},
    };
    // The library stays loaded throughout, so the refusals after the first case also show that an
    // earlier success is not carried over.
    for (const Case& c : cases) {
        ASSERT_TRUE(engine_setup::SetEngineValue("CONFIGFILE01", c.configFile));
        EXPECT_EQ(init(c.interfaceVersion, nullptr) == 0, c.initialises) << c.configFile << " " << c.interfaceVersion;
    }
    wine_test::DeleteTree("Software\\Borland\\Database Engine");
    EXPECT_NE(init(500, nullptr), 0);
}

}  // namespace

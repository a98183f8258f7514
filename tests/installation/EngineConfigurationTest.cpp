#include "common/Registry.h"
#include "installer/EngineConfiguration.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/WineTest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kInstallDir[] = "C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
constexpr char kWindows[] = "C:\\windows";
const InstallFacts kFacts{kInstallDir, kWindows, "20261216", 8243};

using namespace registry_snapshot;

TEST(EngineConfiguration, MarksStandForTheFactsAndNothingElse) {
    const InstallFacts facts{"C:\\{date}\\", "C:\\WIN", "20270101", 4294967295u};
    const struct {
        const char* text;
        std::string replaced;
    } cases[] = {
        {"\"{windows}\\Morrant.exe\" /autouninstall", "\"C:\\WIN\\Morrant.exe\" /autouninstall"},
        // A fact's own text is not searched again.
        {"{install}IDAPI32.CFG", "C:\\{date}\\IDAPI32.CFG"},
        {"{date}{kib}", "202701014294967295"},
        {"{Date} {kib {unknown} {", "{Date} {kib {unknown} {"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceMarks(c.text, facts), c.replaced) << c.text;
    EXPECT_EQ(KiBFromBytes(0), 0u);
    EXPECT_EQ(KiBFromBytes(1), 1u);
    EXPECT_EQ(KiBFromBytes(1024), 1u);
    EXPECT_EQ(KiBFromBytes(1025), 2u);
    EXPECT_EQ(DateText(2026, 3, 7), "20260307");
}

TEST(EngineConfiguration, WritesExactlyTheListingAndKeepsWhatElseIsThere) {
    // Something of another program below the engine key stays untouched.
    ASSERT_TRUE(wine_test::SetText(std::string(kEngineKey) + "\\Settings\\DRIVERS\\ORACLE", "TYPE", "SERVER"));
    // A listed value of another type and content is overwritten as text.
    const DWORD number = 9000;
    ASSERT_TRUE(wine_test::SetValue(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT", "MEMSIZE", REG_DWORD, &number,
                                    sizeof number));

    // What is there now, the unlisted key included, with the listing written
    // out by hand over it (not the table the writer works from).
    size_t valueRows = 0;
    const Snapshot listing = GoldenListing(wine_test::WinePath(KELVANE_REGISTRY_GOLDEN), kFacts, valueRows);
    ASSERT_EQ(valueRows, 82u);
    const Snapshot expected = WithListingWritten(OurKeys(), listing);

    for (int run = 1; run <= 2; ++run) {  // a second run leaves the same contents
        Registry registry;
        ASSERT_NO_THROW(WriteEngineConfiguration(registry, kFacts));
        EXPECT_EQ(OurKeys(), expected) << "run " << run;
    }
    // The values the uninstaller and the engine read back.
    Registry reader;
    ASSERT_TRUE(reader.EnterKey("Software", false) && reader.EnterKey("Borland", false) &&
                reader.EnterKey("Database Engine", false));
    EXPECT_EQ(reader.ReadText("DLLPath"), kInstallDir);
    EXPECT_EQ(reader.ReadText("CONFIGFILE01"), std::string(kInstallDir) + "IDAPI32.CFG");
}

TEST(EngineConfiguration, ValuesTheTableLeavesEmptyAreKeptWhereTheyHoldData) {
    const std::string init = std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT";
    const std::string access = std::string(kEngineKey) + "\\Settings\\DRIVERS\\MSACCESS\\DB OPEN";
    wine_test::DeleteTree(kEngineKey);
    // What Wine's own registry and an administrator put there, an empty one,
    // one of another type, and one the table writes as text that holds data.
    ASSERT_TRUE(wine_test::SetText(init, "SHAREDMEMLOCATION", "9000"));
    ASSERT_TRUE(wine_test::SetText(init, "SQLQRYMODE", "SERVER"));
    ASSERT_TRUE(wine_test::SetText(init, "DATA REPOSITORY", ""));
    const DWORD flags = 7;
    ASSERT_TRUE(wine_test::SetValue(access, "USER NAME", REG_DWORD, &flags, sizeof flags));
    ASSERT_TRUE(wine_test::SetText(init, "LOCAL SHARE", "TRUE"));
    const struct {
        const std::string& key;
        const char* name;
        Stored after;
    } cases[] = {
        {init, "SHAREDMEMLOCATION", SzValue("9000")}, {init, "SQLQRYMODE", SzValue("SERVER")},
        {init, "DATA REPOSITORY", SzValue("")},    // empty: written
        {access, "SYSTEM DATABASE", SzValue("")},  // absent: written
        {access, "USER NAME", DwordValue(flags)},  // holds data: kept
        {init, "LOCAL SHARE", SzValue("FALSE")},   // not of the rule: written as the table says
    };
    for (int run = 1; run <= 2; ++run) {  // a first installation and a reinstall
        Registry registry;
        ASSERT_NO_THROW(WriteEngineConfiguration(registry, kFacts));
        const Snapshot written = OurKeys();
        for (const auto& c : cases) {
            const auto found = written.find(c.key + "|" + c.name);
            ASSERT_NE(found, written.end()) << c.name;
            EXPECT_EQ(found->second, c.after) << c.name << ", run " << run;
        }
    }
}

TEST(EngineConfiguration, KeyThatCannotBeCreatedRaisesAndWritesNothingElsewhere) {
    // A volatile key cannot hold the non-volatile keys the installer creates:
    // Settings\SYSTEM made volatile stops the writing at FORMATS.
    Registry cleaner;
    cleaner.EnterKey("Software", false);
    cleaner.EnterKey("Borland", false);
    cleaner.DeleteKeyTree("Database Engine");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Borland\\Database Engine\\Settings", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kRegistryView, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY system;
    ASSERT_EQ(RegCreateKeyExA(key, "SYSTEM", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS | kRegistryView, nullptr,
                              &system, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(system);
    RegCloseKey(key);

    Registry registry;
    EXPECT_THROW(WriteEngineConfiguration(registry, kFacts), RegistryError);

    // What came before the refused key is written; nothing of it or after it
    // landed anywhere, in particular not in SYSTEM itself.
    const Snapshot written = OurKeys();
    EXPECT_EQ(written.count("Software\\Borland\\Database Engine\\Settings\\REPOSITORIES|"), 1u);
    EXPECT_EQ(written.count("Software\\Borland\\Database Engine|DLLPATH"), 1u);
    const std::string systemKey = "Software\\Borland\\Database Engine\\Settings\\SYSTEM|";
    for (const auto& [name, value] : written) {
        EXPECT_FALSE(name.rfind(systemKey, 0) == 0 && name != systemKey) << "landed in SYSTEM: " << name;
        EXPECT_NE(name.rfind(kUninstallKey, 0), 0u) << name;
    }
}

}  // namespace

#include "EngineConfiguration.h"
#include "Registry.h"
#include "RegistrySnapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kInstallDir[] = "C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
constexpr char kWindows[] = "C:\\windows";

using namespace registry_snapshot;

TEST(EngineConfiguration, TableHasSeventyThreeValuesInSixteenGroups) {
    size_t values = 0, groups = 0;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        values += step.values.size();
        groups += step.close;
    }
    EXPECT_EQ(values, 73u);
    EXPECT_EQ(groups, 16u);
}

TEST(EngineConfiguration, WritesExactlyTheTableAndKeepsWhatElseIsThere) {
    // Something of another program below the engine key stays untouched.
    ASSERT_TRUE(wine_test::SetText(std::string(kEngineKey) + "\\Settings\\DRIVERS\\ORACLE", "TYPE", "SERVER"));
    // A listed value of another type and content is overwritten as text.
    const DWORD number = 9000;
    ASSERT_TRUE(wine_test::SetValue(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT", "MEMSIZE", REG_DWORD, &number,
                                    sizeof number));

    // What is there now, the unlisted key included, with the table written over it.
    const Snapshot expected = WithTableWritten(OurKeys(), kInstallDir, kWindows);

    for (int run = 1; run <= 2; ++run) {  // a second run leaves the same contents
        Registry registry;
        ASSERT_NO_THROW(WriteEngineConfiguration(registry, kInstallDir, kWindows));
        EXPECT_EQ(OurKeys(), expected) << "run " << run;
    }
    // The values the uninstaller and the engine read back.
    Registry reader;
    ASSERT_TRUE(reader.OpenKey("Software", false) && reader.OpenKey("Borland", false) &&
                reader.OpenKey("Database Engine", false));
    EXPECT_EQ(reader.ReadString("DLLPath"), kInstallDir);
    EXPECT_EQ(reader.ReadString("CONFIGFILE01"), std::string(kInstallDir) + "IDAPI32.CFG");
}

TEST(EngineConfiguration, KeyThatCannotBeCreatedRaisesAndWritesNothingElsewhere) {
    // A volatile key cannot hold the non-volatile keys the installer creates:
    // Settings\SYSTEM made volatile stops the writing at FORMATS.
    Registry cleaner;
    cleaner.OpenKey("Software", false);
    cleaner.OpenKey("Borland", false);
    cleaner.DeleteKey("Database Engine");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Borland\\Database Engine\\Settings", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY system;
    ASSERT_EQ(
        RegCreateKeyExA(key, "SYSTEM", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &system, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(system);
    RegCloseKey(key);

    Registry registry;
    EXPECT_THROW(WriteEngineConfiguration(registry, kInstallDir, kWindows), ERegistryException);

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

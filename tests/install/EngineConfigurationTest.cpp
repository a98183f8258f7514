/*
 * Checks WriteEngineConfiguration by comparing the real registry with the table it writes.
 * Expected walks the table's steps and builds the contents they should leave, and Collect reads
 * the registry back into the same form. One test compares the two maps after full runs, another
 * looks at what a run stopped halfway has left. The tests write below HKEY_LOCAL_MACHINE, so they
 * need the rights for it and change the registry they run on.
 */
#include "EngineConfiguration.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Ends in a backslash because file names are appended directly, as with IDAPI32.CFG below; the
// Windows folder has none.
constexpr char kInstallDir[] = "C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
constexpr char kWindows[] = "C:\\windows";
constexpr char kEngineKey[] = "Software\\Borland\\Database Engine";
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine";

struct Stored {
    DWORD type;
    std::string data;  // raw bytes, terminating NUL included
    bool operator==(const Stored& o) const { return type == o.type && data == o.data; }
};
using Snapshot = std::map<std::string, Stored>;  // "key path|value name" -> value

// Every value below `path`, and every key (as "key path|" with no value).
void Collect(HKEY root, const std::string& path, Snapshot& out) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    out[path + "|"] = {0, ""};
    char name[16384];
    BYTE data[16384];
    for (DWORD i = 0;; ++i) {
        // The call overwrites both sizes with the lengths it found, so each round sets them back
        // to the full buffers.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        // A key's unnamed default value has an empty name and so replaces the key's own entry;
        // such a key no longer compares equal to one expected without values.
        out[path + "|" + std::string(name, nameSize)] = {type, std::string(reinterpret_cast<char*>(data), dataSize)};
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        Collect(root, path + "\\" + std::string(name, nameSize), out);
    }
    RegCloseKey(key);
}

// What the table says the two keys hold afterwards.
Snapshot Expected() {
    Snapshot expected;
    std::string path;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        // A step's path continues the one before it until a step closes the key: A and then B,
        // with no close between them, give A\B.
        path += (path.empty() ? "" : "\\") + std::string(step.path);
        // Every level on the way exists.
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
            expected[path.substr(0, at) + "|"] = {0, ""};
        expected[path + "|"] = {0, ""};
        if (step.createdKey)
            expected[path + "\\" + step.createdKey + "|"] = {0, ""};
        for (const ConfigurationValue& v : step.values) {
            const std::string prefix = v.source == ValueSource::InstallDirectory ? kInstallDir
                                       : v.source == ValueSource::WindowsFolder  ? kWindows
                                                                                 : "";
            // RegEnumValueA returns a text with its terminating NUL, so the expectation carries it
            // too. A value listed twice keeps its last data, as it would in the registry.
            expected[path + "|" + v.name] = {REG_SZ, prefix + v.text + std::string(1, '\0')};
        }
        if (step.close)
            path.clear();
    }
    return expected;
}

Snapshot Written() {
    Snapshot written;
    Collect(HKEY_LOCAL_MACHINE, kEngineKey, written);
    Collect(HKEY_LOCAL_MACHINE, kUninstallKey, written);
    return written;
}

// Only the parts of the expectation below the two keys.
Snapshot BelowOurKeys(const Snapshot& all) {
    Snapshot below;
    for (const auto& [name, value] : all) {
        // Expected also lists the levels above the two keys, such as Software, which Written does
        // not collect; left in, they would count as missing.
        if (name.rfind(kEngineKey, 0) == 0 || name.rfind(kUninstallKey, 0) == 0)
            below[name] = value;
    }
    return below;
}

TEST(EngineConfiguration, TableHasSeventyThreeValuesInSixteenGroups) {
    size_t values = 0, groups = 0;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        values += step.values.size();
        // A set flag adds 1, so this counts the closed paths, not the steps.
        groups += step.close;
    }
    EXPECT_EQ(values, 73u);
    EXPECT_EQ(groups, 16u);
}

TEST(EngineConfiguration, WritesExactlyTheTableAndKeepsWhatElseIsThere) {
    // Something of another program below the engine key stays untouched.
    HKEY other;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Borland\\Database Engine\\Settings\\DRIVERS\\ORACLE", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(other, "TYPE", 0, REG_SZ, reinterpret_cast<const BYTE*>("SERVER"), 7), ERROR_SUCCESS);
    RegCloseKey(other);
    // A listed value of another type and content is overwritten as text.
    HKEY init;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &init, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 9000;
    RegSetValueExA(init, "MEMSIZE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(init);

    Snapshot expected = Expected();
    // Only ORACLE itself is added; the keys above it have to come from the table's own paths.
    expected["Software\\Borland\\Database Engine\\Settings\\DRIVERS\\ORACLE|"] = {0, ""};
    expected["Software\\Borland\\Database Engine\\Settings\\DRIVERS\\ORACLE|TYPE"] = {REG_SZ,
                                                                                      std::string("SERVER\0", 7)};

    for (int run = 1; run <= 2; ++run) {  // a second run leaves the same contents
        Registry registry;
        ASSERT_NO_THROW(WriteEngineConfiguration(registry, kInstallDir, kWindows));
        EXPECT_EQ(Written(), BelowOurKeys(expected)) << "run " << run;
    }
    // The values the uninstaller and the engine read back.
    Registry reader;
    ASSERT_TRUE(reader.OpenKey("Software", false) && reader.OpenKey("Borland", false) &&
                reader.OpenKey("Database Engine", false));
    // Registry names ignore letter case, so DLLPath finds the value stored as DLLPATH. The
    // snapshots do compare the case.
    EXPECT_EQ(reader.ReadString("DLLPath"), kInstallDir);
    EXPECT_EQ(reader.ReadString("CONFIGFILE01"), std::string(kInstallDir) + "IDAPI32.CFG");
}

TEST(EngineConfiguration, KeyThatCannotBeCreatedRaisesAndWritesNothingElsewhere) {
    // A volatile key cannot hold the non-volatile keys the installer creates:
    // Settings\SYSTEM made volatile stops the writing at FORMATS.
    Registry cleaner;
    // The engine key has to go first: RegCreateKeyExA merely opens an existing key and ignores the
    // volatile option, so a SYSTEM left by an earlier run would stay non-volatile.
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
    // Closing the handle does not remove a volatile key; it stays until the registry hive is
    // unloaded.
    RegCloseKey(system);
    RegCloseKey(key);

    Registry registry;
    EXPECT_THROW(WriteEngineConfiguration(registry, kInstallDir, kWindows), ERegistryException);

    // What came before the refused key is written; nothing of it or after it
    // landed anywhere, in particular not in SYSTEM itself.
    const Snapshot written = Written();
    EXPECT_EQ(written.count("Software\\Borland\\Database Engine\\Settings\\REPOSITORIES|"), 1u);
    EXPECT_EQ(written.count("Software\\Borland\\Database Engine|DLLPATH"), 1u);
    const std::string systemKey = "Software\\Borland\\Database Engine\\Settings\\SYSTEM|";
    for (const auto& [name, value] : written) {
        // The bare prefix is the entry of the key made above and is allowed; anything longer would
        // be a value written into SYSTEM.
        EXPECT_FALSE(name.rfind(systemKey, 0) == 0 && name != systemKey) << "landed in SYSTEM: " << name;
        // The uninstall key is not removed above, so this needs a registry in which it does not
        // exist yet.
        EXPECT_NE(name.rfind(kUninstallKey, 0), 0u) << name;
    }
}

}  // namespace

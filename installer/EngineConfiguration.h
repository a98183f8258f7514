// The engine's registry configuration and the uninstall registration, as data:
// the keys and values in the order they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Registry;

enum class ValueKind {
    Text,     // REG_SZ: the text as it stands
    Pattern,  // REG_SZ: the text with the marks below replaced
    Number,   // REG_DWORD: the text, marks replaced, is the number in decimal
};

// What the values depend on beyond the table: the machine, the day and the payload.
// In a pattern, {install} stands for installDirectory, {windows} for
// windowsFolder, {date} for date, {kib} for installedKiB and {usecount} for
// useCount.
struct InstallFacts {
    std::string installDirectory;  // ending in a backslash
    std::string windowsFolder;     // without a trailing backslash
    std::string date;              // the day of the installation, yyyymmdd
    std::uint32_t installedKiB = 0;
    std::string useCount = "1";  // the engine's count of the programs that use it, in decimal
};

// Whether a value that is there already is written over.
enum class WriteRule {
    Always,
    // Only where the value is absent or empty: the engine's working settings
    // (a shared-memory location, a query mode) that an administrator or the
    // system set are not wiped by a reinstall.
    WhereAbsentOrEmpty,
};

struct ConfigurationValue {
    const char* name;
    const char* text;
    ValueKind kind = ValueKind::Text;
    WriteRule rule = WriteRule::Always;
};

// A value of the table with the full path of its key below
// HKEY_LOCAL_MACHINE, in the order of the table (a value written twice is
// listed twice).
struct TableValue {
    std::string key;
    const ConfigurationValue* value;
};
std::vector<TableValue> ConfigurationValues();

// The full path below HKEY_LOCAL_MACHINE of every key the table names (where
// a step leads, and the keys it creates), each once, in the order of the table.
std::vector<std::string> ConfigurationKeys();

// The engine key and its subkey that holds the engine's settings.
inline constexpr char kEngineKeyPath[] = "Software\\Borland\\Database Engine";
inline constexpr char kEngineSettingsPath[] = "Software\\Borland\\Database Engine\\Settings";
// The uninstall entry.
inline constexpr char kUninstallEntryPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine";

// One stretch of the writing: open `path` below the current key (below the
// root key after a close), creating every missing level, create `createdKey`
// there without entering it, write the values, and close if `close` says so.
struct ConfigurationStep {
    const char* path;
    std::vector<ConfigurationValue> values;
    const char* createdKey = nullptr;
    bool close = true;
};

const std::vector<ConfigurationStep>& EngineConfigurationSteps();

// `text` with every mark replaced by its fact; the facts' own text is not
// searched again. Other braces stay as they are.
std::string ReplaceMarks(std::string_view text, const InstallFacts& facts);

// A value's data for these facts: a number's in decimal.
std::string ValueData(const ConfigurationValue& value, const InstallFacts& facts);

// A number's data; 0 for data that is no decimal number below 2^32.
std::uint32_t ValueNumber(const ConfigurationValue& value, const InstallFacts& facts);

// The size of files of `bytes` bytes in all, in KiB as the list of installed
// software counts them: rounded up.
std::uint32_t KiBFromBytes(std::uint64_t bytes);

// The day as yyyymmdd.
std::string DateText(int year, int month, int day);

// Writes every step into HKEY_LOCAL_MACHINE through `registry`, creating
// missing keys (a value of the rule WhereAbsentOrEmpty that holds data is
// kept and named in the log); each key is opened once, and every key is closed when the
// writing ends (`registry` is left at the root, holding none). Raises RegistryError when a key can be neither opened
// nor created, or a value cannot be written; nothing written is rolled back.
void WriteEngineConfiguration(Registry& registry, const InstallFacts& facts);

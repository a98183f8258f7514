// The engine settings of a deployment on this machine: the "/set=" and
// "/unset=" arguments checked against the registry table and the system's
// code page, the record of the applied settings in the uninstall entry, and
// their writing into the registry and the engine's configuration file.
#pragma once

#include <string>
#include <vector>

#include "core/settings/EngineSettings.h"

class Registry;
struct InstallFacts;

// The value of the uninstall entry that records the applied settings: a
// REG_MULTI_SZ of "KEY\NAME=DATA", KEY below the engine key's "Settings".
inline constexpr char kSettingsRecordName[] = "EngineSettings";

// The keys below "Settings" the table has, and the system's code page.
engine_settings::Rules SettingRules();

// The setting arguments among `arguments` (the command line's), each checked.
// Not ok at the first malformed one: `refusal` names it and why.
struct SettingArguments {
    bool ok = true;
    std::vector<engine_settings::Argument> arguments;
    std::string refusal;
};
SettingArguments ParseSettingArguments(const std::vector<std::wstring>& arguments);

// The settings the uninstall entry records (read only; a line that breaks
// the rules is logged and left out), and whether there is a record.
struct RecordedSettings {
    bool present = false;
    std::vector<engine_settings::Setting> settings;
};
RecordedSettings ReadRecordedSettings();

// What this run writes: the record with the program's arguments applied.
struct SettingsOfTheRun {
    engine_settings::Plan plan;
    bool recorded = false;                         // an earlier run left a record
    std::vector<engine_settings::Setting> record;  // what it holds
};
SettingsOfTheRun SettingsOfThisRun();

// After the table: writes the table's value again (deletes a value the table
// does not have) for each setting taken out, then each setting, then the
// record (where there are settings or were), all through `registry`. Logs
// each. Raises RegistryError.
void WriteSettings(Registry& registry, const SettingsOfTheRun& settings, const InstallFacts& facts);

// Writes the settings the configuration file holds too into the file at
// `path` (a staged file of this run), the rest of it byte for byte. Raises
// std::runtime_error when the file cannot be read, parsed or written.
void WriteSettingsIntoConfigFile(const std::string& path, const engine_settings::Plan& plan);

// The configuration file's bytes with `settings` applied (in the system's
// code page, as the engine reads it); false with `error` when it does not parse.
bool ApplyToConfigFile(std::vector<unsigned char>& file,
                       const std::vector<engine_settings::Setting>& settings,
                       std::string& error);

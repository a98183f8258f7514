/*
 * Gathers the engine settings asked for on the command line and those an earlier run recorded in
 * the registry, and writes the result to the registry and into a configuration file. One set of
 * rules, built from the program's own table of configuration keys, judges both sources, but a
 * refused argument fails the whole parse while a refused recorded line is only logged and dropped.
 * The merged plan then drives two separate writers: one sets or unsets registry values and
 * rewrites the record the next run reads, the other edits the configuration file in memory and
 * puts it back through one handle.
 */
#include "installer/DeploymentSettings.h"

#include <windows.h>

#include <stdexcept>

#include "common/CodePage.h"
#include "common/CommandLine.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/SafeWrite.h"
#include "common/Scoped.h"
#include "core/engine_config_file/EngineConfigFile.h"
#include "core/text/CaseFold.h"
#include "installer/EngineConfiguration.h"

namespace {

// UTF-8 text in the system's code page, exactly: false where a character has
// no form there (a best fit would write another character than asked for).
bool ToCodePage(const std::string& utf8, std::string& out) {
    out.clear();
    if (utf8.empty())
        return true;
    const std::wstring wide = code_page::ToWide(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
    // The input is not empty here, so an empty result means that the conversion failed.
    if (wide.empty())
        return false;
    BOOL usedDefault = FALSE;
    const int size = static_cast<int>(wide.size());
    // The first call only measures, and already tells through usedDefault whether a character
    // would be replaced; the second fills a buffer of exactly that length.
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    out.resize(static_cast<size_t>(length));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), length, nullptr, &usedDefault);
    return !usedDefault;
}

bool InCodePage(const std::string& utf8) {
    std::string unused;
    return ToCodePage(utf8, unused);
}

std::string InSettings(const std::string& key) {
    return std::string(kEngineSettingsPath) + "\\" + key;
}

}  // namespace

engine_settings::Rules SettingRules() {
    engine_settings::Rules rules;
    const std::string below = std::string(kEngineSettingsPath) + "\\";
    for (const std::string& key : ConfigurationKeys()) {
        // The prefix ends in a backslash and the key must be longer than it, so the settings key
        // itself is left out and no empty name gets into the rules.
        if (key.size() > below.size() && StartsWithIgnoringCase(key, below))
            rules.keys.push_back(key.substr(below.size()));
    }
    rules.inCodePage = InCodePage;
    return rules;
}

// Arguments that are not settings are skipped without a word. The first refused one ends the
// parse, and `refusal` then names it with the reason; the arguments gathered before it stay in the
// result, so look at `ok` first.
SettingArguments ParseSettingArguments(const std::vector<std::wstring>& arguments) {
    SettingArguments parsed;
    const engine_settings::Rules rules = SettingRules();
    for (const std::wstring& wide : arguments) {
        const std::string argument = code_page::ToUtf8(wide);
        if (!engine_settings::IsSettingArgument(argument))
            continue;
        const engine_settings::Parsed one = engine_settings::ParseArgument(argument, rules);
        if (!one.ok) {
            parsed.ok = false;
            parsed.refusal = "the argument " + engine_settings::Shown(argument) + " is refused: " + one.why;
            return parsed;
        }
        parsed.arguments.push_back(one.argument);
    }
    return parsed;
}

RecordedSettings ReadRecordedSettings() {
    RecordedSettings recorded;
    ScopedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallEntryPath, 0, KEY_QUERY_VALUE | kRegistryView, key.Receive()) !=
        ERROR_SUCCESS)
        return recorded;
    std::vector<char> data;
    DWORD type = REG_NONE;
    if (ReadRegistryValue(key.Get(), kSettingsRecordName, &data, &type) != ERROR_SUCCESS)
        return recorded;
    // Set before the type is looked at: a record of the wrong type still counts as present, so
    // WriteSettings replaces it even when there is nothing to record.
    recorded.present = true;
    if (type != REG_MULTI_SZ) {
        run_log::Line(std::string("the record of the settings, ") + kSettingsRecordName +
                      ", is no list of texts: left out");
        return recorded;
    }
    const engine_settings::Rules rules = SettingRules();
    // Walks the zero-terminated texts by the data's size, so a missing last terminator does no
    // harm. The five bytes "A", 0, "B", 0, 0 give "A" at 0, "B" at 2 and an empty text at 4, which
    // is skipped; `begin` is then 5 and the loop ends.
    for (size_t begin = 0; begin < data.size();) {
        size_t end = begin;
        while (end < data.size() && data[end] != '\0')
            ++end;
        const std::string line = SystemCodePageToUtf8(std::string(data.data() + begin, end - begin));
        begin = end + 1;
        if (line.empty())
            continue;
        const engine_settings::Parsed one = engine_settings::ParseRecordLine(line, rules);
        if (one.ok)
            recorded.settings.push_back(one.argument.setting);
        else
            run_log::Line(std::string("recorded setting left out, ") + one.why + ": " + engine_settings::Shown(line));
    }
    return recorded;
}

SettingsOfTheRun SettingsOfThisRun() {
    // Checked at start-up already, where a malformed one ended the run.
    const SettingArguments arguments = ParseSettingArguments(ProgramCommandLine(kAutoInstallSwitch).arguments);
    const RecordedSettings recorded = ReadRecordedSettings();
    SettingsOfTheRun run;
    run.recorded = recorded.present;
    run.record = recorded.settings;
    run.plan = engine_settings::Combine(recorded.settings, arguments.arguments);
    return run;
}

namespace {

// Enters `key` (below HKEY_LOCAL_MACHINE) from the root, creating what is missing.
void EnterFromRoot(Registry& registry, const std::string& key) {
    // Callers go from one key to the next with the same object, and each path is meant from the
    // root, not from the key entered last.
    registry.ReturnToRoot();
    if (!registry.EnterKey(key, true))
        throw RegistryError(ERROR_CANTOPEN, "Failed to open or create key '" + key + "'");
}

}  // namespace

// Unsets come first, then the plan's settings, then the record. An unset value goes back to what
// the table gives it, as a number or a text according to its kind, and is deleted only when the
// table has no such value. Keys and names are matched without regard to letter case, and the
// table's spelling of the name is the one written back.
void WriteSettings(Registry& registry, const SettingsOfTheRun& settings, const InstallFacts& facts) {
    const engine_settings::Plan& plan = settings.plan;
    const std::vector<TableValue> table = ConfigurationValues();
    for (const engine_settings::Setting& removed : plan.removed) {
        const std::string key = InSettings(removed.key);
        EnterFromRoot(registry, key);
        const ConfigurationValue* value = nullptr;
        for (const TableValue& each : table) {
            if (EqualsIgnoringCase(each.key, key) && EqualsIgnoringCase(each.value->name, removed.name))
                value = each.value;
        }
        if (value == nullptr)
            registry.DeleteValue(removed.name);
        else if (value->kind == ValueKind::Number)
            registry.WriteNumber(value->name, ValueNumber(*value, facts));
        else
            registry.WriteText(value->name, ValueData(*value, facts));
        run_log::Line("unset " + run_log::Message(removed.Path()) +
                      (value == nullptr ? ": deleted, the table has no such value" : ": the table's value again"));
    }
    std::vector<std::string> lines;
    for (const engine_settings::Setting& setting : plan.settings) {
        EnterFromRoot(registry, InSettings(setting.key));
        registry.WriteText(setting.name, setting.data);
        lines.push_back(setting.Line());
        run_log::Line("set " + run_log::Message(lines.back()));
    }
    // An existing record is rewritten even with no lines: if its only setting was just unset, an
    // empty list must replace it, or the next run would read that setting again. With no record
    // and no settings, none is created.
    if (!lines.empty() || settings.recorded) {
        EnterFromRoot(registry, kUninstallEntryPath);
        registry.WriteTextList(kSettingsRecordName, lines);
    }
    registry.ReturnToRoot();
}

// Each edit works on the result of the one before. On failure `file` keeps the edits already made,
// so the caller must not write it out.
bool ApplyToConfigFile(std::vector<unsigned char>& file,
                       const std::vector<engine_settings::Setting>& settings,
                       std::string& error) {
    for (const engine_settings::FileSetting& setting : engine_settings::FileSettings(settings)) {
        std::string data;
        // Checked when the setting was given or read back from its record.
        engine_config_file::Edited edited;
        if (ToCodePage(setting.data, data))
            edited = engine_config_file::SetParameter(file.data(), file.size(), setting.sections, setting.name, data);
        if (!edited.ok) {
            error = "cannot take " + setting.name + ": " + edited.error;
            return false;
        }
        file = std::move(edited.data);
    }
    return true;
}

void WriteSettingsIntoConfigFile(const std::string& path, const engine_settings::Plan& plan) {
    // Without settings meant for the file it is not even opened, so a missing file is then no
    // error.
    if (engine_settings::FileSettings(plan.settings).empty())
        return;
    const safe_write::Opened opened = safe_write::OpenFile(
        code_page::ToWide(path, CP_ACP), GENERIC_READ | GENERIC_WRITE, 0, safe_write::Disposition::OpenExisting);
    const HANDLE file = opened.handle.Get();
    LARGE_INTEGER size{}, start{};
    DWORD done = 0;
    std::vector<unsigned char> bytes;
    std::string error = "cannot be read or written";
    // Accepts 1 to 1048575 bytes; an empty file or one of a full mebibyte is refused before
    // anything is read.
    bool ok = opened && GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 1024 * 1024;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        // The order matters, and the first failure stops the chain: every edit succeeds in memory
        // before a byte is written. Reading leaves the position at the end, hence the move back to
        // the start. SetEndOfFile cuts at the end of the write: if 1000 bytes became 900, the last
        // 100 old ones go.
        ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size() &&
             ApplyToConfigFile(bytes, plan.settings, error) && SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
             WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size() &&
             SetEndOfFile(file);
    }
    // `error` still holds its general text unless ApplyToConfigFile has put the refused setting's
    // name and reason there.
    if (!ok)
        throw std::runtime_error("the configuration file " + path + " " + error);
    run_log::Line("settings written into " + run_log::Path(path));
}

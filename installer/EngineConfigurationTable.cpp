// The registry table alone: no Windows code, so that tools outside the program
// can read it too.
#include "installer/EngineConfiguration.h"

#include "BuildSettings.h"
#include "core/text/Digits.h"

#include <utility>

// A step's path is relative to the key the steps before it left open, so the order of the steps
// and their close flags decide where each value lands. The third step, "INIT", ends up in
// Software\Borland\Database Engine\Settings\DRIVERS\DBASE\INIT because the two steps before it
// leave their keys open. Steps that don't say otherwise close, and the path after them starts
// again below the root. Moving, removing or closing one of the first three steps sends the
// following values to another key.
const std::vector<ConfigurationStep>& EngineConfigurationSteps() {
    using V = ConfigurationValue;
    // The rule is the fourth member of a value and the braces fill members in order, so an entry
    // that sets a rule has to spell out its kind as well, even the default kText.
    constexpr ValueKind kText = ValueKind::Text, kPattern = ValueKind::Pattern, kNumber = ValueKind::Number;
    // Empty in the table, but what the system or an administrator set there
    // is the engine's working setting: written only where absent or empty.
    constexpr WriteRule kKeep = WriteRule::WhereAbsentOrEmpty;
    // Built once, on the first call, and kept until the program ends. ConfigurationValues hands
    // out pointers into it, which stay good only because the table is never changed or rebuilt.
    static const std::vector<ConfigurationStep> steps = {
        // The engine key itself, then dBASE's keys without closing in between.
        {"Software\\Borland\\Database Engine",
         {V{"CONFIGFILE01", "{install}IDAPI32.CFG", kPattern}, V{"DLLPATH", "{install}", kPattern},
          V{"RESOURCE", "0007"}, V{"SaveConfig", "WIN32"}, V{"UseCount", "{usecount}", kPattern}},
         nullptr,
         false},
        {"Settings\\DRIVERS\\DBASE", {}, "TABLE CREATE", false},
        {"INIT", {V{"LANGDRIVER", "DBWINWE0"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\DBASE\\TABLE CREATE",
         {V{"LEVEL", "7"}, V{"MDX BLOCK SIZE", "1024"}, V{"MEMO FILE BLOCK SIZE", "1024"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\TABLE CREATE", {V{"LEVEL", "25"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\INIT",
         {V{"LANGDRIVER", "DBWINUS0"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        // LEVEL once more, with the same data: the table lists every write in the
        // order it happens, and writing it again leaves the same result.
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\TABLE CREATE", {V{"LEVEL", "25"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\MSACCESS\\DB OPEN",
         {V{"DATABASE NAME", "DRIVE:/PATH/DATABASE.MDB"}, V{"LANGDRIVER", "", kText, kKeep},
          V{"OPEN MODE", "READ/WRITE"}, V{"SYSTEM DATABASE", "", kText, kKeep}, V{"USER NAME", "", kText, kKeep}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\MSACCESS\\INIT",
         {V{"DLL32", "IDDAO32.DLL"}, V{"DRIVER FLAGS", "", kText, kKeep}, V{"TRACE MODE", "0"}, V{"TYPE", "SERVER"},
          V{"VERSION", "1.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\PARADOX\\INIT",
         {V{"LANGDRIVER", "ANSIINTL"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\PARADOX\\TABLE CREATE",
         {V{"BLOCK SIZE", "2048"}, V{"FILL FACTOR", "95"}, V{"LEVEL", "7"}, V{"STRICTINTEGRTY", "TRUE"}}},
        // The key only.
        {"Software\\Borland\\Database Engine\\Settings\\REPOSITORIES", {}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\DATE",
         {V{"FOURDIGITYEAR", "TRUE"}, V{"LEADINGZEROD", "TRUE"}, V{"LEADINGZEROM", "TRUE"}, V{"MODE", "1"},
          V{"SEPARATOR", "."}, V{"YEARBIASED", "FALSE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\DATUM",
         {V{"FOURDIGITYEAR", "FALSE"}, V{"LEADINGZEROD", "FALSE"}, V{"LEADINGZEROM", "FALSE"}, V{"MODE", "0"},
          V{"SEPARATOR", "/"}, V{"YEARBIASED", "TRUE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\NUMBER",
         {V{"DECIMALDIGITS", "2"}, V{"DECIMALSEPARATOR", ","}, V{"LEADINGZERON", "TRUE"}, V{"THOUSANDSEPARATOR", "."}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\TIME",
         {V{"AMSTRING", "AM"}, V{"MILSECONDS", "FALSE"}, V{"PMSTRING", "PM"}, V{"SECONDS", "TRUE"},
          V{"TWELVEHOUR", "FALSE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT",
         {V{"AUTO ODBC", "FALSE"}, V{"DATA REPOSITORY", "", kText, kKeep}, V{"DEFAULT DRIVER", "PARADOX"},
          V{"LANGDRIVER", "ANSIINTL"}, V{"LOCAL SHARE", "FALSE"}, V{"LOW MEMORY USAGE LIMIT", "32"},
          V{"MAXBUFSIZE", "2048"}, V{"MAXFILEHANDLES", "48"}, V{"MEMSIZE", "16"}, V{"MINBUFSIZE", "128"},
          V{"MTS POOLING", "FALSE"}, V{"SHAREDMEMLOCATION", "", kText, kKeep}, V{"SHAREDMEMSIZE", "2048"},
          V{"SQLQRYMODE", "", kText, kKeep}, V{"SYSFLAGS", "0"}, V{"VERSION", "4.0"}}},
        // The entry in the list of installed software. Beside the three values
        // every such entry has, what the list shows of it (maker, icon, size,
        // date) and what deployment tools read: the unattended removal, and
        // that the entry offers neither a change nor a repair.
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine",
         {V{"DisplayName", "Borland Database Engine"}, V{"DisplayVersion", "5.0"},
          V{"UninstallString", "{windows}\\Morrant.exe", kPattern}, V{"Publisher", KELVANE_MAKER},
          V{"DisplayIcon", "{windows}\\Morrant.exe,0", kPattern}, V{"InstallLocation", "{install}", kPattern},
          V{"EstimatedSize", "{kib}", kNumber}, V{"InstallDate", "{date}", kPattern},
          V{"URLInfoAbout", KELVANE_WEB_ADDRESS}, V{"NoModify", "1", kNumber}, V{"NoRepair", "1", kNumber},
          V{"QuietUninstallString", "\"{windows}\\Morrant.exe\" /autouninstall", kPattern}}},
    };
    return steps;
}

namespace {

// Walks the table as the writer does: `visit` gets each step with the full
// path of the key it writes into.
template <typename Visit>
void WalkSteps(Visit visit) {
    // Has to follow the same joining and clearing as WriteEngineConfiguration, or the listed keys
    // would differ from those written.
    std::string at;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        // The separator goes only between two parts: a path that starts at the root gets no
        // leading backslash.
        if (!at.empty())
            at += '\\';
        at += step.path;
        // The visitor gets a reference to the running path, which the next step changes, so it
        // must copy what it wants to keep.
        visit(step, at);
        if (step.close)
            at.clear();
    }
}

}  // namespace

// The key is copied into each entry, while the value is a pointer into the static table. A step
// without values, such as REPOSITORIES, adds nothing here and shows up only in ConfigurationKeys.
std::vector<TableValue> ConfigurationValues() {
    std::vector<TableValue> values;
    WalkSteps([&](const ConfigurationStep& step, const std::string& key) {
        for (const ConfigurationValue& value : step.values)
            values.push_back({key, &value});
    });
    return values;
}

std::vector<std::string> ConfigurationKeys() {
    std::vector<std::string> keys;
    // Compares exactly, case included, and keeps the first place. FOXPRO\TABLE CREATE, written by
    // two steps, is listed once.
    auto add = [&](const std::string& key) {
        for (const std::string& known : keys) {
            if (known == key)
                return;
        }
        keys.push_back(key);
    };
    WalkSteps([&](const ConfigurationStep& step, const std::string& key) {
        add(key);
        // DBASE\TABLE CREATE is first met here, as a created key, so the later step that writes
        // into it adds no second entry.
        if (step.createdKey)
            add(key + "\\" + step.createdKey);
    });
    return keys;
}

std::string ReplaceMarks(std::string_view text, const InstallFacts& facts) {
    // Kept in a named variable because the marks below hold only views: a view of a temporary
    // string would dangle after the array is built.
    const std::string kib = std::to_string(facts.installedKiB);
    const std::pair<std::string_view, std::string_view> marks[] = {{"{install}", facts.installDirectory},
                                                                   {"{windows}", facts.windowsFolder},
                                                                   {"{date}", facts.date},
                                                                   {"{kib}", kib},
                                                                   {"{usecount}", facts.useCount}};
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [mark, fact] : marks) {
            // Near the end of the text substr returns just what is left, which is shorter than the
            // mark and so doesn't match.
            if (text.substr(at, mark.size()) == mark) {
                out += fact;
                // Skips the whole mark in the pattern. With windowsFolder "C:\Windows",
                // "{windows}\Morrant.exe,0" becomes "C:\Windows\Morrant.exe,0".
                at += mark.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

std::string ValueData(const ConfigurationValue& value, const InstallFacts& facts) {
    // Plain text bypasses the marks, so braces in it are written as they stand. Numbers go through
    // them too: "{kib}" gets its digits here, before ValueNumber reads them.
    return value.kind == ValueKind::Text ? std::string(value.text) : ReplaceMarks(value.text, facts);
}

std::uint32_t ValueNumber(const ConfigurationValue& value, const InstallFacts& facts) {
    const std::string data = ValueData(value, facts);
    // 4294967295 has ten digits. Capping the length there, leading zeros included, keeps the sum
    // at 9999999999 at most, which can't overflow 64 bits.
    if (data.empty() || data.size() > 10)
        return 0;
    std::uint64_t number = 0;
    for (char c : data) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: "4294967296" gives 0 rather than a truncated number.
    return number > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(number);
}

std::uint32_t KiBFromBytes(std::uint64_t bytes) {
    // Adding 1023 before dividing rounds up: 1 and 1024 bytes give 1, 1025 give 2, and 0 stays 0.
    const std::uint64_t kib = (bytes + 1023) / 1024;
    // A size too large for a REG_DWORD stays at the maximum, since a plain cast would wrap it to a
    // small one.
    return kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kib);
}

std::string DateText(int year, int month, int day) {
    // The fixed widths of 4, 2 and 2 keep month and day in their places without separators: 7
    // March 2024 is 20240307.
    return Digits(static_cast<std::uint64_t>(year), 4) + Digits(static_cast<std::uint64_t>(month), 2) +
           Digits(static_cast<std::uint64_t>(day), 2);
}

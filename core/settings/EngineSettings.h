// Engine settings an administrator gives at deployment: "/set=KEY\NAME=DATA"
// and "/unset=KEY\NAME", KEY a key below the engine key's "Settings". Texts
// are UTF-8 here; the program converts the command line and checks the
// system's code page, which this part cannot know.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine_settings {

inline constexpr char kSetPrefix[] = "/set=";
inline constexpr char kUnsetPrefix[] = "/unset=";
inline constexpr std::size_t kMaxNameLength = 63;   // characters
inline constexpr std::size_t kMaxDataLength = 255;  // characters

struct Setting {
    std::string key;   // below "Settings", spelled as the table spells it
    std::string name;  // the value's name
    std::string data;

    // "KEY\NAME", as the log and the record name it.
    std::string Path() const { return key + "\\" + name; }
    // "KEY\NAME=DATA", one line of the record.
    std::string Line() const { return Path() + "=" + data; }
};

// Whether two settings are of the same value (names compared without regard
// to letter case, as the registry compares them).
bool SameValue(const Setting& a, const Setting& b);

enum class Act { Set, Unset };

struct Argument {
    Act act = Act::Set;
    Setting setting;  // no data for Unset
};

// Whether `argument` begins with "/set=" or "/unset=" in any letter case.
bool IsSettingArgument(std::string_view argument);

// What the arguments may name: the keys below "Settings" (as the table spells
// them), and whether a text lies in the system's code page.
struct Rules {
    std::vector<std::string> keys;
    bool (*inCodePage)(const std::string& utf8) = nullptr;
};

struct Parsed {
    bool ok = false;
    Argument argument;     // when ok
    const char* why = "";  // when not ok: what is wrong, in words for the log
};

// `argument` in quotation marks for the log, each control character shown
// as <0xNN>, so that no argument breaks the log's lines.
std::string Shown(std::string_view argument);

// Parses one argument (for which IsSettingArgument holds), checking all of
// the rules: a known key below "Settings" (no absolute path, no "." or ".."
// level, no empty level), a value name of 1 to 63 characters, DATA (after
// the first "=", which "/set=" needs and "/unset=" refuses) of up to 255, no
// control character, no quotation mark (a backslash before the closing quote
// of a quoted argument keeps the quote in it) and nothing outside the code
// page.
Parsed ParseArgument(std::string_view argument, const Rules& rules);

// The same for one line of the record ("KEY\NAME=DATA").
Parsed ParseRecordLine(std::string_view line, const Rules& rules);

// What a run writes: the recorded settings with the arguments applied in
// their order (a later one of the same value wins), and the values /unset
// took out, which get the table's value again.
struct Plan {
    std::vector<Setting> settings;
    std::vector<Setting> removed;  // no data
};
Plan Combine(const std::vector<Setting>& recorded, const std::vector<Argument>& arguments);

// A setting the engine also reads from its configuration file: the file's
// sections of its key, and the parameter's name.
struct FileSetting {
    std::vector<std::string> sections;
    std::string name;
    std::string data;
};
// Of `settings`, those the configuration file holds too (the Paradox
// driver's NET DIR).
std::vector<FileSetting> FileSettings(const std::vector<Setting>& settings);

}  // namespace engine_settings

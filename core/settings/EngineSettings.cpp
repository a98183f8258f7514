/*
 * Turns /set= and /unset= arguments and lines of the record into checked settings, and works out
 * from them what a run writes. ParseArgument strips the prefix and ParseRecordLine takes the line
 * as it is; both hand over to ParseBody, which returns either the first broken rule or a setting
 * under the table's spelling of its key. Combine lays parsed arguments over the recorded settings,
 * and FileSettings picks out those the configuration file holds too. No state is kept between
 * calls: the key table and the code page check come in with Rules.
 */
#include "core/settings/EngineSettings.h"

#include "core/text/CaseFold.h"

namespace engine_settings {

namespace {

// Characters of UTF-8 text: every byte but continuation bytes.
std::size_t Characters(std::string_view utf8) {
    std::size_t count = 0;
    // An e acute (C3 A9) counts once: C3 masked with C0 gives C0, but A9 gives 80 and is skipped.
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// C0 controls, DEL, and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
bool HasControlCharacter(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, because a plain char may be signed and bytes from 0x80 up would then pass as
        // below 0x20.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // The mask leaves 80 for 80 to 9F only, so C2 A0, the no-break space, is let through.
        if (c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80)
            return true;
    }
    return false;
}

// Empty pieces are kept so that ParseBody can refuse them: "A\\B" gives "A", "", "B", and "A\"
// gives "A", "". There is at least one piece, even for an empty path. The pieces are views into
// `path`, whose text must outlive them.
std::vector<std::string_view> Levels(std::string_view path) {
    std::vector<std::string_view> levels;
    for (std::size_t begin = 0;;) {
        const std::size_t end = path.find('\\', begin);
        levels.push_back(path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return levels;
        begin = end + 1;
    }
}

// `path` must not be empty, as front() is taken unchecked. A colon counts in the first level only,
// so a value name further down may hold one.
bool Absolute(std::string_view path, std::string_view first) {
    return path.front() == '\\' || path.front() == '/' || first.find(':') != std::string_view::npos ||
           StartsWithIgnoringCase(first, "HKEY_") || EqualsIgnoringCase(first, "HKLM") ||
           EqualsIgnoringCase(first, "SOFTWARE");
}

// The texts in ParseBody spell out 63 and 255, so a changed limit stops the build until they are
// changed too.
static_assert(kMaxNameLength == 63 && kMaxDataLength == 255, "as the reasons below say");

// Only the pointer is kept, so `why` must be a string literal or live as long.
Parsed Refused(const char* why) {
    Parsed parsed;
    parsed.why = why;
    return parsed;
}

// `body` is what follows the prefix: "KEY\NAME=DATA" or "KEY\NAME".
Parsed ParseBody(std::string_view body, Act act, const Rules& rules) {
    if (HasControlCharacter(body))
        return Refused("it holds a control character");
    // Without a callback the code page goes unchecked.
    if (rules.inCodePage != nullptr && !rules.inCodePage(std::string(body)))
        return Refused("it holds a character outside the system's code page");
    if (body.find('"') != std::string_view::npos)
        return Refused("it holds a quotation mark (a backslash before a closing quote keeps the quote)");
    // The first = divides, so DATA may hold more of them: "K\N=a=b" is path "K\N" and data "a=b".
    const std::size_t equals = body.find('=');
    if (act == Act::Set && equals == std::string_view::npos)
        return Refused("it has no =DATA");
    if (act == Act::Unset && equals != std::string_view::npos)
        return Refused("/unset= takes no =DATA");
    // For /unset= there is no =, and substr up to npos takes the whole body.
    const std::string_view path = body.substr(0, equals);
    const std::string_view data = act == Act::Set ? body.substr(equals + 1) : std::string_view();
    // Must come before Absolute, which reads the first character.
    if (path.empty())
        return Refused("it names no key and no value");
    const std::vector<std::string_view> levels = Levels(path);
    if (Absolute(path, levels.front()))
        return Refused("the key is absolute; it is a key below the engine's Settings, such as SYSTEM\\INIT");
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == "." || levels[i] == "..")
            return Refused("the key has a level . or ..");
        if (levels[i].empty())
            return Refused(i + 1 == levels.size() ? "it names no value (it ends in a backslash)"
                                                  : "the key has an empty level");
    }
    // From here on there is a backslash before the name, which the subtraction for `key` relies
    // on.
    if (levels.size() < 2)
        return Refused("it names a value without its key");
    const std::string_view name = levels.back();
    // "SYSTEM\INIT\X" has 13 characters; less 1 for the name and 1 for the backslash, the first 11
    // are the key.
    const std::string_view key = path.substr(0, path.size() - name.size() - 1);
    const std::string* known = nullptr;
    for (const std::string& each : rules.keys) {
        if (EqualsIgnoringCase(each, key))
            known = &each;
    }
    if (known == nullptr)
        return Refused("its key is not one of the engine's settings keys");
    if (Characters(name) > kMaxNameLength)
        return Refused("the value name is longer than 63 characters");
    if (Characters(data) > kMaxDataLength)
        return Refused("the data is longer than 255 characters");
    Parsed parsed;
    parsed.ok = true;
    // The key is copied from the table, not from the argument, while name and data stay as typed.
    parsed.argument = {act, {*known, std::string(name), std::string(data)}};
    return parsed;
}

}  // namespace

bool SameValue(const Setting& a, const Setting& b) {
    return EqualsIgnoringCase(a.key, b.key) && EqualsIgnoringCase(a.name, b.name);
}

bool IsSettingArgument(std::string_view argument) {
    return StartsWithIgnoringCase(argument, kSetPrefix) || StartsWithIgnoringCase(argument, kUnsetPrefix);
}

std::string Shown(std::string_view argument) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (const char c : argument) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            shown += std::string("<0x") + kHex[u >> 4] + kHex[u & 15] + ">";
        else
            shown += c;
    }
    return shown + "\"";
}

Parsed ParseArgument(std::string_view argument, const Rules& rules) {
    // sizeof counts the closing NUL as well, hence the 1 taken off.
    if (StartsWithIgnoringCase(argument, kSetPrefix))
        return ParseBody(argument.substr(sizeof kSetPrefix - 1), Act::Set, rules);
    if (StartsWithIgnoringCase(argument, kUnsetPrefix))
        return ParseBody(argument.substr(sizeof kUnsetPrefix - 1), Act::Unset, rules);
    return Refused("it is neither /set= nor /unset=");
}

Parsed ParseRecordLine(std::string_view line, const Rules& rules) {
    return ParseBody(line, Act::Set, rules);
}

Plan Combine(const std::vector<Setting>& recorded, const std::vector<Argument>& arguments) {
    Plan plan;
    plan.settings = recorded;
    // Takes out the first match only, so `recorded` should name no value twice. It returns at once
    // because erase invalidates `at`.
    auto drop = [](std::vector<Setting>& list, const Setting& setting) {
        for (auto at = list.begin(); at != list.end(); ++at) {
            if (SameValue(*at, setting)) {
                list.erase(at);
                return;
            }
        }
    };
    for (const Argument& argument : arguments) {
        // Dropping from both lists keeps a value from being set and removed at once: /unset=K\N
        // after /set=K\N=1 moves it to `removed`, and a later /set=K\N=2 moves it back, at the end
        // of `settings`. An /unset= is listed even when the value was not recorded.
        drop(plan.settings, argument.setting);
        drop(plan.removed, argument.setting);
        if (argument.act == Act::Set)
            plan.settings.push_back(argument.setting);
        else
            plan.removed.push_back({argument.setting.key, argument.setting.name, ""});
    }
    return plan;
}

std::vector<FileSetting> FileSettings(const std::vector<Setting>& settings) {
    // The settings the engine reads from its configuration file as well.
    static const Setting kInFile[] = {{"DRIVERS\\PARADOX\\INIT", "NET DIR", ""}};
    std::vector<FileSetting> found;
    for (const Setting& setting : settings) {
        for (const Setting& each : kInFile) {
            if (SameValue(setting, each)) {
                FileSetting file;
                // Each level of the key becomes one section: DRIVERS, PARADOX, INIT. The name
                // comes from the table, only the data from the setting.
                for (const std::string_view level : Levels(each.key))
                    file.sections.emplace_back(level);
                file.name = each.name;
                file.data = setting.data;
                found.push_back(std::move(file));
            }
        }
    }
    return found;
}

}  // namespace engine_settings

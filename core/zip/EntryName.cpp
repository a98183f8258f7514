#include "core/zip/EntryName.h"

#include "core/text/CaseFold.h"

namespace zip {
namespace {

// The digits Windows takes after COM and LPT: 1 to 9 and the superscripts
// one, two and three. Those as names hold them here: the code page 1252 bytes
// (U+00B9, U+00B2, U+00B3, Latin-1 code points), or their UTF-8 form, the
// byte behind 0xC2, for a system whose 8-bit code page is UTF-8.
bool IsDeviceDigit(std::string_view digit) {
    constexpr std::string_view kSuperscripts = "\xB9\xB2\xB3";
    if (digit.size() == 1)
        return (digit[0] >= '1' && digit[0] <= '9') || kSuperscripts.find(digit[0]) != std::string_view::npos;
    return digit.size() == 2 && digit[0] == '\xC2' && kSuperscripts.find(digit[1]) != std::string_view::npos;
}

// Windows maps these names to devices in every directory, whatever extension
// follows and with trailing blanks before it.
bool IsReservedDevice(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualsIgnoringCase(base, device))
            return true;
    }
    if (base.size() < 4 || !IsDeviceDigit(base.substr(3)))
        return false;
    return EqualsIgnoringCase(base.substr(0, 3), "COM") || EqualsIgnoringCase(base.substr(0, 3), "LPT");
}

}  // namespace

NameCheck SanitiseEntryName(std::string_view stored, std::string& bare) {
    const std::size_t slash = stored.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
    bare.assign(name.data(), name.size());
    if (name.empty())
        return NameCheck::Empty;
    if (name == "." || name == "..")
        return NameCheck::DotName;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return NameCheck::HasControl;
        if (c == ':')
            return NameCheck::HasColon;
    }
    if (IsReservedDevice(name))
        return NameCheck::ReservedDevice;
    return NameCheck::Ok;
}

NameCheck SanitiseEntryPath(std::string_view stored, std::vector<std::string>& parts) {
    parts.clear();
    std::string bare;
    while (!stored.empty()) {
        const std::size_t slash = stored.find_first_of("/\\");
        const std::string_view part = stored.substr(0, slash);
        stored = slash == std::string_view::npos ? std::string_view() : stored.substr(slash + 1);
        if (part.empty())
            continue;
        const NameCheck check = SanitiseEntryName(part, bare);
        if (check != NameCheck::Ok) {
            parts.clear();
            return check;
        }
        parts.push_back(bare);
    }
    return parts.empty() ? NameCheck::Empty : NameCheck::Ok;
}

const char* NameCheckText(NameCheck check) {
    switch (check) {
        case NameCheck::Ok:
            return "name accepted";
        case NameCheck::Empty:
            return "entry name has no file name";
        case NameCheck::DotName:
            return "entry name is \".\" or \"..\"";
        case NameCheck::HasColon:
            return "entry name contains \":\"";
        case NameCheck::HasControl:
            return "entry name contains a control character";
        case NameCheck::ReservedDevice:
            return "entry name is a reserved device name";
    }
    return "entry name refused";
}

bool IsDirectoryName(std::string_view stored) {
    return !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
}

bool MatchesFileSpec(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point: linear in practice,
    // never exponential on hostile specifications.
    std::size_t n = 0, s = 0;
    std::size_t starSpec = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (s < pattern.size() && (pattern[s] == '?' || FoldCase(pattern[s]) == FoldCase(name[n]))) {
            ++n;
            ++s;
        } else if (s < pattern.size() && pattern[s] == '*') {
            starSpec = s++;
            starName = n;
        } else if (starSpec != std::string_view::npos) {
            s = starSpec + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (s < pattern.size() && pattern[s] == '*')
        ++s;
    return s == pattern.size();
}

}  // namespace zip

// The form in which a path asked for and the path the system reports for an
// open handle are compared: whether a file was reached where it was asked
// for, or through a link somewhere else. Platform-neutral, for 8-bit and wide
// paths alike.
#pragma once

#include <string>
#include <string_view>

// `path` in the plain drive-letter or UNC form: the verbatim prefix the
// system puts before the path of a handle goes ("\\?\C:\x" is "C:\x",
// "\\?\UNC\host\share\x" is "\\host\share\x"), and so do separators at the
// end, except the one of a drive's root ("C:\"). Any other form (a volume
// name, a device path) stays as it is, and so compares equal to no drive path.
template <class Char>
std::basic_string<Char> ComparablePath(std::basic_string_view<Char> path) {
    constexpr Char kVerbatim[] = {'\\', '\\', '?', '\\', 0};
    constexpr Char kVerbatimUnc[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\', 0};
    const auto startsWith = [&](const Char* prefix) {
        const std::basic_string_view<Char> p(prefix);
        if (path.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
            Char c = path[i];
            if (c >= Char('a') && c <= Char('z'))
                c = static_cast<Char>(c - 'a' + 'A');
            if (c != p[i])
                return false;
        }
        return true;
    };
    const auto isLetter = [](Char c) {
        return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
    };
    std::basic_string<Char> result;
    if (startsWith(kVerbatimUnc)) {
        result = std::basic_string<Char>(2, Char('\\'));
        result += path.substr(std::basic_string_view<Char>(kVerbatimUnc).size());
    } else if (startsWith(kVerbatim) && path.size() >= 6 && isLetter(path[4]) && path[5] == Char(':')) {
        result = path.substr(4);
    } else {
        result = path;
    }
    const auto isSeparator = [](Char c) { return c == Char('\\') || c == Char('/'); };
    // "C:\" keeps its backslash: "C:" alone would be the drive's current directory.
    const std::size_t keep = result.size() >= 3 && result[1] == Char(':') && isLetter(result[0]) ? 3 : 1;
    while (result.size() > keep && isSeparator(result.back()))
        result.pop_back();
    return result;
}

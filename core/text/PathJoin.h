// Joining a directory and a name: the one rule every part of both programs
// uses, for 8-bit and for wide paths.
#pragma once

#include <string>

// The directory, a backslash unless it already ends in a separator, and the
// name. A directory that ends in a drive's colon gets the backslash too:
// "C:" + "x" would name x in the drive's current directory, which the process
// does not control. An empty directory yields the bare name; callers that must
// not search for a bare name refuse an empty directory first.
template <class Char>
std::basic_string<Char> JoinPath(const std::basic_string<Char>& directory, const std::basic_string<Char>& name) {
    if (directory.empty())
        return name;
    const Char last = directory.back();
    if (last == Char('\\') || last == Char('/'))
        return directory + name;
    return directory + Char('\\') + name;
}

inline std::string JoinPath(const std::string& directory, const char* name) {
    return JoinPath(directory, std::string(name));
}

inline std::wstring JoinPath(const std::wstring& directory, const wchar_t* name) {
    return JoinPath(directory, std::wstring(name));
}

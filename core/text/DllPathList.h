// The folders a "DLLPATH" value names: the one reading of the value that the
// engine probe searches and the removal removes, so that the two never
// disagree about where the engine lies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether `folder` is fully qualified: a drive letter's colon and a
// separator, or two backslashes (a share or a device path). Anything else
// would be resolved against a current directory, where anybody may have put
// a library.
inline bool IsQualifiedDllFolder(std::string_view folder) {
    if (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/'))
        return true;
    return folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\';
}

// The value split at each ';', in order, each entry as written (blanks
// included); empty entries and those that are not fully qualified are left
// out.
inline std::vector<std::string> DllPathFolders(std::string_view value) {
    std::vector<std::string> folders;
    for (;;) {
        const size_t end = value.find(';');
        const std::string_view entry = value.substr(0, end);
        if (!entry.empty() && IsQualifiedDllFolder(entry))
            folders.emplace_back(entry);
        if (end == std::string_view::npos)
            return folders;
        value.remove_prefix(end + 1);
    }
}

// The deletions scheduled for the next start of Windows, as MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT records them: pairs of names in the session
// manager's PendingFileRenameOperations, an empty target for a deletion.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pending {

// A path as the programs keep it, in the 8-bit code page.
inline std::string InCodePage(const std::wstring& path) {
    const int length =
        WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

// The paths due for deletion, in the order they were scheduled, without the
// "\??\" the system puts before them.
inline std::vector<std::string> Deletions() {
    std::vector<std::string> paths;
    DWORD size = 0;
    const wchar_t key[] = L"System\\CurrentControlSet\\Control\\Session Manager";
    const wchar_t value[] = L"PendingFileRenameOperations";
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return paths;
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return paths;
    std::vector<std::wstring> names;
    for (size_t at = 0; at < data.size();) {
        const size_t end = data.find(L'\0', at);
        names.push_back(data.substr(at, end - at));
        at = end == std::wstring::npos ? data.size() : end + 1;
    }
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        if (names[i].empty() || !names[i + 1].empty())
            continue;
        std::wstring path = names[i];
        if (path.rfind(L"\\??\\", 0) == 0)
            path.erase(0, 4);
        paths.push_back(InCodePage(path));
    }
    return paths;
}

// Forgets every scheduled rename and deletion, so that a test sees only its own.
inline void Clear() {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                       L"PendingFileRenameOperations");
}

// Where `path` stands among the scheduled deletions (letter case aside), or
// -1 when it is not scheduled.
inline int PlaceOf(const std::string& path) {
    const std::vector<std::string> paths = Deletions();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (lstrcmpiA(paths[i].c_str(), path.c_str()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace pending

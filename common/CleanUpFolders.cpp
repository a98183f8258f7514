#include "common/CleanUpFolders.h"

#include <windows.h>

#include <iterator>
#include <vector>

#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"

namespace {

// The names the batch file and the uninstaller have in a clean-up folder.
const wchar_t* const kCleanUpFiles[] = {L"Morrant.exe", L"DelMorrant.bat"};

constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsCleanUpName(const std::wstring& name) {
    constexpr size_t kPrefix = std::size(kCleanUpFolderPrefix) - 1;
    if (name.size() != kPrefix + 8 ||
        CompareStringOrdinal(name.c_str(), static_cast<int>(kPrefix), kCleanUpFolderPrefix, static_cast<int>(kPrefix),
                             TRUE) != CSTR_EQUAL)
        return false;
    for (size_t i = kPrefix; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f')))
            return false;
    }
    return true;
}

// 0 when the entry `name` of `folder` is gone (or was never there). A
// read-only file would refuse the deletion for ever.
DWORD DeleteIn(const HeldEntry& folder, const wchar_t* name) {
    HeldEntry entry;
    DWORD error = OpenEntry(folder, name, FILE_WRITE_ATTRIBUTES, kAnySharing, entry);
    if (error == 0 && entry.canDelete && !entry.IsDirectory())
        error = ClearAttributesThatStopDeletion(entry.handle.Get());
    if (error == 0)
        error = DeleteThroughHandle(entry);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
}

void RemoveCleanUp(const HeldEntry& windows, const std::wstring& name) {
    HeldEntry folder;
    if (OpenEntry(windows, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE, folder) !=
            0 ||
        !folder.IsDirectory() || folder.IsLink())
        return;
    const std::string what =
        "the folder of an earlier clean-up " + run_log::Path(WithoutLongPrefix(PathIn(windows, name)));
    // The uninstaller first: while it runs, its batch file still waits for it.
    for (const wchar_t* file : kCleanUpFiles) {
        if (const DWORD error = DeleteIn(folder, file); error != 0) {
            run_log::Line(what + " stays, " + run_log::Path(std::wstring(file)) +
                          " in it cannot be deleted yet: " + run_log::ErrorText(error));
            return;
        }
    }
    const DWORD error = DeleteThroughHandle(folder);
    folder.handle.Reset();
    if (error == 0)
        run_log::Line("removed " + what);
    else
        run_log::Line(what + " stays: " + run_log::ErrorText(error));
}

}  // namespace

void RemoveEarlierCleanUps(const std::wstring& windowsFolder) {
    if (windowsFolder.empty())
        return;
    // The names by the folder's path: each is then opened relative to the
    // held folder and checked there. Usually there is none, and the folder
    // need not be held at all.
    std::vector<std::wstring> names;
    {
        WIN32_FIND_DATAW entry;
        const std::wstring folder = windowsFolder.back() == L'\\' ? windowsFolder : windowsFolder + L"\\";
        ScopedFind listing(FindFirstFileW((folder + kCleanUpFolderPrefix + L"*").c_str(), &entry));
        if (!listing)
            return;
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && IsCleanUpName(entry.cFileName))
                names.push_back(entry.cFileName);
        } while (FindNextFileW(listing.Get(), &entry));
    }
    HeldEntry windows;
    if (names.empty() || OpenHeld(windowsFolder, FILE_LIST_DIRECTORY | FILE_TRAVERSE, kAnySharing, windows, false) != 0)
        return;
    for (const std::wstring& name : names)
        RemoveCleanUp(windows, name);
}

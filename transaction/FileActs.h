// The file operations of an installation's transaction, each logged: the
// swap does them, the undo and the next run's settling undo or finish them.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Scoped.h"

namespace file_acts {

// The folder `path` lies in, without a trailing backslash.
std::string FolderOf(const std::string& path);

// Deletes the file at `path`, read-only or not, through a handle of its own
// that nobody else may hold: answers false, with the file in place, when a
// program holds it (a sharing violation) or the system refuses the deletion
// (access denied for a library a program has loaded, which Windows still
// lets be renamed). A link is deleted itself, never what it points at.
bool DeleteUnlessHeld(const std::string& path, DWORD& code);

// DeleteUnlessHeld, logged; true when the file is gone or was not there.
bool DeleteIfPresent(const std::string& path, DWORD& code);

// Deletes a file this run's kind made where others may write too (the
// carved parts, the working copy in Temp), read-only or not: only when it is
// a file of ours with one name, no link (a hard link's attributes are those
// of the file it shares). One that is not ours is left alone. Logged; true
// when it is gone, was not there, or is not ours; false, with `code`, when
// ours stays.
bool DeleteOwnFile(const std::string& path, DWORD& code);

// MoveFileEx with `flags`, logged.
bool Rename(const std::string& from, const std::string& to, DWORD flags, DWORD& code);

// Deletes `backup`, the earlier file of `target`; one that a program holds
// goes aside in the target's folder under a name of its own and is deleted
// at the next start of Windows, which sets `restartRequired`. Left in place,
// it would stop the next swap that needs its name.
void DeleteEarlier(const std::string& backup, const std::string& target, bool& restartRequired);

// Calls `each` with the name of every entry of the folder `folder` (with its
// trailing backslash) but "." and "..", and whether it is a folder.
template <typename Each>
void ForEachEntry(const std::string& folder, Each each) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            entries.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const auto& [name, isFolder] : entries)
        each(name, isFolder);
}

// Empties the folder (with its trailing backslash) and removes it: its files
// go, a folder in it goes when it is empty or a link (never what a link
// points at). `held`, the folder's own handle, is closed first. A folder
// that is a link is removed itself. True when it is gone or was not there.
bool RemoveFolder(const std::string& folder, ScopedHandle& held);

// Removes the folder `path` when it is empty; true when it is gone or was not there.
bool RemoveEmptyFolder(const std::string& path, DWORD& code);

}  // namespace file_acts

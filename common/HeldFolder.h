// Deleting and renaming entries of a folder that is held open, through the
// handle of each entry: an entry is opened relative to the folder's handle,
// never through a link (the link itself is opened), and accepted only where
// the system places it, in that folder under that name. A folder that a user
// may write can be emptied and turned into a mount point or link between a
// check and a deletion by path; a deletion through a checked handle cannot be
// sent elsewhere.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/Scoped.h"

// The error an entry is refused with when the system reaches it elsewhere
// than in its folder under its name (through a link Wine follows, a mount
// point made meanwhile).
constexpr DWORD kErrorLeadsElsewhere = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

// A folder or file opened to be deleted through its handle.
struct HeldEntry {
    ScopedHandle handle;
    std::wstring path;  // where the system has it: "\\?\C:\...", no trailing separator
    // The name the system gives the open itself, as the object manager holds
    // it ("\Device\HarddiskVolume2\..." on Windows, "\??\C:\..." under
    // Wine): asked without a volume lookup, and what an entry opened relative
    // to this one must extend by its own name.
    std::wstring systemName;
    DWORD attributes = 0;
    bool canDelete = false;  // opened with DELETE: another program did not hold it without delete sharing

    bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// The sharing an entry held for deletion grants: others may read and write
// it, but nobody can rename, delete or replace it while it is held.
constexpr DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `path` itself (a link as the link), with `access`, sharing `share`,
// and with `deletion` also DELETE, where the system grants it: another
// program that holds the entry without delete sharing leaves `access` alone
// (the entry can then be walked but not removed). 0 or the system's error.
DWORD OpenHeld(const std::wstring& path, DWORD access, DWORD share, HeldEntry& entry, bool deletion = true);

// The name the object manager holds for the open in `handle`: the device's
// name and the path on it ("\Device\HarddiskVolume2\..." on Windows,
// "\??\C:\..." under Wine), asked of the open itself without a volume or
// mount-point lookup, at any length. Empty when it cannot tell.
std::wstring SystemNameOf(HANDLE handle);

// One entry of a folder's listing.
struct ListedEntry {
    std::wstring name;
    std::wstring shortName;  // the 8.3 alias, if the volume keeps one
    DWORD attributes = 0;
};

// Every entry of the held folder but "." and "..", read through its handle,
// never by its path (which may name another folder by then). 0 or the
// system's error.
DWORD ListEntries(const HeldEntry& folder, std::vector<ListedEntry>& entries);

// A path the system answered, as people write it: "\\?\C:\..." as "C:\...",
// "\\?\UNC\server\..." as "\\server\...".
std::wstring WithoutLongPrefix(const std::wstring& path);

// The path of the entry `name` of the held folder `folder`.
std::wstring PathIn(const HeldEntry& folder, const std::wstring& name);

// Opens the entry `name` of the held folder `folder` relative to its handle,
// as OpenHeld does, and accepts it only when the system places it at
// PathIn(folder, name) (kErrorLeadsElsewhere otherwise). `name` must
// be a plain name of one level. `describe` false leaves `attributes` unread
// (0) until Describe asks them: a deletion needs them only when it fails.
DWORD OpenEntry(const HeldEntry& folder,
                const std::wstring& name,
                DWORD access,
                DWORD share,
                HeldEntry& entry,
                bool describe = true);

// Reads the held entry's attributes from its handle. 0 or the system's error.
DWORD Describe(HeldEntry& entry);

// Deletes the entry through its handle: it goes when the handle is closed
// (at once on systems that remove the name at once). A directory must be
// empty. 0 or the system's error: ERROR_ACCESS_DENIED for a read-only file
// and for a loaded image, ERROR_DIR_NOT_EMPTY, ERROR_SHARING_VIOLATION when
// the handle lacks DELETE.
DWORD DeleteThroughHandle(HeldEntry& entry);

// The attributes that stop a deletion: a read-only file refuses it, and the
// command interpreter's "del" passes over hidden and system files.
constexpr DWORD kAttributesThatStopDeletion = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Clears those attributes of the file open as `file` (with
// FILE_WRITE_ATTRIBUTES and FILE_READ_ATTRIBUTES), keeping its others.
// 0 or the system's error.
DWORD ClearAttributesThatStopDeletion(HANDLE file);

// Renames the entry within its held folder `folder` to a unique name
// "old<hex>.tmp" of that folder, through its handle, and sets `aside` to the
// new name. Windows renames a loaded library that it refuses to delete.
// 0 or the system's error.
DWORD RenameAside(HeldEntry& entry, const HeldEntry& folder, std::wstring& aside);

// Renames the entry within its held folder back to `name`.
DWORD RenameWithin(HeldEntry& entry, const HeldEntry& folder, const std::wstring& name, bool replace);

// Where tests make the system answer as Windows does and Wine does not: the
// deletion of the entry whose final path is `path` fails with `error` while
// renaming it works: ERROR_ACCESS_DENIED is what Windows answers for a
// library a program has loaded, which Wine deletes. Nothing sets it in the
// programs.
void RefuseDeletionForTest(const std::wstring& path, DWORD error);
void ClearRefusalsForTest();

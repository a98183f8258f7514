// Opening a file for writing in a place that others can write too: the log a
// caller names, the Windows folder's Temp, an install folder that was there
// before. A run with administrator rights must never write through a link
// that someone without them planted there: a hard link, a junction or
// symbolic link to a file of the system would have it write into that file.
// So the file's own name is opened, never what a link there points to, and
// the file is refused
//   - when its name is a reparse point (junction, symbolic link, mount point),
//   - when it has more than one name (a hard link),
//   - when the system reaches it under another path than the one asked for (a
//     linked folder on the way, or a link the file system reports only so),
//   - in a run with administrator rights, when it existed before and belongs
//     to neither the Administrators, nor SYSTEM, nor TrustedInstaller, nor
//     the account the run runs as,
//   - in a run with administrator rights, when the folder that holds it
//     belongs to another account, who could change what it holds at any time.
// The folder that holds the file is opened the same way first and held while
// the file is opened, so that it cannot be swapped for a link meanwhile. A
// file made new and then refused is deleted again through its own handle.
#pragma once

#include <windows.h>

#include <string>

#include "common/Scoped.h"

namespace safe_write {

enum class Refusal {
    None,
    ReparsePoint,
    SeveralLinks,
    OtherPlace,
    ForeignOwner,
    ForeignFolder,
};

// Why a file was refused, in words for the log; empty for None.
const char* Describe(Refusal refusal);

enum class Disposition {
    CreateNew,     // only where no file of that name is yet
    OpenOrCreate,  // an existing file is kept as it is (to append to)
    Replace,       // an existing file is emptied, once it passed the checks
    OpenExisting,
};

struct Opened {
    ScopedHandle handle;              // open and accepted
    DWORD error = ERROR_SUCCESS;      // otherwise the system's code; ERROR_ACCESS_DENIED for a refusal
    Refusal refusal = Refusal::None;  // why it was refused
    explicit operator bool() const { return handle.IsValid(); }
};

// Opens the file at `path` with `access` (which need not ask for the rights
// the checks use) and `share`.
Opened OpenFile(const std::wstring& path, DWORD access, DWORD share, Disposition disposition);

// Opens the existing directory at `path` for the checks above (the number of
// names aside: directories have one); while the handle lives, the directory
// cannot be renamed or removed, so nobody swaps it for a link. A file at
// `path` is no directory: ERROR_DIRECTORY.
Opened OpenDirectory(const std::wstring& path);

// For tests: called with the path of every file made new, right after it is
// made and before it is checked, to do what a racer could do in that moment.
using MomentBetween = void (*)(const std::wstring& path);
void SetMomentBetweenForTests(MomentBetween call);

}  // namespace safe_write

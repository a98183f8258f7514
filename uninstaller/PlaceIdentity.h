// What a path names, asked of the system: a handle on the place itself, the
// path the system holds for it, its identity with that of every folder it
// lies in, and the kind of volume it lies on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "FileSystem.h"
#include "RemovalRules.h"
#include "Scoped.h"

// A directory (or file) opened to ask what it is. `followLinks` false opens a
// link itself. Without FILE_SHARE_DELETE nobody can rename or remove it while
// the handle is held.
ScopedHandle OpenPlace(const std::wstring& path, bool followLinks, DWORD access = FILE_READ_ATTRIBUTES);

enum class Lookup { Found, Absent, Unresolved };

// The identity of `path` (links followed) and of every folder it lies in,
// both by its name and by its final path: an alias or a link on the way shows
// in the one, the folders really above it in the other. `chain[0]` is the
// place itself. Only a plain full path is looked up.
Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath);

// Whether `path` names the same file or folder as `other`, by identity; false
// when either cannot be found.
bool IsSamePlace(const std::wstring& path, const std::wstring& other);

// Whether the file or folder `path` lies, by identity, somewhere inside the
// folder `folder`.
bool LiesInside(const std::wstring& path, const std::wstring& folder);

// Where a path leads: the kinds of volume that a removal must not touch.
enum class VolumeKind { Local, Network, Removable };
// Judged by the path as written (a share, or a drive the system reports as
// remote, removable or an optical drive) and, when it exists, by the final
// path it leads to (a link to a share).
VolumeKind VolumeKindOf(const std::wstring& path);

// A folder the system reports, as the given function does (GetWindowsDirectoryW,
// GetSystemDirectoryW, ...); empty when it cannot tell.
std::wstring SystemPath(UINT(WINAPI* get)(LPWSTR, UINT));

// `path` without trailing separators, unless that would leave a drive ("C:").
std::wstring WithoutTrailingSeparators(std::wstring path);

// The recursive directory removal: a walk that never leaves the tree it is
// given, quietly as the engine's folder was always emptied, or reporting what
// stays.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/removal/Leftovers.h"
#include "core/removal/RemovalRules.h"

class Deletions;

// Deletes the files in `directory` whose names match `mask`, with `recurse`
// the same in every subdirectory that is neither hidden nor system, and
// finally removes `directory` if it has become empty. Whatever cannot be
// deleted stays, and so do the directories that hold it. A reparse point
// (junction, symbolic link, mount point), also `directory` itself, is removed
// as a link and never entered. Every entry is opened relative to the handle
// of the folder it was listed in, without following a link, accepted only
// where the system places it in that folder under that name, and deleted
// through that handle; a folder is held while it is walked, so that nobody
// can rename it or swap it for a link meanwhile. Names are listed in wide characters, and a listed name that
// would lead out of its directory is passed over. The walk keeps its own
// stack: any depth is removed. An empty path deletes nothing. Reports nothing.
void DeleteDirectoryTree(const std::string& directory, const std::string& mask, bool recurse);

// How RemoveTree goes about a directory.
struct TreeRemoval {
    std::wstring mask = L"*";
    bool recurse = true;
    // Which of the listed file names to delete; empty: every one. A file not
    // chosen is kept, and so is, without `recurse`, every subdirectory.
    std::function<bool(const std::wstring& name)> chooses;
    // Where what stays is logged, scheduled and counted; none: nothing is
    // reported, and nothing is scheduled.
    Deletions* deletions = nullptr;
    // The identity the directory had when it was checked: a directory that
    // is another one by the time it is opened is refused.
    std::optional<removal::PlaceId> checked;
};

// The walk of DeleteDirectoryTree on an existing directory that is no link,
// as `how` says. Returns what became of the directory itself.
removal::Fate RemoveTree(const std::wstring& directory, const TreeRemoval& how);

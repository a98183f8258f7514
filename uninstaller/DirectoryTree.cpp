#include "uninstaller/DirectoryTree.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "common/CodePage.h"
#include "common/HeldFolder.h"
#include "common/Scoped.h"
#include "uninstaller/Deletions.h"
#include "uninstaller/PlaceIdentity.h"

namespace {

using removal::Fate;

// A folder is listed and walked through this access; DELETE is added where
// the system grants it, so that the folder goes through the same handle.
constexpr DWORD kWalkAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// One directory of the walk: held open without delete sharing while it is
// walked, so that it cannot be renamed or swapped for a link meanwhile, and
// listed through that handle.
struct Level {
    HeldEntry folder;
    std::vector<ListedEntry> subdirectories;  // listed once the files are done
    size_t next = 0;                          // the next of them to look at
    bool listed = false;                      // the listing of subdirectories has been read
    removal::Inside inside;                   // what stayed in it
};

// Asked as the check was: the volume's serial number as the run knows it.
bool IsIdentity(HANDLE handle, const removal::PlaceId& place) {
    removal::PlaceId id;
    return Identities().IdentityOf(handle, id) && id == place;
}

// Deletes the level's chosen files that match the mask. The names are listed
// first, so that a file renamed aside is not come upon again.
void DeleteFiles(Level& level, const TreeRemoval& how, Deletions& deletions) {
    std::vector<ListedEntry> files;
    if (ListEntries(level.folder, files) != 0)
        return;
    for (const ListedEntry& file : files) {
        if (!removal::ListingYields(file.attributes, removal::kFileListing) || !removal::MayFollowName(file.name) ||
            !(removal::MatchesMask(file.name, how.mask) ||
              (!file.shortName.empty() && removal::MatchesMask(file.shortName, how.mask))))
            continue;
        if (how.chooses && !how.chooses(file.name))
            level.inside.Add(deletions.Keep(PathIn(level.folder, file.name), "not the engine's"));
        else
            level.inside.Add(deletions.DeleteEntry(level.folder, file.name));
    }
}

// Holds `level.folder`, just opened, as a directory to walk, if it is one and
// no link, and deletes its files. False, with the system's error, otherwise.
bool Enter(Level& level, const TreeRemoval& how, Deletions& deletions, std::vector<Level>& stack, DWORD& error) {
    if (!level.folder.IsDirectory() || level.folder.IsLink()) {
        error = ERROR_DIRECTORY;
        return false;
    }
    DeleteFiles(level, how, deletions);
    stack.push_back(std::move(level));
    return true;
}

// The next directory entry of the level's listing of subdirectories, if any:
// with `all`, also those that listing leaves out (hidden and system ones),
// so that a report can name them.
bool NextSubdirectory(Level& level, ListedEntry& entry, bool all) {
    if (!level.listed) {
        level.listed = true;
        if (ListEntries(level.folder, level.subdirectories) != 0)
            level.subdirectories.clear();
    }
    while (level.next < level.subdirectories.size()) {
        entry = level.subdirectories[level.next++];
        if (!removal::MayFollowName(entry.name))
            continue;
        if (removal::ListingYields(entry.attributes, removal::kDirectoryListing) ||
            (all && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
            return true;
    }
    return false;
}

// A subdirectory the listing yielded: a link goes as itself, any other is
// entered; what becomes of it is added to its parent's tally.
void Descend(const std::wstring& name, const TreeRemoval& how, Deletions& deletions, std::vector<Level>& stack) {
    Level level;
    Level& parent = stack.back();
    const std::wstring path = PathIn(parent.folder, name);
    DWORD error = OpenEntry(parent.folder, name, kWalkAccess, kHoldSharing, level.folder);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return;
    if (error == kErrorLeadsElsewhere) {
        parent.inside.Add(deletions.Fail(path, "link cannot be removed, it leads elsewhere", error));
        return;
    }
    if (error != 0) {
        parent.inside.Add(deletions.Fail(path, "cannot be entered", error));
        return;
    }
    if (level.folder.IsLink()) {
        error = DeleteThroughHandle(level.folder);
        parent.inside.Add(error == 0 ? Fate::Gone : deletions.Fail(path, "link cannot be removed", error));
        return;
    }
    if (!level.folder.IsDirectory())
        return;  // a file the file pass could not delete: its fate is known already
    if (!Enter(level, how, deletions, stack, error))
        parent.inside.Add(deletions.Fail(path, "cannot be entered", error));
}

}  // namespace

Fate RemoveTree(const std::wstring& directory, const TreeRemoval& how) {
    Deletions quiet(false);
    Deletions& deletions = how.deletions != nullptr ? *how.deletions : quiet;
    const bool reporting = how.deletions != nullptr;
    std::vector<Level> stack;
    {
        Level top;
        DWORD error = OpenHeld(directory, kWalkAccess, kHoldSharing, top.folder);
        if (error == 0 && how.checked && !IsIdentity(top.folder.handle.Get(), *how.checked))
            return deletions.Fail(directory, "is no longer the folder that was checked, not entered");
        if (error != 0 || !Enter(top, how, deletions, stack, error))
            return deletions.Fail(directory, "cannot be entered", error);
    }
    Fate fate = Fate::Gone;
    // Depth first, each subdirectory emptied and removed before the next, the
    // directory itself last; the stack holds one listing per level.
    while (!stack.empty()) {
        ListedEntry entry;
        if ((how.recurse || reporting) && NextSubdirectory(stack.back(), entry, reporting)) {
            Level& level = stack.back();
            const std::wstring path = PathIn(level.folder, entry.name);
            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                // A file the file pass could not delete, or a file link: its
                // fate is known already.
            } else if (!removal::ListingYields(entry.attributes, removal::kDirectoryListing)) {
                level.inside.Add(deletions.Keep(path, "a hidden or system folder, never entered"));
            } else if (!how.recurse) {
                level.inside.Add(deletions.Keep(path, "a folder, not the engine's"));
            } else {
                Descend(entry.name, how, deletions, stack);
            }
            continue;
        }
        Level& level = stack.back();
        fate = deletions.RemoveFolder(level.folder, level.inside);
        stack.pop_back();
        if (!stack.empty())
            stack.back().inside.Add(fate);
    }
    return fate;
}

void DeleteDirectoryTree(const std::string& directory, const std::string& mask, bool recurse) {
    // An empty path would stand for the current directory.
    if (directory.empty())
        return;
    // The directory given may itself be a link: then only the link goes.
    const std::wstring own = WithoutTrailingSeparators(code_page::ToWide(directory, CP_ACP));
    const DWORD attributes = GetFileAttributesW(own.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && removal::StepFor(attributes) == removal::DirectoryStep::RemoveLink) {
        Deletions(false).RemoveLink(own);
        return;
    }
    TreeRemoval how;
    how.mask = code_page::ToWide(mask, CP_ACP);
    how.recurse = recurse;
    RemoveTree(own, how);
}

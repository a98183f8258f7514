#include "DirectoryTree.h"

#include <windows.h>

#include <vector>

#include "CodePage.h"
#include "Deletions.h"
#include "PlaceIdentity.h"
#include "RemovalRules.h"
#include "Scoped.h"

namespace {

using removal::Fate;

// One directory of the walk: held open while it is listed, so that it cannot
// be swapped for a link meanwhile, and listed by the path the system holds for
// that handle.
struct Level {
    ScopedHandle directory;
    std::wstring path;  // final path, no trailing separator
    ScopedFind subdirectories;
    bool listed = false;     // the listing of subdirectories has begun
    removal::Inside inside;  // what stayed in it
};

// What a quiet walk does and what a reporting one adds.
class Walk {
  public:
    explicit Walk(const TreeRemoval& how) : how_(how) {}

    Fate DeleteFile(const std::wstring& path) {
        if (how_.deletions != nullptr)
            return how_.deletions->DeleteFile(path);
        return DeleteFileW(path.c_str()) ? Fate::Gone : Fate::Failed;
    }
    // A reparse point goes as a link: a directory link with RemoveDirectoryW,
    // a file link with DeleteFileW. What it points at is never touched.
    Fate RemoveLink(const std::wstring& path, DWORD attributes) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return DeleteFile(path);
        if (how_.deletions != nullptr)
            return how_.deletions->RemoveLink(path);
        return RemoveDirectoryW(path.c_str()) ? Fate::Gone : Fate::Failed;
    }
    Fate Keep(const std::wstring& path, const char* why) {
        return how_.deletions != nullptr ? how_.deletions->Keep(path, why) : Fate::Kept;
    }
    Fate NotEntered(const std::wstring& path, DWORD error) {
        return how_.deletions != nullptr ? how_.deletions->Fail(path, "cannot be entered", error) : Fate::Failed;
    }
    Fate FolderStays(const std::wstring& path, const removal::Inside& inside, DWORD error) {
        return how_.deletions != nullptr ? how_.deletions->FolderStays(path, inside, error) : Fate::Failed;
    }
    bool Chooses(const std::wstring& name) const { return !how_.chooses || how_.chooses(name); }
    const TreeRemoval& How() const { return how_; }

  private:
    const TreeRemoval& how_;
};

// Opens `path` as a directory to walk, if it is one and no link at this
// moment, and deletes its chosen files that match the mask. `inTree` is set
// for a subdirectory found by the walk: `path` is then its parent's final path
// and the listed name. False, with the system's error, when it cannot be
// entered.
bool Enter(const std::wstring& path, bool inTree, Walk& walk, std::vector<Level>& stack, DWORD& error) {
    Level level;
    level.directory = OpenPlace(path, false, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information;
    if (!level.directory || !GetFileInformationByHandle(level.directory.Get(), &information)) {
        error = GetLastError();
        return false;
    }
    error = ERROR_DIRECTORY;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        removal::StepFor(information.dwFileAttributes) == removal::DirectoryStep::RemoveLink)
        return false;
    // The path the system holds for the handle. A subdirectory whose final
    // path is not the one it was entered by was reached through a link: Wine
    // follows a directory link even when asked not to, and reports the
    // target's attributes, so this check catches what the attributes miss
    // there. Where the system cannot tell (Wine answers no final path longer
    // than MAX_PATH), the path just opened names the held directory.
    level.path = FinalPathOf(level.directory.Get());
    if (level.path.empty())
        level.path = path;
    else if (inTree && CompareStringOrdinal(level.path.c_str(), static_cast<int>(level.path.size()), path.c_str(),
                                            static_cast<int>(path.size()), TRUE) != CSTR_EQUAL)
        return false;

    WIN32_FIND_DATAW entry;
    ScopedFind files(FindFirstFileW((level.path + L"\\" + walk.How().mask).c_str(), &entry));
    if (files) {
        do {
            if (!removal::ListingYields(entry.dwFileAttributes, removal::kFileListing) ||
                !removal::MayFollowName(entry.cFileName))
                continue;
            const std::wstring file = level.path + L"\\" + entry.cFileName;
            if (!walk.Chooses(entry.cFileName))
                level.inside.Add(walk.Keep(file, "not the engine's"));
            else if (removal::StepFor(entry.dwFileAttributes) == removal::DirectoryStep::RemoveLink)
                level.inside.Add(walk.RemoveLink(file, entry.dwFileAttributes));
            else
                level.inside.Add(walk.DeleteFile(file));
        } while (FindNextFileW(files.Get(), &entry));
    }
    stack.push_back(std::move(level));
    return true;
}

// The next directory entry of the level's listing of subdirectories, if any:
// with `all`, also those that listing leaves out (hidden and system ones),
// so that a report can name them.
bool NextSubdirectory(Level& level, WIN32_FIND_DATAW& entry, bool all) {
    for (;;) {
        if (!level.listed) {
            level.listed = true;
            level.subdirectories.Reset(FindFirstFileW((level.path + L"\\*").c_str(), &entry));
            if (!level.subdirectories)
                return false;
        } else if (!level.subdirectories || !FindNextFileW(level.subdirectories.Get(), &entry)) {
            return false;
        }
        if (!removal::MayFollowName(entry.cFileName))
            continue;
        if (removal::ListingYields(entry.dwFileAttributes, removal::kDirectoryListing) ||
            (all && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
            return true;
    }
}

}  // namespace

Fate RemoveTree(const std::wstring& directory, const TreeRemoval& how) {
    Walk walk(how);
    std::vector<Level> stack;
    DWORD error = 0;
    if (!Enter(directory, false, walk, stack, error))
        return walk.NotEntered(directory, error);
    const bool reporting = how.deletions != nullptr;
    Fate fate = Fate::Gone;
    // Depth first, each subdirectory emptied and removed before the next, the
    // directory itself last; the stack holds one listing per level.
    while (!stack.empty()) {
        WIN32_FIND_DATAW entry;
        if ((how.recurse || reporting) && NextSubdirectory(stack.back(), entry, reporting)) {
            Level& level = stack.back();
            const std::wstring path = level.path + L"\\" + entry.cFileName;
            const bool isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (!isDirectory) {
                // A file the file pass could not delete, or a file link: its
                // fate is known already.
            } else if (!removal::ListingYields(entry.dwFileAttributes, removal::kDirectoryListing)) {
                level.inside.Add(walk.Keep(path, "a hidden or system folder, never entered"));
            } else if (!how.recurse) {
                level.inside.Add(walk.Keep(path, "a folder, not the engine's"));
            } else if (removal::StepFor(entry.dwFileAttributes) == removal::DirectoryStep::RemoveLink) {
                level.inside.Add(walk.RemoveLink(path, entry.dwFileAttributes));
            } else if (!Enter(path, true, walk, stack, error)) {
                stack.back().inside.Add(walk.NotEntered(path, error));
            }
            continue;
        }
        const std::wstring path = stack.back().path;
        const removal::Inside inside = stack.back().inside;
        stack.pop_back();  // the handle must go before the directory can
        fate = RemoveDirectoryW(path.c_str()) ? Fate::Gone : walk.FolderStays(path, inside, GetLastError());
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
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveDirectoryW(own.c_str());
        else
            DeleteFileW(own.c_str());
        return;
    }
    TreeRemoval how;
    how.mask = code_page::ToWide(mask, CP_ACP);
    how.recurse = recurse;
    RemoveTree(own, how);
}

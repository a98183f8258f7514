#include "uninstaller/Deletions.h"

#include "common/RunLog.h"

namespace {

// Access for a file that is only to be deleted; sharing that lets the open
// succeed beside a program that holds the file with delete sharing, as the
// loader holds a library.
constexpr DWORD kFileShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

removal::Fate Deletions::DeleteEntry(const HeldEntry& folder, const std::wstring& name, const std::string& what) {
    const std::wstring path = PathIn(folder, name);
    HeldEntry entry;
    DWORD error = OpenEntry(folder, name, 0, kFileShare, entry, false);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        if (reporting_ && !what.empty())
            run_log::Line("delete " + what + " " + run_log::Path(WithoutLongPrefix(path)) + ": not there");
        return Note(removal::Fate::Gone);
    }
    if (error == kErrorLeadsElsewhere)
        return Fail(path, "leads elsewhere (a link the system follows), not deleted", error);
    if (error != 0)
        return Fail(path, "cannot be opened for deletion", error);
    error = DeleteThroughHandle(entry);
    if (error == 0) {
        entry.handle.Reset();
        // Where the system keeps a deleted name until the last handle closes
        // (Wine; Windows before version 10), a program that holds the file
        // with delete sharing keeps it there: it goes when that program lets
        // go of it, but its folder cannot go before.
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (reporting_)
                run_log::Line(run_log::Path(WithoutLongPrefix(path)) +
                              " deleted, it goes when the program that holds it lets go of it");
            return Note(reporting_ ? removal::Fate::Scheduled : removal::Fate::Failed);
        }
        if (reporting_ && !what.empty())
            run_log::Line("delete " + what + " " + run_log::Path(WithoutLongPrefix(path)) + ": ok");
        return Note(removal::Fate::Gone);
    }
    // What the entry is matters only now that it stays.
    if (Describe(entry) != 0)
        return Fail(path, "cannot be deleted", error);
    if (entry.IsLink())
        return Fail(path, "link cannot be removed", error);
    const bool readOnly = (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    switch (removal::ClassifyDeleteFailure(error, readOnly, entry.canDelete)) {
        case removal::DeleteFailure::Gone:
            return Note(removal::Fate::Gone);
        case removal::DeleteFailure::InUse:
            if (!entry.IsDirectory())
                return PutAside(entry, folder, name, error);
            break;
        case removal::DeleteFailure::Lasting:
            break;
    }
    return Fail(path, readOnly ? "read-only" : "cannot be deleted", error);
}

removal::Fate Deletions::PutAside(HeldEntry& entry, const HeldEntry& folder, const std::wstring& name, DWORD error) {
    const std::wstring path = PathIn(folder, name);
    const std::string because = "in use (" + run_log::ErrorText(error) + ")";
    if (!reporting_)
        return Fail(path, because);
    // Scheduled under its own name, the deletion at the next start would take
    // the file a new installation puts there before the restart.
    // Renaming takes a handle with DELETE, which a program that holds the file
    // without delete sharing denies (Wine renames through any handle).
    if (!entry.canDelete)
        return Fail(path, because + ", and it cannot be renamed aside", ERROR_SHARING_VIOLATION);
    std::wstring aside;
    if (const DWORD renamed = RenameAside(entry, folder, aside); renamed != 0)
        return Fail(path, because + ", and it cannot be renamed aside", renamed);
    const std::wstring asidePath = PathIn(folder, aside);
    if (MoveFileExW(asidePath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run_log::Line(run_log::Path(WithoutLongPrefix(path)) + " " + because + ": renamed aside as " +
                      run_log::Path(WithoutLongPrefix(asidePath)) + ", deleted at the next start of Windows");
        return Note(removal::Fate::Scheduled);
    }
    const DWORD scheduling = GetLastError();
    // Nothing would ever delete the aside name: the file takes its own back.
    const DWORD back = RenameWithin(entry, folder, name, false);
    return Fail(back == 0 ? path : asidePath,
                because + ", and its deletion at the next start cannot be scheduled" +
                    (back == 0 ? std::string() : ", nor can it take its name back"),
                scheduling);
}

removal::Fate Deletions::DeleteFile(const std::wstring& path, const std::string& what) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 >= path.size())
        return Fail(path, "not a file's full path");
    HeldEntry folder;
    // The folder only as the root its entry is opened from: no right to
    // change it is needed, and programs that hold it block nothing.
    const DWORD error = OpenHeld(path.substr(0, separator + 1), FILE_TRAVERSE, kFileShare, folder, false);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        if (reporting_ && !what.empty())
            run_log::Line("delete " + what + " " + run_log::Path(path) + ": not there");
        return Note(removal::Fate::Gone);
    }
    if (error != 0)
        return Fail(path, "its folder cannot be opened", error);
    return DeleteEntry(folder, path.substr(separator + 1), what);
}

removal::Fate Deletions::RemoveLink(const std::wstring& path) {
    // Opened in its folder: Wine follows a link even when asked for the link
    // itself, and the handle would then be the folder it leads to, which the
    // check of the entry's place refuses.
    const size_t separator = path.find_last_of(L"\\/");
    HeldEntry folder;
    HeldEntry link;
    DWORD error = separator == std::wstring::npos || separator + 1 >= path.size()
                      ? ERROR_INVALID_NAME
                      : OpenHeld(path.substr(0, separator + 1), FILE_TRAVERSE, kFileShare, folder, false);
    if (error == 0)
        error = OpenEntry(folder, path.substr(separator + 1), 0, kFileShare, link);
    if (error == 0)
        error = link.IsLink() ? DeleteThroughHandle(link) : ERROR_NOT_A_REPARSE_POINT;
    if (error == 0)
        return Note(removal::Fate::Gone);
    return Fail(path, "link cannot be removed", error);
}

removal::Fate Deletions::RemoveFolder(HeldEntry& folder, const removal::Inside& inside) {
    const std::wstring path = folder.path;
    DWORD error = DeleteThroughHandle(folder);
    folder.handle.Reset();
    // A directory that another handle holds with delete sharing goes when
    // that handle closes; one that is still there now has not gone.
    if (error == 0 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        error = ERROR_DIR_NOT_EMPTY;
    if (error == 0)
        return Note(removal::Fate::Gone);
    if (!reporting_)
        return Note(removal::Fate::Failed);
    // Not empty although everything in it went: a file in it is deleted but
    // another program still holds it with delete sharing (Windows before
    // version 10 keeps its name until then); after the restart it is empty.
    const bool held =
        error == ERROR_SHARING_VIOLATION || (error == ERROR_DIR_NOT_EMPTY && !inside.failed && !inside.kept);
    switch (removal::FolderFate(inside, held)) {
        case removal::Fate::Scheduled:
            return Schedule(path, inside.scheduled ? "holds what goes at the next start"
                                                   : "in use (" + run_log::ErrorText(error) + ")");
        case removal::Fate::Kept:
            return Keep(path, "holds what is not the engine's");
        default:
            return Fail(path, inside.failed ? "holds what could not be deleted" : "cannot be removed", error);
    }
}

removal::Fate Deletions::Keep(const std::wstring& path, const std::string& why) {
    if (reporting_)
        run_log::Line(run_log::Path(WithoutLongPrefix(path)) + " kept: " + why);
    return Note(removal::Fate::Kept);
}

removal::Fate Deletions::Fail(const std::wstring& path, const std::string& why, DWORD error) {
    if (reporting_)
        run_log::Line(run_log::Path(WithoutLongPrefix(path)) + " stays: " + why +
                      (error != 0 ? ", " + run_log::ErrorText(error) : std::string()));
    return Note(removal::Fate::Failed);
}

removal::Fate Deletions::Schedule(const std::wstring& path, const std::string& because) {
    // Windows works through the scheduled deletions in the order they were
    // made: a folder's files go before the folder, and a folder that is not
    // empty then (a new installation filled it) stays.
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run_log::Line(run_log::Path(WithoutLongPrefix(path)) + " " + because +
                      ": deleted at the next start of Windows");
        return Note(removal::Fate::Scheduled);
    }
    const DWORD error = GetLastError();
    return Fail(path, because + ", and its deletion at the next start cannot be scheduled", error);
}

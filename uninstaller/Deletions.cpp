/*
 * Deletes files and directory links, settles the fate of folders that would not go, and logs what
 * stays. Each public operation ends in Note, directly or through Keep, Fail or Schedule, so it
 * adds exactly one fate to the tally and returns that same fate. A folder comes after its
 * contents, because its fate is built from theirs.
 */
#include "Deletions.h"

#include "RunLog.h"
#include "Scoped.h"

namespace {

std::string ErrorText(DWORD error) {
    return "error " + std::to_string(error) + ": " + run_log::SystemErrorText(error);
}

// Whether the file opens for deletion, every kind of sharing granted: then
// its rights and attributes allow the deletion, and only its use prevents it.
bool OpensForDeletion(const std::wstring& path) {
    // The backup flag lets a directory open too; the reparse flag opens a link rather than its
    // target.
    const ScopedHandle file(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.IsValid();
}

}  // namespace

removal::Fate Deletions::DeleteFile(const std::wstring& path, const std::string& what) {
    if (DeleteFileW(path.c_str())) {
        if (!what.empty())
            run_log::Line("delete " + what + " " + run_log::Path(path) + ": ok");
        return Note(removal::Fate::Gone);
    }
    // Read first, because the attribute query below can overwrite the last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The && keeps the probe to access-denied failures: a sharing violation (32) passes false
    // without opening the file.
    switch (removal::ClassifyDeleteFailure(error, readOnly, error == ERROR_ACCESS_DENIED && OpensForDeletion(path))) {
        case removal::DeleteFailure::Gone:
            if (!what.empty())
                run_log::Line("delete " + what + " " + run_log::Path(path) + ": not there");
            return Note(removal::Fate::Gone);
        case removal::DeleteFailure::InUse:
            return Schedule(path, "in use (" + ErrorText(error) + ")");
        case removal::DeleteFailure::Lasting:
            break;
    }
    return Fail(path, readOnly ? "read-only" : "cannot be deleted", error);
}

removal::Fate Deletions::RemoveLink(const std::wstring& path) {
    // Any failure here is final: a link is not scheduled for the next start.
    if (RemoveDirectoryW(path.c_str()))
        return Note(removal::Fate::Gone);
    const DWORD error = GetLastError();
    return Fail(path, "link cannot be removed", error);
}

removal::Fate Deletions::FolderStays(const std::wstring& path, const removal::Inside& inside, DWORD error) {
    // Only a sharing violation counts as the folder itself being in use; with "not empty" (145)
    // the flag is false and `inside` has to decide.
    switch (removal::FolderFate(inside, error == ERROR_SHARING_VIOLATION)) {
        case removal::Fate::Scheduled:
            return Schedule(path, inside.scheduled ? "holds what goes at the next start"
                                                   : "in use (" + ErrorText(error) + ")");
        case removal::Fate::Kept:
            return Keep(path, "holds what is not the engine's");
        default:
            return Fail(path, inside.failed ? "holds what could not be deleted" : "cannot be removed", error);
    }
}

removal::Fate Deletions::Keep(const std::wstring& path, const std::string& why) {
    run_log::Line(run_log::Path(path) + " kept: " + why);
    return Note(removal::Fate::Kept);
}

removal::Fate Deletions::Fail(const std::wstring& path, const std::string& why, DWORD error) {
    // Zero means there is no system error to report, so its text is left out.
    run_log::Line(run_log::Path(path) + " stays: " + why + (error != 0 ? ", " + ErrorText(error) : std::string()));
    return Note(removal::Fate::Failed);
}

removal::Fate Deletions::Schedule(const std::wstring& path, const std::string& because) {
    // Windows works through the scheduled deletions in the order they were
    // made: a folder's files go before the folder.
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run_log::Line(run_log::Path(path) + " " + because + ": deleted at the next start of Windows");
        return Note(removal::Fate::Scheduled);
    }
    const DWORD error = GetLastError();
    // A refused schedule becomes Failed, noted once, by Fail. The code logged last is
    // MoveFileExW's; an in-use error is already spelled out in `because`.
    return Fail(path, because + ", and its deletion at the next start cannot be scheduled", error);
}

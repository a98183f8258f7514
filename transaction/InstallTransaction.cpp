/*
 * Journals what an installation changes in files and registry, so that a run cut short can be
 * rolled back or finished. SettleEarlierRun must come first: the InstallTransaction constructor
 * makes its journal with CREATE_NEW and fails while a file of that name exists. Records then
 * gather both in the file and in records_ until Commit or Undo settles them. The live transaction
 * and the settling run share two walkers: Finish goes forward after the commit mark, UndoAll goes
 * backward without one. Both look at the disk to see how far an act got, so the same records can
 * be walked again after an interruption.
 */
#include "transaction/InstallTransaction.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/Ownership.h"
#include "common/RunLog.h"
#include "common/SafeWrite.h"
#include "core/layout/InstallLayout.h"
#include "transaction/FileActs.h"

#include <cstring>

namespace {

using journal::Act;
using journal::Record;

// Shared by the whole process, not kept per transaction; while null, Act and UndoAll skip the
// call.
void (*g_actHook)(int, bool) = nullptr;
void (*g_undoHook)(int) = nullptr;

// The registry keys an installation writes below HKLM, with everything below
// them: a journal may name no other.
constexpr const char* kJournalKeys[] = {
    "Software\\Borland\\Database Engine",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine",
    "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
};

// The counter's frequency is fixed while Windows runs, so it is asked for once, at the first call.
// With 10,000,000 ticks a second, a difference of 25,000 ticks gives 2.5 ms.
double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / frequency;
}

// False for a folder, for a missing name and for one whose attributes cannot be read. A link is
// judged by its own attributes, not by those of what it points at.
bool IsFileAt(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Lets a function that answers an optional failure write "return Failed(...)"; an empty optional
// stands for success throughout.
std::optional<TransactionFailure> Failed(const std::string& what, DWORD code) {
    return TransactionFailure{what, code};
}

// The key `path` split into the key above it and its last level.
std::pair<std::string, std::string> ParentAndLeaf(const std::string& path) {
    // "Software\Borland\Database Engine" gives "Software\Borland" and "Database Engine". A path of
    // one level gives an empty first half, for which UndoOne enters no parent key.
    const size_t bar = path.find_last_of('\\');
    if (bar == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, bar), path.substr(bar + 1)};
}

// Puts back what `r` changed, whether its act ran, ran half or never began.
std::optional<TransactionFailure> UndoOne(const Record& r, bool& restartRequired) {
    DWORD code = 0;
    // Each case must cope with an act that never ran, because records are written before their
    // acts. What is already gone therefore counts as undone.
    switch (r.act) {
        case Act::Folder:
            // One that holds what others put there since stays.
            if (!file_acts::RemoveEmptyFolder(r.path, code))
                run_log::Line("undo: the directory " + run_log::Path(r.path) + " stays, " + run_log::ErrorText(code));
            // A folder that stays is no failure: UndoAll goes on with the records before it.
            return std::nullopt;
        case Act::Staging: {
            // RemoveFolder closes the folder's own handle first; none is open here, so it gets an
            // empty one. The record names the folder without the trailing backslash that
            // RemoveFolder needs.
            ScopedHandle none;
            if (!file_acts::RemoveFolder(r.path + "\\", none))
                return Failed("the staging folder " + r.path + " cannot be removed", GetLastError());
            return std::nullopt;
        }
        case Act::Carved:
            // A file that is not ours also answers true and is left alone, so it does not stop the
            // undo.
            if (!file_acts::DeleteOwnFile(r.path, code))
                return Failed("cannot delete " + r.path, code);
            return std::nullopt;
        case Act::Place:
            // The temporary copy goes first, whether the copying ended, broke off or never began;
            // a missing one counts as gone.
            if (!file_acts::DeleteIfPresent(r.temporary, code))
                return Failed("cannot delete " + r.temporary, code);
            // The target holds the new file once the earlier one is aside, or
            // when there was none; else it still holds the earlier one.
            if ((r.backup.empty() || IsFileAt(r.backup)) && !file_acts::DeleteIfPresent(r.path, code)) {
                // A program runs or holds the new file (Morrant, settling
                // from the Windows folder, is the new uninstaller): renamed
                // aside until the next start, its name is free again.
                file_acts::DeleteEarlier(r.path, r.path, restartRequired);
                // DeleteEarlier answers nothing, so the disk is asked whether the name is free. It
                // has to be: undoing the BackUp record renames without replacing, which fails
                // while a file still stands at the target. The code reported is that of the
                // deletion tried above.
                if (IsFileAt(r.path))
                    return Failed("cannot delete the new " + r.path, code);
            }
            return std::nullopt;
        case Act::BackUp:
            // No backup means that the file was never taken aside or is already back, so there is
            // nothing to do. With flags 0 the rename does not replace a target that exists.
            if (IsFileAt(r.backup) && !file_acts::Rename(r.backup, r.path, 0, code))
                return Failed("cannot put the earlier " + r.path + " back from " + r.backup, code);
            return std::nullopt;
        case Act::Key: {
            const auto [parent, leaf] = ParentAndLeaf(r.path);
            Registry registry;
            if (!parent.empty() && !registry.EnterKey(parent, false))
                return std::nullopt;  // gone with the key above it
            LONG result = ERROR_SUCCESS;
            // Walking backwards has already dealt with the values and keys recorded after this
            // one, so a key that held only those is empty by now.
            if (!registry.DeleteKeyIfEmpty(leaf, result))
                return Failed("the registry key " + r.path + " cannot be removed", static_cast<DWORD>(result));
            run_log::Line("undo: registry key " + run_log::Path(r.path) +
                          ": removed unless it holds others' keys or "
                          "values");
            return std::nullopt;
        }
        case Act::Value: {
            Registry registry;
            if (!registry.EnterKey(r.path, false)) {
                run_log::Line("undo: registry key " + run_log::Path(r.path) + " is gone, value " +
                              run_log::Path(r.name) + " with it");
                return std::nullopt;
            }
            StoredValue earlier{r.type, std::vector<char>(r.data.begin(), r.data.end())};
            // A null pointer tells PutValueBack to delete the value. The record's type and data
            // count only when `had` is set, although `earlier` is filled in either case.
            const LONG result = registry.PutValueBack(r.name, r.had ? &earlier : nullptr);
            run_log::Step("undo: registry value " + run_log::Path(r.path + "\\" + r.name) +
                              (r.had ? ": put back as it was" : ": deleted, there was none"),
                          {result == ERROR_SUCCESS, static_cast<DWORD>(result)});
            if (result != ERROR_SUCCESS)
                return Failed("the registry value " + r.path + "\\" + r.name + " cannot be put back",
                              static_cast<DWORD>(result));
            return std::nullopt;
        }
        // The mark itself changes nothing on the machine, so there is nothing to put back.
        case Act::Commit:
            return std::nullopt;
    }
    return std::nullopt;
}

// Last first, because later acts rest on earlier ones: a file lies in a folder made before it. The
// first failure ends the walk: of five records with the third failing, five and four are undone,
// two and one are not touched. The next run begins again at the fifth. That works because a backup
// already put back is no longer at its own name, so undoing its Place record leaves the restored
// target alone.
std::optional<TransactionFailure> UndoAll(const std::vector<Record>& records, bool& restartRequired) {
    int undone = 0;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (g_undoHook != nullptr)
            g_undoHook(++undone);
        if (std::optional<TransactionFailure> failure = UndoOne(*r, restartRequired)) {
            run_log::Line("undo stops: " + run_log::Message(failure->message) + ", " +
                          run_log::ErrorText(failure->code) + "; the journal stays for the next run");
            return failure;
        }
    }
    return std::nullopt;
}

// What follows the commit mark: the earlier files, the working parts and the
// swap's folders go.
// `beforeDeletion` is called before each earlier file is deleted.
template <typename Each>
void Finish(const std::vector<Record>& records,
            const InstallPlaces& places,
            bool& restartRequired,
            Each beforeDeletion) {
    // Only filled by the calls below, never read: past the commit mark a failed deletion does not
    // stop the walk, and Finish has no failure to answer.
    DWORD code = 0;
    for (const Record& r : records) {
        switch (r.act) {
            case Act::BackUp:
                // A backup may be missing because an earlier, interrupted walk deleted it.
                // `beforeDeletion` is then not called, so the act numbers count only backups that
                // are really there.
                if (IsFileAt(r.backup)) {
                    beforeDeletion();
                    file_acts::DeleteEarlier(r.backup, r.path, restartRequired);
                }
                break;
            case Act::Place:
                file_acts::DeleteIfPresent(r.temporary, code);
                break;
            case Act::Carved:
                file_acts::DeleteOwnFile(r.path, code);
                break;
            case Act::Staging: {
                ScopedHandle none;
                file_acts::RemoveFolder(r.path + "\\", none);
                break;
            }
            // Keys, values and folders are what was installed and stay; the one folder that goes
            // is handled in the second loop.
            default:
                break;
        }
    }
    // Emptied by now.
    for (const Record& r : records) {
        // A second pass, since the backup folder can only be removed once the first has taken the
        // backups out of it. Records name folders without the trailing backslash that
        // places.backup has, hence the one added. The install directory's own levels do not match
        // and stay.
        if (r.act == Act::Folder && r.path + "\\" == places.backup)
            file_acts::RemoveEmptyFolder(r.path, code);
    }
}

// Whether every level of the install directory exists and is the folder it
// names, no link: only then is anything looked for inside it.
bool HoldExistingLevels(const InstallPlaces& places) {
    std::vector<ScopedHandle> held;
    for (const std::string& level : places.levels) {
        // A missing level and one that cannot be opened as a directory answer alike;
        // SettleWithoutJournal then leaves the backup and staging folders untouched.
        if (!DirectoryExists(level))
            return false;
        safe_write::Opened opened = safe_write::OpenDirectory(code_page::ToWide(level, CP_ACP));
        if (!opened)
            return false;
        held.push_back(std::move(opened.handle));
    }
    return true;
}

// Puts a backup back where its target is missing, deletes it otherwise.
void RestoreOrDelete(const std::string& backup, const std::string& target, bool& restartRequired) {
    DWORD code = 0;
    // When both files exist the target is kept as it stands; nothing here compares the two.
    if (!FileExists(target))
        file_acts::Rename(backup, target, 0, code);
    else
        file_acts::DeleteEarlier(backup, target, restartRequired);
}

// What a run of a version without the journal left when it was cut short:
// the staging folder holds only new files and goes; a backup goes back where
// its target is missing and is deleted otherwise, as that version did.
void SettleWithoutJournal(const InstallPlaces& places, bool& restartRequired) {
    // Files placed in the Windows and system folders have their backups beside them, under the
    // target's name plus the suffix. Those of the install directory are looked for in the backup
    // folder further down.
    for (const std::string& target : places.placedTargets) {
        const std::string aside = target + kBackupSuffix;
        if (!IsFileAt(aside))
            continue;
        run_log::Line("left by a run cut short, without a journal: " + run_log::Path(aside));
        RestoreOrDelete(aside, target, restartRequired);
    }
    // Usually neither is there: then no level needs holding to look inside.
    if (!DirectoryExists(places.backup) && !DirectoryExists(places.staging))
        return;
    if (!HoldExistingLevels(places))
        return;
    if (DirectoryExists(places.backup)) {
        run_log::Line("left by a run cut short, without a journal: " + run_log::Path(places.backup) +
                      "; its files go back where the engine lacks them");
        const DWORD attributes = GetFileAttributesA(places.backup.c_str());
        // When the backup folder is itself a link, no file is moved out of the place it points at;
        // RemoveFolder then removes just the link.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            // ForEachEntry gathers the names and closes its search before the first call, so
            // renaming and deleting here cannot disturb the listing.
            file_acts::ForEachEntry(places.backup, [&](const std::string& name, bool isFolder) {
                if (!isFolder)
                    RestoreOrDelete(places.backup + name, places.installDirectory + name, restartRequired);
            });
        }
        ScopedHandle none;
        file_acts::RemoveFolder(places.backup, none);
    }
    if (DirectoryExists(places.staging)) {
        run_log::Line("left by a run cut short, without a journal: " + run_log::Path(places.staging));
        ScopedHandle none;
        file_acts::RemoveFolder(places.staging, none);
    }
}

// Deletes the open file behind `file` itself, whatever stands under its name.
bool DeleteThrough(HANDLE file) {
    // Needs a handle opened with DELETE access, which is why both places that open the journal ask
    // for it. The name is free only once the handle is closed, so callers close it next or let it
    // go out of scope.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

void SetActHook(void (*hook)(int act, bool afterMark)) {
    g_actHook = hook;
}

void SetUndoHook(void (*hook)(int record)) {
    g_undoHook = hook;
}

InstallPlaces PlacesOf(const std::string& windows, const std::string& system, const std::string& programFiles) {
    InstallPlaces p;
    p.windows = windows;
    p.system = system;
    // InstallLevelsIn gives each level with a trailing backslash; the last character is cut
    // because journal records and folder checks use the bare path.
    for (const std::string& level : InstallLevelsIn(programFiles))
        p.levels.push_back(level.substr(0, level.size() - 1));
    const std::string level = InstallDirectoryIn(programFiles);
    p.installDirectory = level;
    p.temp = windows + "\\Temp";
    p.staging = level + kStagingFolderName + "\\";
    p.backup = level + kBackupFolderName + "\\";
    // Nothing is put between folder and target, and neither folder ends in a backslash, so each
    // target in kPlacements has to bring its own.
    for (const Placement& placement : kPlacements)
        p.placedTargets.push_back((placement.folder == Destination::SystemFolder ? system : windows) +
                                  placement.target);
    p.temporaryCopy = windows + kTemporaryCopySuffix;
    p.journal = windows + "\\" + kJournalName;
    return p;
}

// Whatever a transaction records must be covered here. A new place or key that is missing from
// this list makes WhyUntrusted refuse the journal, and the next run can then neither undo nor
// finish it.
journal::Scope ScopeOf(const InstallPlaces& places) {
    journal::Scope scope;
    scope.folders = places.levels;
    scope.folders.push_back(places.temp);
    // As a folder to be made or removed, staging and backup are named without the trailing
    // backslash; as folders that hold files, in fileFolders, they keep it.
    scope.folders.push_back(places.staging.substr(0, places.staging.size() - 1));
    scope.folders.push_back(places.backup.substr(0, places.backup.size() - 1));
    scope.fileFolders = {places.installDirectory, places.staging, places.backup};
    // Three names for each target: the file itself, its backup and the temporary name it is copied
    // to. Two targets would give six entries, and the working copy a seventh.
    for (const std::string& target : places.placedTargets) {
        scope.files.push_back(target);
        scope.files.push_back(target + kBackupSuffix);
        scope.files.push_back(target + kPlacingSuffix);
    }
    scope.files.push_back(places.temporaryCopy);
    for (const char* key : kJournalKeys)
        scope.keys.push_back(key);
    return scope;
}

std::optional<TransactionFailure> SettleEarlierRun(const InstallPlaces& places, bool& restartRequired) {
    // One handle serves the checks, the reading and the deletion, so the file judged is the file
    // acted on; sharing only reads keeps others from changing it meanwhile. Backup semantics let a
    // folder of that name open too, so that the attribute check below can name the reason.
    const std::wstring path = code_page::ToWide(places.journal, CP_ACP);
    // As itself: a link of that name is judged, never followed.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        // Only a missing file means that there was no journal. Any other error, such as a sharing
        // violation while another run holds it, ends here with nothing touched.
        if (code == ERROR_FILE_NOT_FOUND) {
            SettleWithoutJournal(places, restartRequired);
            return std::nullopt;
        }
        return Failed("the journal " + places.journal + " of a run before cannot be opened", code);
    }
    run_log::Line("journal of a run before: " + run_log::Path(places.journal));
    HandleFacts facts;
    if (!FactsOf(file.Get(), facts))
        return Failed("the journal " + places.journal + " cannot be read", GetLastError());
    if (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return Failed("the journal " + places.journal + " is not trusted: a link or a folder has its name",
                      ERROR_INVALID_DATA);
    // Only an administrator writes to the Windows folder: one of this run's
    // own elevated account counts as theirs.
    const RunAccount& account = ThisRun();
    // Null for a run that is not elevated, so its own account does not count as an
    // administrator's. The cast is needed because PSID is a pointer to non-const data.
    PSID own = account.elevated && !account.user.empty() ? const_cast<BYTE*>(account.user.data()) : nullptr;
    if (!OwnedByAdministrators(file.Get(), SE_FILE_OBJECT, own))
        return Failed("the journal " + places.journal + " is not trusted: it belongs to " +
                          OwnerOf(file.Get(), SE_FILE_OBJECT) + ", not to the Administrators or SYSTEM",
                      ERROR_INVALID_OWNER);
    // The limit is 67,108,864 bytes, and a file of exactly that size still passes. It bounds the
    // memory taken below and keeps the size well within the DWORD that ReadFile takes.
    if (facts.size > (64u << 20))
        return Failed("the journal " + places.journal + " is not trusted: it is too large", ERROR_INVALID_DATA);
    std::string bytes(static_cast<std::size_t>(facts.size), '\0');
    DWORD read = 0;
    // An empty file skips the read and is decoded as an empty string; a read that brings fewer
    // bytes than the size is refused.
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        return Failed("the journal " + places.journal + " cannot be read", GetLastError());
    const journal::Read journal = journal::Decode(bytes);
    if (journal.damaged)
        return Failed("the journal " + places.journal + " is not trusted: a record in it is damaged",
                      ERROR_INVALID_DATA);
    // All records are judged before the first act, so one that names a foreign place refuses the
    // whole journal and nothing has been changed.
    const std::string why = journal::WhyUntrusted(journal.records, ScopeOf(places));
    if (!why.empty())
        return Failed("the journal " + places.journal + " is not trusted: " + why, ERROR_INVALID_DATA);
    if (journal.committed()) {
        run_log::Line("the run before reached its commit mark: its earlier files go");
        // No transaction is running whose acts could be counted, so the call before each deletion
        // does nothing.
        Finish(journal.records, places, restartRequired, [] {});
    } else {
        run_log::Line("the run before did not reach its commit mark: " + std::to_string(journal.records.size()) +
                      " recorded acts are undone, last first");
        if (std::optional<TransactionFailure> failure = UndoAll(journal.records, restartRequired))
            return failure;
    }
    // Deleted last: a run cut short before this point leaves the journal, and the next one walks
    // the same records again.
    if (!DeleteThrough(file.Get()))
        return Failed("the journal " + places.journal + " cannot be deleted", GetLastError());
    run_log::Line("the run before is settled; delete " + run_log::Path(places.journal) + ": ok");
    return std::nullopt;
}

InstallTransaction::InstallTransaction(const InstallPlaces& places) : places_(places) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const std::wstring path = code_page::ToWide(places.journal, CP_ACP);
    // CREATE_NEW fails when anything already has the name, a link included. Others may read the
    // journal while the transaction runs, but not write or delete it.
    file_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Taken at once, before the logging below can change the thread's last error.
    const DWORD code = GetLastError();
    run_log::Step("create the journal " + run_log::Path(places.journal), {file_.IsValid(), file_ ? 0 : code});
    if (!file_)
        throw TransactionError("the journal " + places.journal + " cannot be made", code);
    // Not flushed on its own: the first flush, by Record or Commit, takes the header along.
    Write(std::string(journal::kJournalHeader), false);
    QueryPerformanceCounter(&end);
    journalMilliseconds_ += Milliseconds(start, end);
}

// Undo's answer is dropped here, but UndoAll has logged the failure and the journal stays for the
// next run.
InstallTransaction::~InstallTransaction() {
    // Neither committed nor undone (an error no step caught): undone now.
    if (!settled_)
        Undo();
}

// Raises TransactionError on any failure, a short write included, so the caller never reaches the
// act whose record did not get through.
void InstallTransaction::Write(const std::string& bytes, bool flush) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    DWORD written = 0;
    if (!WriteFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        const DWORD code = GetLastError();
        throw TransactionError("the journal " + places_.journal + " cannot be written", code);
    }
    if (flush && !FlushFileBuffers(file_.Get()))
        throw TransactionError("the journal " + places_.journal + " cannot be flushed", GetLastError());
    QueryPerformanceCounter(&end);
    journalMilliseconds_ += Milliseconds(start, end);
}

void InstallTransaction::Record(const std::vector<journal::Record>& batch) {
    if (batch.empty())
        return;
    // The batch is joined into one string for one write and one flush: forty records cost one
    // flush, not forty. The caller may begin the acts only after this returns.
    std::string bytes;
    for (const journal::Record& r : batch)
        bytes += journal::Encode(r);
    // Recorded in memory first: an act half-written to the file is undone too.
    records_.insert(records_.end(), batch.begin(), batch.end());
    Write(bytes, true);
}

void InstallTransaction::Act() {
    // Does no work of its own; it numbers the act about to begin and gives the hook its chance to
    // stop it.
    ++acts_;
    if (g_actHook != nullptr)
        g_actHook(acts_, committed_);
}

void InstallTransaction::BeforeKeyCreated(const std::string& path) {
    journal::Record r;
    r.act = Act::Key;
    r.path = path;
    records_.push_back(r);
    // Written but not flushed: bytes handed to Windows outlast the process, so the next run can
    // read them even if this one is killed. The flush of the commit mark covers them all.
    Write(journal::Encode(r), false);
    Act();
}

void InstallTransaction::BeforeValueWritten(const std::string& key,
                                            const std::string& name,
                                            const StoredValue* earlier) {
    journal::Record r;
    r.act = Act::Value;
    r.path = key;
    r.name = name;
    // Without an earlier value `had` keeps its default, and the undo deletes what was written.
    // With one, its type and bytes are copied, so the record does not depend on the caller's
    // object.
    if (earlier != nullptr) {
        r.had = true;
        r.type = earlier->type;
        r.data.assign(earlier->data.begin(), earlier->data.end());
    }
    records_.push_back(r);
    Write(journal::Encode(r), false);
    Act();
}

void InstallTransaction::Commit(bool& restartRequired) {
    // The numbering runs on from the installation's acts. After ten of them this call is 11, the
    // one after the mark is 12, and the backups deleted by Finish count from 13.
    Act();
    journal::Record mark;
    mark.act = Act::Commit;
    Write(journal::Encode(mark), true);
    // Set only after the mark is written and flushed. If Write raises, it stays false and the
    // destructor rolls everything back.
    committed_ = true;
    run_log::Line("commit mark written to " + run_log::Path(places_.journal));
    // The moment between the mark and what it lets go.
    Act();
    Finish(records_, places_, restartRequired, [this] { Act(); });
    // Set only after Finish. If something is raised in there, the destructor calls Undo, which
    // sees committed_ and finishes the work without rolling back.
    settled_ = true;
    // Should the deletion fail, the next run finds the mark, finishes again over what is left and
    // deletes the journal then.
    DeleteThrough(file_.Get());
    file_.Reset();
}

std::optional<TransactionFailure> InstallTransaction::Undo() {
    // Makes a second call harmless, such as the destructor's after Commit or an explicit Undo.
    if (settled_)
        return std::nullopt;
    // Set before the work, so an undo that fails is not tried again by this object but left to the
    // next run.
    settled_ = true;
    // Past the mark the backups may already be gone, so there is no way back: the rest of Finish
    // is done, and this counts as success.
    if (committed_) {
        bool restartRequired = false;
        Finish(records_, places_, restartRequired, [] {});
        DeleteThrough(file_.Get());
        file_.Reset();
        return std::nullopt;
    }
    run_log::Line("undo: " + std::to_string(records_.size()) + " recorded acts, last first");
    // A failed run ends 1603 whatever waits for the next start.
    bool restartRequired = false;
    if (std::optional<TransactionFailure> failure = UndoAll(records_, restartRequired)) {
        // Left whole for the next run, which starts with the undo.
        file_.Reset();
        return failure;
    }
    DeleteThrough(file_.Get());
    file_.Reset();
    return std::nullopt;
}

double InstallTransaction::TakeJournalMilliseconds() {
    // Reading also resets the sum, so each call answers only for the time since the one before.
    const double taken = journalMilliseconds_;
    journalMilliseconds_ = 0;
    return taken;
}

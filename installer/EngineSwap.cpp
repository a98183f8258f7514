#include "installer/EngineSwap.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/ProtectedFolder.h"
#include "common/RunLog.h"
#include "common/SafeWrite.h"
#include "core/layout/InstallLayout.h"
#include "transaction/FileActs.h"
#include "transaction/InstallTransaction.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Makes `path` (with its trailing backslash) anew in the held install
// directory and holds it until the swap ends: a name that is taken already,
// by a folder, a file or a link, is no folder of this run's, so a folder
// made here is nobody else's and no link. Held without delete sharing, it
// cannot be renamed or replaced by one meanwhile. Its access list is the
// protected one (ProtectedFolder.h): nobody else changes what it holds,
// whatever the install directory lets others do.
ScopedHandle CreateFreshFolder(const std::string& path) {
    const run_log::CallResult created = run_log::Checked(CreateProtectedFolder(path));
    run_log::Step("create directory " + run_log::Path(path), created);
    if (!created.succeeded)
        throw std::runtime_error("the directory " + path + " cannot be made, " + run_log::ErrorText(created.code));
    ScopedHandle folder(CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
        const DWORD code = GetLastError();
        RemoveDirectoryA(path.c_str());
        throw std::runtime_error("the directory " + path + " cannot be held, " + run_log::ErrorText(code));
    }
    return folder;
}

// Whether the file `one` holds the same bytes as `other`, whose attributes
// are `b`; false when either cannot be read, and for a read-only `other`
// (which is replaced, so that the uninstaller can delete what it leaves).
bool SameContent(const std::string& one, const std::string& other, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    if ((b.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
        !GetFileAttributesExA(one.c_str(), GetFileExInfoStandard, &a) || a.nFileSizeHigh != b.nFileSizeHigh ||
        a.nFileSizeLow != b.nFileSizeLow)
        return false;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle fileA(
        CreateFileA(one.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle fileB(
        CreateFileA(other.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!fileA || !fileB)
        return false;
    std::vector<char> bufferA(65536), bufferB(65536);
    for (;;) {
        DWORD readA = 0, readB = 0;
        if (!ReadFile(fileA.Get(), bufferA.data(), static_cast<DWORD>(bufferA.size()), &readA, nullptr) ||
            !ReadFile(fileB.Get(), bufferB.data(), static_cast<DWORD>(bufferB.size()), &readB, nullptr) ||
            readA != readB)
            return false;
        if (readA == 0)
            return true;
        if (!std::equal(bufferA.begin(), bufferA.begin() + readA, bufferB.begin()))
            return false;
    }
}

// Copies `from` to `to` (a new name) from another volume, and flushes it.
bool CopyAcross(const std::string& from, const std::string& to, DWORD& code) {
    if (!CopyFileA(from.c_str(), to.c_str(), TRUE)) {
        code = GetLastError();
        run_log::Step("copy " + run_log::Path(from) + " to " + run_log::Path(to), {false, code});
        return false;
    }
    ScopedHandle copy(CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const bool flushed = copy && FlushFileBuffers(copy.Get());
    code = flushed ? 0 : GetLastError();
    run_log::Step("copy " + run_log::Path(from) + " to " + run_log::Path(to) + " and flush it", {flushed, code});
    return flushed;
}

journal::Record FileRecord(journal::Act act,
                           const std::string& path,
                           const std::string& backup,
                           const std::string& temporary = std::string()) {
    journal::Record r;
    r.act = act;
    r.path = path;
    r.backup = backup;
    r.temporary = temporary;
    return r;
}

}  // namespace

EngineSwap::EngineSwap(const std::string& installDirectory)
    : installDirectory_(installDirectory),
      staging_(installDirectory + kStagingFolderName + "\\"),
      backup_(installDirectory + kBackupFolderName + "\\") {
    stagingHeld_ = CreateFreshFolder(staging_);
}

std::optional<InstallFailure> EngineSwap::SwapIn(const std::vector<SwapItem>& items, InstallTransaction& transaction) {
    struct Planned {
        const SwapItem* item;
        bool there;
    };
    std::vector<Planned> planned;
    std::vector<journal::Record> batch;
    bool backupFolder = false;
    for (const SwapItem& item : items) {
        const std::string staged = staging_ + item.staged;
        WIN32_FILE_ATTRIBUTE_DATA earlier = {};
        const bool there = GetFileAttributesExA(item.target.c_str(), GetFileExInfoStandard, &earlier) != 0;
        if (there && SameContent(staged, item.target, earlier)) {
            run_log::Line("in place already: " + run_log::Path(item.target) + " holds the new file");
            continue;
        }
        // A folder of that name is somebody's: it is neither moved nor replaced.
        if (there && (earlier.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return InstallFailure{"swap", FailureKind::File,
                                  "cannot move " + staged + " to " + item.target + ", a folder has its name",
                                  ERROR_ALREADY_EXISTS};
        if (there && !backupFolder && item.backup.compare(0, backup_.size(), backup_) == 0) {
            backupFolder = true;
            batch.insert(batch.begin(), FileRecord(journal::Act::Folder, backup_.substr(0, backup_.size() - 1), ""));
        }
        if (there)
            batch.push_back(FileRecord(journal::Act::BackUp, item.target, item.backup));
        batch.push_back(
            FileRecord(journal::Act::Place, item.target, there ? item.backup : "", item.target + kPlacingSuffix));
        planned.push_back({&item, there});
    }
    transaction.Record(batch);

    std::vector<std::string> placed;
    if (backupFolder) {
        transaction.Act();
        backupHeld_ = CreateFreshFolder(backup_);
    }
    for (const Planned& p : planned) {
        const SwapItem& item = *p.item;
        const std::string staged = staging_ + item.staged;
        const std::string temporary = item.target + kPlacingSuffix;
        DWORD code = 0;
        // The staging folder lies inside the install directory: there the
        // rename never crosses a volume and puts the whole file in place at
        // once (the record keeps the temporary name, so that an undo looks
        // for one all the same). Elsewhere beside the target first: onto
        // another volume (the system folder may lie on one) that is a copy,
        // which may be cut short; the target then only ever receives a whole
        // file by a rename.
        std::string from = staged;
        if (file_acts::FolderOf(item.target) + "\\" != installDirectory_) {
            transaction.Act();
            if (!file_acts::DeleteIfPresent(temporary, code))
                return InstallFailure{"swap", FailureKind::File, "cannot delete " + temporary, code};
            if (!file_acts::Rename(staged, temporary, 0, code) &&
                (code != ERROR_NOT_SAME_DEVICE || !CopyAcross(staged, temporary, code)))
                return InstallFailure{"swap", FailureKind::File, "cannot move " + staged + " to " + temporary, code};
            from = temporary;
        }
        if (p.there) {
            transaction.Act();
            if (!file_acts::Rename(item.target, item.backup, 0, code))
                return InstallFailure{"swap", FailureKind::File,
                                      "cannot take " + item.target + " aside into " + item.backup, code};
        }
        transaction.Act();
        if (!file_acts::Rename(from, item.target, 0, code))
            return InstallFailure{"swap", FailureKind::File, "cannot move " + staged + " to " + item.target, code};
        placed.push_back(item.target);
    }
    // A rename keeps the staging folder's protected list: each file takes
    // what its folder hands down, as a file made there would.
    access_.emplace(std::move(placed));
    return std::nullopt;
}

void EngineSwap::Release() {
    if (access_) {
        access_->Finish();
        access_.reset();
    }
    stagingHeld_.Reset();
    backupHeld_.Reset();
}

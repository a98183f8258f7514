#include "EngineSwap.h"

#include "CodePage.h"
#include "FileSystem.h"
#include "HeldFolder.h"
#include "InstallLayout.h"
#include "ProtectedFolder.h"
#include "RunLog.h"
#include "SafeWrite.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The folder `path` lies in, without a trailing backslash.
std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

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
        throw std::runtime_error("the directory " + path + " cannot be made, error " + std::to_string(created.code) +
                                 ": " + run_log::SystemErrorText(created.code));
    ScopedHandle folder(CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
        const DWORD code = GetLastError();
        RemoveDirectoryA(path.c_str());
        throw std::runtime_error("the directory " + path + " cannot be held, error " + std::to_string(code) + ": " +
                                 run_log::SystemErrorText(code));
    }
    return folder;
}

// Deletes the file at `path`, read-only or not, through a handle of its own
// that nobody else may hold: answers false, with the file in place, when a
// program holds it (a sharing violation) or the system refuses the deletion
// (access denied for a library a program has loaded, which Windows still
// lets be renamed). A link is deleted itself, never what it points at. Every
// deletion of the swap goes through here.
bool DeleteUnlessHeld(const std::string& path, DWORD& code) {
    HeldEntry file;
    code = OpenHeld(code_page::ToWide(path, CP_ACP), FILE_WRITE_ATTRIBUTES, 0, file);
    if (code != 0)
        return false;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file.handle.Get(), FileBasicInfo, &basic, sizeof basic);
    code = DeleteThroughHandle(file);
    return code == 0;
}

// The path of the file at `path` as the system has it. A 32-bit program on
// 64-bit Windows reaches SysWOW64 by the system folder's name, which the
// deletions of the next start, made by 64-bit Windows itself, take as the
// 64-bit folder: the file would stay, and another of that name would go.
std::wstring WhereTheSystemHasIt(const std::string& path) {
    HeldEntry file;
    if (OpenHeld(code_page::ToWide(path, CP_ACP), FILE_READ_ATTRIBUTES,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file, false) == 0)
        return WithoutLongPrefix(file.path);
    return code_page::ToWide(path, CP_ACP);
}

void DeleteLogged(const std::string& path) {
    DWORD code = 0;
    const bool deleted = DeleteUnlessHeld(path, code);
    run_log::Step("delete " + run_log::Path(path), {deleted, code});
}

bool Rename(const std::string& from, const std::string& to, DWORD flags, DWORD& code) {
    const run_log::CallResult renamed = run_log::Checked(MoveFileExA(from.c_str(), to.c_str(), flags));
    run_log::Step("rename " + run_log::Path(from) + " to " + run_log::Path(to), renamed);
    code = renamed.code;
    return renamed.succeeded;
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

// Calls `each` with the name of every entry of the held folder `folder`
// (with its trailing backslash) but "." and "..", and whether it is a folder.
template <typename Each>
void ForEachEntry(const std::string& folder, Each each) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            entries.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const auto& [name, isFolder] : entries)
        each(name, isFolder);
}

// Empties the held folder: its files go, a folder in it goes when it is
// empty or a link (never what a link points at).
void Empty(const std::string& folder) {
    ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
        if (isFolder) {
            const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA((folder + name).c_str()));
            run_log::Step("remove directory " + run_log::Path(folder + name), removed);
        } else {
            DeleteLogged(folder + name);
        }
    });
}

void RemoveFolder(const std::string& folder, ScopedHandle& held) {
    Empty(folder);
    held.Reset();
    const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA(folder.c_str()));
    run_log::Step("remove directory " + run_log::Path(folder), removed);
}

// Opens a folder that a run cut short may have left at `path`; a link of
// that name is removed itself and answers nothing, as does a folder that is
// refused.
ScopedHandle OpenLeftFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA(path.c_str()));
        run_log::Step("a link stands in for " + run_log::Path(path) + ": remove the link", removed);
        return {};
    }
    safe_write::Opened folder = safe_write::OpenDirectory(code_page::ToWide(path, CP_ACP));
    if (!folder)
        run_log::Line("left by a run cut short: " + run_log::Path(path) + " is refused, " +
                      (folder.refusal != safe_write::Refusal::None ? safe_write::Describe(folder.refusal)
                                                                   : run_log::SystemErrorText(folder.error)));
    return std::move(folder.handle);
}

// Puts the earlier file `backup`, which could not be deleted, aside in the
// folder of `target` under a name of its own, and schedules that name's
// deletion for the next start of Windows: a program holds it (Windows lets a
// loaded library be renamed, never deleted). Never the target's own name,
// which the new file has by then. True when it is scheduled.
bool PutAsideForTheNextStart(const std::string& backup, const std::string& target) {
    const std::string folder = FolderOf(target);
    char aside[MAX_PATH] = {};
    if (GetTempFileNameA(folder.c_str(), "old", 0, aside) == 0) {
        run_log::Step("a name to put it aside in " + run_log::Path(folder), run_log::Checked(FALSE));
        return false;
    }
    DWORD code = 0;
    if (!Rename(backup, aside, MOVEFILE_REPLACE_EXISTING, code)) {
        DeleteFileA(aside);
        return false;
    }
    const std::wstring onDisk = WhereTheSystemHasIt(aside);
    const run_log::CallResult scheduled =
        run_log::Checked(MoveFileExW(onDisk.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    run_log::Step("schedule the deletion of " + run_log::Path(onDisk) + " at the next start", scheduled);
    return scheduled.succeeded;
}

// Deletes `backup`, the earlier file of `target`; one that a program holds
// goes aside until the next start, which sets `restartRequired`. Left in
// place, it would stop the next swap that needs its name.
void DeleteEarlier(const std::string& backup, const std::string& target, bool& restartRequired) {
    DWORD code = 0;
    if (DeleteUnlessHeld(backup, code)) {
        run_log::Line("delete the earlier " + run_log::Path(target) + ": ok");
        return;
    }
    run_log::Line("in use: the earlier " + run_log::Path(target) + ", error " + std::to_string(code) + ": " +
                  run_log::SystemErrorText(code));
    restartRequired = PutAsideForTheNextStart(backup, target) || restartRequired;
}

// Puts a backup back where its target is missing, deletes it otherwise.
void RestoreOrDelete(const std::string& backup, const std::string& target, bool& restartRequired) {
    DWORD code = 0;
    if (!FileExists(target))
        Rename(backup, target, 0, code);
    else
        DeleteEarlier(backup, target, restartRequired);
}

}  // namespace

EngineSwap::EngineSwap(const std::string& installDirectory)
    : staging_(installDirectory + kStagingFolderName + "\\"), backup_(installDirectory + kBackupFolderName + "\\") {
    stagingHeld_ = CreateFreshFolder(staging_);
}

EngineSwap::~EngineSwap() {
    if (!ended_)
        Undo();
}

std::optional<InstallFailure> EngineSwap::SwapIn(const std::vector<SwapItem>& items) {
    for (const SwapItem& item : items) {
        const std::string staged = staging_ + item.staged;
        // Where nothing of that name lies yet (every file of a first
        // installation), one rename does it; anything else takes the steps below.
        if (MoveFileExA(staged.c_str(), item.target.c_str(), 0)) {
            run_log::Step("rename " + run_log::Path(staged) + " to " + run_log::Path(item.target), {true, 0});
            done_.push_back(Step{item, false, true});
            TakeTheFoldersAccess(item.target);
            continue;
        }
        WIN32_FILE_ATTRIBUTE_DATA earlier = {};
        const bool there = GetFileAttributesExA(item.target.c_str(), GetFileExInfoStandard, &earlier) != 0;
        if (there && SameContent(staged, item.target, earlier)) {
            run_log::Line("in place already: " + run_log::Path(item.target) + " holds the new file");
            continue;
        }
        // A folder of that name is somebody's: it is neither moved nor replaced.
        if (there && (earlier.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return InstallFailure{"swap", "file",
                                  "cannot move " + staged + " to " + item.target + ", a folder has its name",
                                  ERROR_ALREADY_EXISTS};
        Step& step = done_.emplace_back(Step{item});
        DWORD code = 0;
        if (there) {
            if (item.backup.compare(0, backup_.size(), backup_) == 0 && !backupHeld_)
                backupHeld_ = CreateFreshFolder(backup_);
            if (!Rename(item.target, item.backup, 0, code))
                return InstallFailure{"swap", "file", "cannot take " + item.target + " aside into " + item.backup,
                                      code};
            step.backedUp = true;
        }
        // Onto another volume (the system folder may lie on one) a copy.
        if (!Rename(staged, item.target, MOVEFILE_COPY_ALLOWED, code))
            return InstallFailure{"swap", "file", "cannot move " + staged + " to " + item.target, code};
        step.placed = true;
        TakeTheFoldersAccess(item.target);
    }
    return std::nullopt;
}

void EngineSwap::Commit(bool& restartRequired) {
    for (const Step& step : done_) {
        if (step.backedUp)
            DeleteEarlier(step.item.backup, step.item.target, restartRequired);
    }
    RemoveFolders();
}

void EngineSwap::Undo() {
    if (ended_)
        return;
    if (!done_.empty())
        run_log::Line("undo the swap: every new file goes, every earlier one comes back");
    for (auto step = done_.rbegin(); step != done_.rend(); ++step) {
        if (step->placed)
            DeleteLogged(step->item.target);
        DWORD code = 0;
        if (step->backedUp && !FileExists(step->item.target))
            Rename(step->item.backup, step->item.target, 0, code);
    }
    RemoveFolders();
}

void EngineSwap::RemoveFolders() {
    ended_ = true;
    RemoveFolder(staging_, stagingHeld_);
    // A backup that could not come back stays for the next run.
    if (backupHeld_) {
        backupHeld_.Reset();
        const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA(backup_.c_str()));
        run_log::Step("remove directory " + run_log::Path(backup_), removed);
    }
}

void FinishCutShortRun(const std::string& installDirectory,
                       const std::vector<std::string>& placedTargets,
                       bool& restartRequired) {
    const std::string backup = installDirectory + kBackupFolderName + "\\";
    const std::string staging = installDirectory + kStagingFolderName + "\\";
    for (const std::string& target : placedTargets) {
        const std::string aside = target + kBackupSuffix;
        const DWORD attributes = GetFileAttributesA(aside.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        run_log::Line("left by a run cut short: " + run_log::Path(aside));
        RestoreOrDelete(aside, target, restartRequired);
    }
    if (installDirectory.empty())
        return;
    if (ScopedHandle held = OpenLeftFolder(installDirectory + kBackupFolderName)) {
        run_log::Line("left by a run cut short: " + run_log::Path(backup) +
                      "; its files go back where the engine lacks them");
        ForEachEntry(backup, [&](const std::string& name, bool isFolder) {
            if (!isFolder)
                RestoreOrDelete(backup + name, installDirectory + name, restartRequired);
        });
        RemoveFolder(backup, held);
    }
    if (ScopedHandle held = OpenLeftFolder(installDirectory + kStagingFolderName)) {
        run_log::Line("left by a run cut short: " + run_log::Path(staging));
        RemoveFolder(staging, held);
    }
}

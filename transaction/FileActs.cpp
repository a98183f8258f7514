#include "transaction/FileActs.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/SafeWrite.h"

namespace file_acts {
namespace {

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

// Puts the earlier file `backup`, which could not be deleted, aside in the
// folder of `target` under a name of its own, and schedules that name's
// deletion for the next start of Windows. Never the target's own name,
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

}  // namespace

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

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

bool DeleteIfPresent(const std::string& path, DWORD& code) {
    code = 0;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return attributes == INVALID_FILE_ATTRIBUTES;
    const bool deleted = DeleteUnlessHeld(path, code);
    run_log::Step("delete " + run_log::Path(path), {deleted, code});
    return deleted;
}

bool DeleteOwnFile(const std::string& path, DWORD& code) {
    code = 0;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    const safe_write::Opened file = safe_write::OpenFile(
        code_page::ToWide(path, CP_ACP), FILE_WRITE_ATTRIBUTES | DELETE, 0, safe_write::Disposition::OpenExisting);
    if (file.refusal != safe_write::Refusal::None) {
        run_log::Line("not ours, left alone: " + run_log::Path(path) + ", " + safe_write::Describe(file.refusal));
        return true;
    }
    if (!file) {
        code = file.error;
        run_log::Step("delete " + run_log::Path(path), {false, code});
        return code == ERROR_FILE_NOT_FOUND;
    }
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool deleted =
        SetFileInformationByHandle(file.handle.Get(), FileBasicInfo, &basic, sizeof basic) &&
        SetFileInformationByHandle(file.handle.Get(), FileDispositionInfo, &disposition, sizeof disposition);
    code = deleted ? 0 : GetLastError();
    run_log::Step("delete " + run_log::Path(path), {deleted, code});
    return deleted;
}

bool Rename(const std::string& from, const std::string& to, DWORD flags, DWORD& code) {
    const run_log::CallResult renamed = run_log::Checked(MoveFileExA(from.c_str(), to.c_str(), flags));
    run_log::Step("rename " + run_log::Path(from) + " to " + run_log::Path(to), renamed);
    code = renamed.code;
    return renamed.succeeded;
}

void DeleteEarlier(const std::string& backup, const std::string& target, bool& restartRequired) {
    DWORD code = 0;
    if (DeleteUnlessHeld(backup, code)) {
        run_log::Line("delete the earlier " + run_log::Path(target) + ": ok");
        return;
    }
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return;
    run_log::Line("in use: the earlier " + run_log::Path(target) + ", " + run_log::ErrorText(code));
    restartRequired = PutAsideForTheNextStart(backup, target) || restartRequired;
}

bool RemoveFolder(const std::string& folder, ScopedHandle& held) {
    const std::string path = folder.substr(0, folder.size() - 1);
    if (!held) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return true;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA(path.c_str()));
            run_log::Step("a link stands in for " + run_log::Path(path) + ": remove the link", removed);
            return removed.succeeded;
        }
        safe_write::Opened opened = safe_write::OpenDirectory(code_page::ToWide(path, CP_ACP));
        if (!opened) {
            run_log::Line(run_log::Path(path) + " is refused, " +
                          (opened.refusal != safe_write::Refusal::None ? safe_write::Describe(opened.refusal)
                                                                       : run_log::SystemErrorText(opened.error)));
            return false;
        }
        held = std::move(opened.handle);
    }
    ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
        if (isFolder) {
            const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA((folder + name).c_str()));
            run_log::Step("remove directory " + run_log::Path(folder + name), removed);
        } else {
            DWORD code = 0;
            DeleteIfPresent(folder + name, code);
        }
    });
    held.Reset();
    DWORD code = 0;
    return RemoveEmptyFolder(path, code);
}

bool RemoveEmptyFolder(const std::string& path, DWORD& code) {
    code = 0;
    // A file of that name is not the folder that was made.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return true;
    const run_log::CallResult removed = run_log::Checked(RemoveDirectoryA(path.c_str()));
    run_log::Step("remove directory " + run_log::Path(path), removed);
    code = removed.code;
    return removed.succeeded;
}

}  // namespace file_acts

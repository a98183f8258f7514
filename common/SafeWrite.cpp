#include "common/SafeWrite.h"

#include <aclapi.h>

#include <vector>

#include "common/FileSystem.h"
#include "common/Ownership.h"
#include "core/text/FinalPath.h"

namespace safe_write {

namespace {

std::wstring FullPath(const std::wstring& path) {
    return GrownPath(
        [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
}

// The asked path as the system would report it: full, and with the 8.3 short
// names of its parts spelt out (GetLongPathNameW reads each part's name in
// its folder's listing, it follows no link).
std::wstring AskedPath(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    if (full.empty())
        return {};
    const std::wstring spelt =
        GrownPath([&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(full.c_str(), buffer, size); });
    return spelt.empty() ? full : spelt;
}

// Without regard to case, as the file system compares names.
bool SamePath(const std::wstring& one, const std::wstring& other) {
    const std::wstring a = ComparablePath<wchar_t>(one), b = ComparablePath<wchar_t>(other);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool ReachedWhereAsked(HANDLE handle, const std::wstring& path) {
    const std::wstring reached = FinalPathOf(handle);
    if (reached.empty())
        return false;
    // The short names are spelt out only where the paths differ: reading
    // every part's name in its folder's listing is the dearest question here.
    const std::wstring full = FullPath(path);
    if (!full.empty() && SamePath(full, reached))
        return true;
    const std::wstring asked = AskedPath(path);
    return !asked.empty() && SamePath(asked, reached);
}

// Whether the file belongs to the Administrators, SYSTEM, TrustedInstaller
// or this run's own account; a file of any other account is someone else's,
// who can still change it or what it leads to.
bool OwnedByUs(HANDLE handle) {
    return security_rules::OwnerIsOurs(OwnerOf(handle, SE_FILE_OBJECT), ThisRun().userSid);
}

MomentBetween gMomentBetween = nullptr;

// A file this run made and then refused (a racer linked it, or moved it, in
// the moment between) goes again, through the handle that made it: by its
// path, the racer could have put something else there meanwhile.
void Discard(HANDLE file) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Checks an opened file or directory; ERROR_SUCCESS when it passes.
DWORD Check(HANDLE handle, const std::wstring& path, bool existed, bool directory, Refusal& refusal) {
    HandleFacts facts;
    if (!FactsOf(handle, facts))
        return GetLastError();
    if (directory && (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ERROR_DIRECTORY;
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refusal = Refusal::ReparsePoint;
    else if (!directory && facts.links > 1)
        refusal = Refusal::SeveralLinks;
    else if (!ReachedWhereAsked(handle, path))
        refusal = Refusal::OtherPlace;
    else if (!directory && existed && ThisRun().elevated && !OwnedByUs(handle))
        refusal = Refusal::ForeignOwner;
    return refusal == Refusal::None ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// How often a name that is neither an existing file nor free is tried again.
constexpr int kOpenAttempts = 3;

// The rights the checks need, beside the caller's.
constexpr DWORD kCheckRights = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

Opened Fail(DWORD error, Refusal refusal = Refusal::None) {
    Opened opened;
    opened.error = error;
    opened.refusal = refusal;
    return opened;
}

}  // namespace

const char* Describe(Refusal refusal) {
    switch (refusal) {
        case Refusal::None:
            return "";
        case Refusal::ReparsePoint:
            return "it is a link (a reparse point)";
        case Refusal::SeveralLinks:
            return "the file has more than one name (a hard link)";
        case Refusal::OtherPlace:
            return "the system reaches it under another path (a link on the way)";
        case Refusal::ForeignOwner:
            return "the file belongs to another account";
        case Refusal::ForeignFolder:
            return "its folder belongs to another account";
    }
    return "";
}

Opened OpenDirectory(const std::wstring& path) {
    // No delete sharing: nobody renames it or puts a link in its place while it is held.
    ScopedHandle directory(CreateFileW(path.c_str(), kCheckRights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
    if (!directory)
        return Fail(GetLastError());
    Refusal refusal = Refusal::None;
    const DWORD checked = Check(directory.Get(), path, true, true, refusal);
    if (checked != ERROR_SUCCESS)
        return Fail(checked, refusal);
    Opened opened;
    opened.handle = std::move(directory);
    return opened;
}

Opened OpenFile(const std::wstring& path, DWORD access, DWORD share, Disposition disposition) {
    // The folder first: a file created in a folder that is a link would be
    // made behind the link before the file itself could be checked.
    const std::wstring full = FullPath(path);
    const std::size_t separator = full.find_last_of(L"\\/");
    if (full.empty() || separator == std::wstring::npos || separator + 1 == full.size())
        return Fail(ERROR_INVALID_NAME);
    // A drive's root keeps its backslash.
    const std::wstring folderPath = full.substr(0, separator == 2 && full[1] == L':' ? 3 : separator);
    const Opened folder = OpenDirectory(folderPath);
    if (!folder) {
        // For the file, a folder that is not there is a path not found.
        const bool missing = folder.error == ERROR_FILE_NOT_FOUND || folder.error == ERROR_DIRECTORY;
        return Fail(missing ? ERROR_PATH_NOT_FOUND : folder.error, folder.refusal);
    }
    // Its owner could change what the folder holds at any time.
    if (ThisRun().elevated && !OwnedByUs(folder.handle.Get()))
        return Fail(ERROR_ACCESS_DENIED, Refusal::ForeignFolder);

    // Never CREATE_ALWAYS or TRUNCATE_EXISTING: they would empty a linked
    // file at the opening, before any check. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself, and makes CREATE_NEW fail on one whose target is
    // missing instead of creating that target. Nor OPEN_ALWAYS: where links
    // are followed whatever the flag asks (Wine's Unix links), it would create
    // the missing target of a link; an existing file is opened, else a new
    // one created, and a name that is neither leads nowhere.
    DWORD error = ERROR_SUCCESS;
    // A file made new is opened for deletion too, to take it back if refused.
    const auto open = [&](DWORD creation) {
        const DWORD rights = access | kCheckRights | (creation == CREATE_NEW ? DELETE : 0);
        ScopedHandle opened(CreateFileW(path.c_str(), rights, share, nullptr, creation,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        error = opened ? ERROR_SUCCESS : GetLastError();
        return opened;
    };
    ScopedHandle file;
    bool existed = disposition == Disposition::OpenExisting;
    if (disposition == Disposition::CreateNew || disposition == Disposition::OpenExisting) {
        file = open(existed ? OPEN_EXISTING : CREATE_NEW);
    } else {
        for (int attempt = 0; attempt < kOpenAttempts && !file; ++attempt) {
            file = open(OPEN_EXISTING);
            existed = file.IsValid();
            if (error == ERROR_FILE_NOT_FOUND)
                file = open(CREATE_NEW);
            // ERROR_FILE_EXISTS: made by someone else in the moment between, or a link to nothing.
            if (error != ERROR_FILE_EXISTS)
                break;
        }
        if (error == ERROR_FILE_EXISTS)
            return Fail(ERROR_ACCESS_DENIED, Refusal::ReparsePoint);
    }
    if (!file)
        return Fail(error);
    if (!existed && gMomentBetween != nullptr)
        gMomentBetween(path);
    Refusal refusal = Refusal::None;
    const DWORD checked = Check(file.Get(), path, existed, false, refusal);
    if (checked != ERROR_SUCCESS) {
        if (!existed)
            Discard(file.Get());
        return Fail(checked, refusal);
    }
    if (disposition == Disposition::Replace && existed) {
        LARGE_INTEGER start = {};
        if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
            return Fail(GetLastError());
    }
    Opened opened;
    opened.handle = std::move(file);
    return opened;
}

void SetMomentBetweenForTests(MomentBetween call) {
    gMomentBetween = call;
}

}  // namespace safe_write

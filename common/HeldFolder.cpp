#include "common/HeldFolder.h"

#include <winternl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/FileSystem.h"

namespace {

// Only documented in the driver kit; the values Windows gives them.
constexpr ULONG kFileOpen = 0x00000001;
constexpr ULONG kFileSynchronousIoNonAlert = 0x00000020;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kObjectNameInformation = 1;
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE,
                                          ACCESS_MASK,
                                          POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK,
                                          PLARGE_INTEGER,
                                          ULONG,
                                          ULONG,
                                          ULONG,
                                          ULONG,
                                          PVOID,
                                          ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryObjectCall = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

// ntdll is in every process; these calls are what kernel32 is built on, and
// the only ones that open and rename relative to a folder's handle.
template <typename Call>
Call NtCall(const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

DWORD ErrorOf(NTSTATUS status) {
    static const auto toDosError = NtCall<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
    return toDosError != nullptr ? toDosError(status) : ERROR_GEN_FAILURE;
}

bool SamePath(const std::wstring& one, const std::wstring& two) {
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), two.c_str(), static_cast<int>(two.size()),
                                TRUE) == CSTR_EQUAL;
}

// Where the system has the entry open in `handle`, with its drive letter.
// Wine answers no final path longer than MAX_PATH; the object's name it keeps
// ("\??\C:\...") says the same at any length.
std::wstring PathOf(HANDLE handle, const std::wstring& systemName) {
    std::wstring path = FinalPathOf(handle);
    if (!path.empty())
        return path;
    if (systemName.compare(0, 4, L"\\??\\") != 0)
        return {};  // a device path: nothing a drive letter names
    path = systemName;
    path[1] = L'\\';
    path[2] = L'?';
    return path;
}

// `folder`'s system name extended by the one level `name`.
std::wstring SystemNameIn(const HeldEntry& folder, const std::wstring& name) {
    const std::wstring& own = folder.systemName;
    return own.empty() || own.back() == L'\\' ? own + name : own + L"\\" + name;
}

std::vector<std::pair<std::wstring, DWORD>>& Refusals() {
    static std::vector<std::pair<std::wstring, DWORD>> refusals;
    return refusals;
}

DWORD Rename(HeldEntry& entry, const HeldEntry& folder, const std::wstring& name, bool replace) {
    // As Windows, also where Wine would rename through any handle.
    if (!entry.canDelete)
        return ERROR_ACCESS_DENIED;
    static const auto setInformation = NtCall<NtSetInformationFileCall>("NtSetInformationFile");
    if (setInformation == nullptr)
        return ERROR_CALL_NOT_IMPLEMENTED;
    // The new name relative to the folder's handle: never a path that a link
    // could send elsewhere. (SetFileInformationByHandle would take the same,
    // but Wine turns its name into a full path first and then refuses it.)
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = folder.handle.Get();
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result = setInformation(entry.handle.Get(), &status, buffer.data(),
                                           static_cast<ULONG>(buffer.size()), kFileRenameInformation);
    if (result != 0)
        return ErrorOf(result);
    entry.path = PathIn(folder, name);
    entry.systemName = SystemNameIn(folder, name);
    return 0;
}

}  // namespace

// The cheapest answer to where an open landed: the drive-letter and the NT
// form of the final path each make a volume or mount-point lookup, on one
// system or the other.
std::wstring SystemNameOf(HANDLE handle) {
    static const auto queryObject = NtCall<NtQueryObjectCall>("NtQueryObject");
    if (queryObject == nullptr)
        return {};
    std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 4096);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            queryObject(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
        }
        if (needed <= buffer.size())
            return {};
        buffer.resize(needed);
    }
    return {};
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\" + path.substr(7);
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

std::wstring PathIn(const HeldEntry& folder, const std::wstring& name) {
    return folder.path.empty() || folder.path.back() == L'\\' ? folder.path + name : folder.path + L"\\" + name;
}

DWORD ListEntries(const HeldEntry& folder, std::vector<ListedEntry>& entries) {
    entries.clear();
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder.handle.Get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name),
                                   std::wstring(entry->ShortName, entry->ShortNameLength / sizeof(wchar_t)),
                                   entry->FileAttributes});
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

// The entry's attributes, from the open itself. (The fuller
// GetFileInformationByHandle also asks the volume's serial number, which
// under Wine costs many times the open.)
DWORD Describe(HeldEntry& entry) {
    FILE_BASIC_INFO information;
    if (!GetFileInformationByHandleEx(entry.handle.Get(), FileBasicInfo, &information, sizeof information))
        return GetLastError();
    entry.attributes = information.FileAttributes;
    return 0;
}

DWORD OpenHeld(const std::wstring& path, DWORD access, DWORD share, HeldEntry& entry, bool deletion) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    entry = HeldEntry();
    if (deletion) {
        entry.handle.Reset(CreateFileW(path.c_str(), access | DELETE, share, nullptr, OPEN_EXISTING, flags, nullptr));
        entry.canDelete = entry.handle.IsValid();
    }
    if (!entry.handle && (!deletion || GetLastError() == ERROR_SHARING_VIOLATION))
        entry.handle.Reset(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!entry.handle)
        return GetLastError();
    entry.systemName = SystemNameOf(entry.handle.Get());
    entry.path = PathOf(entry.handle.Get(), entry.systemName);
    if (entry.path.empty() || entry.systemName.empty())
        return ERROR_PATH_NOT_FOUND;
    return Describe(entry);
}

DWORD OpenEntry(const HeldEntry& folder,
                const std::wstring& name,
                DWORD access,
                DWORD share,
                HeldEntry& entry,
                bool describe) {
    static const auto createFile = NtCall<NtCreateFileCall>("NtCreateFile");
    entry = HeldEntry();
    if (createFile == nullptr)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/:") != std::wstring::npos)
        return ERROR_INVALID_NAME;
    UNICODE_STRING relative;
    relative.Buffer = const_cast<wchar_t*>(name.c_str());
    relative.Length = relative.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // Relative to the folder's handle: the system looks the name up in the
    // folder that handle holds, whatever its path names by now (a folder
    // renamed, or swapped for a link, after it was opened).
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, folder.handle.Get(), nullptr);
    auto open = [&](DWORD desired) {
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK status = {};
        const NTSTATUS result =
            createFile(&handle, desired | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr, 0, share,
                       kFileOpen, kFileSynchronousIoNonAlert | kFileOpenReparsePoint, nullptr, 0);
        if (result == 0)
            entry.handle.Reset(handle);
        return result == 0 ? DWORD{0} : ErrorOf(result);
    };
    DWORD error = open(access | DELETE);
    entry.canDelete = error == 0;
    if (error == ERROR_SHARING_VIOLATION)
        error = open(access);
    if (error != 0)
        return error;
    // Windows opens a link itself when asked to (FILE_OPEN_REPARSE_POINT), so
    // that a plain name of one level opened relative to a folder's handle is
    // always that folder's own entry. Wine follows a link even then and names
    // the place it leads to: the open is accepted only where the system names
    // it as the folder's own child, which reproduces the Windows rule. The
    // object's name is compared with the folder's own, both answered alike.
    entry.systemName = SystemNameOf(entry.handle.Get());
    if (folder.systemName.empty() || !SamePath(entry.systemName, SystemNameIn(folder, name))) {
        entry.handle.Reset();
        return kErrorLeadsElsewhere;
    }
    entry.path = PathIn(folder, name);
    return describe ? Describe(entry) : 0;
}

DWORD DeleteThroughHandle(HeldEntry& entry) {
    // The deletion is asked of the open itself: the system deletes the entry
    // that handle holds, the one checked, never what a path names by then.
    if (!entry.canDelete)
        return ERROR_SHARING_VIOLATION;
    for (const auto& [path, error] : Refusals()) {
        if (SamePath(WithoutLongPrefix(path), WithoutLongPrefix(entry.path)))
            return error;
    }
    // Where the system has it, the name goes at once, so that the folder can
    // go too while another program still holds the file with delete sharing.
    FILE_DISPOSITION_INFO_EX posix = {kDispositionDelete | kDispositionPosixSemantics};
    if (SetFileInformationByHandle(entry.handle.Get(), kFileDispositionInfoEx, &posix, sizeof posix))
        return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        return error;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(entry.handle.Get(), FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : GetLastError();
}

DWORD ClearAttributesThatStopDeletion(HANDLE file) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return GetLastError();
    if ((basic.FileAttributes & kAttributesThatStopDeletion) == 0)
        return 0;
    basic.FileAttributes &= ~kAttributesThatStopDeletion;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times leave the file's times as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
        basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) ? 0 : GetLastError();
}

DWORD RenameAside(HeldEntry& entry, const HeldEntry& folder, std::wstring& aside) {
    // Names as GetTempFileName makes them, which a later removal knows as the
    // engine's; started at a place of the clock's so that two runs seldom try
    // the same names first.
    const unsigned start = static_cast<unsigned>(GetTickCount64());
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
        std::wstring name = L"old0000.tmp";
        const unsigned number = start + attempt;
        for (int digit = 0; digit < 4; ++digit)
            name[6 - digit] = L"0123456789ABCDEF"[(number >> (4 * digit)) & 0xF];
        error = Rename(entry, folder, name, false);
        if (error == 0) {
            aside = name;
            return 0;
        }
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return error;
    }
    return error;
}

DWORD RenameWithin(HeldEntry& entry, const HeldEntry& folder, const std::wstring& name, bool replace) {
    return Rename(entry, folder, name, replace);
}

void RefuseDeletionForTest(const std::wstring& path, DWORD error) {
    Refusals().emplace_back(path, error);
}

void ClearRefusalsForTest() {
    Refusals().clear();
}

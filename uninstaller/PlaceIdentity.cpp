#include "uninstaller/PlaceIdentity.h"

#include <cstdint>
#include <cwctype>

#include "common/HeldFolder.h"

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all. A failed open shows
// as an empty handle, with the reason left in GetLastError.
ScopedHandle OpenPlace(const std::wstring& path, bool followLinks, DWORD access) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ScopedHandle(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

namespace {

IdentityRun* g_run = nullptr;

std::wstring UpperCase(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The file index alone, without the volume's serial number.
bool FileIndex(HANDLE handle, std::uint64_t& index) {
    struct StatusBlock {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using QueryFunction = LONG(NTAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
    constexpr int kFileInternalInformation = 6;
    static const auto query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    StatusBlock status = {};
    LARGE_INTEGER number = {};
    if (query == nullptr || query(handle, &status, &number, sizeof number, kFileInternalInformation) != 0)
        return false;
    index = static_cast<std::uint64_t>(number.QuadPart);
    return true;
}

}  // namespace

bool VolumeSerials::Find(const std::wstring& device, std::uint32_t& serial) const {
    for (const auto& [name, known] : serials_) {
        if (name == device) {
            serial = known;
            return true;
        }
    }
    return false;
}

void VolumeSerials::Remember(const std::wstring& device, std::uint32_t serial) {
    std::uint32_t known = 0;
    if (!Find(device, known))
        serials_.emplace_back(device, serial);
}

IdentityRun::IdentityRun() : previous_(g_run) {
    g_run = this;
}

IdentityRun::~IdentityRun() {
    g_run = previous_;
}

VolumeSerials* IdentityRun::CurrentSerials() {
    return g_run != nullptr ? &g_run->serials_ : nullptr;
}

Identities::Identities() : serials_(IdentityRun::CurrentSerials() != nullptr ? IdentityRun::CurrentSerials() : &own_) {}

Identities::Identities(VolumeSerials& serials) : serials_(&serials) {}

Lookup Identities::PlaceOf(const std::wstring& path, removal::PlaceId& id, std::wstring& finalPath) {
    if (!removal::IsPlainFullPath(path))
        return Lookup::Unresolved;
    const Lookup found = Identify(path, true, id, &finalPath);
    if (found != Lookup::Found)
        return found;
    return removal::IsPlainFullPath(finalPath) ? Lookup::Found : Lookup::Unresolved;
}

Lookup Identities::ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath) {
    chain.clear();
    removal::PlaceId own;
    const Lookup found = PlaceOf(path, own, finalPath);
    if (found != Lookup::Found)
        return found;
    chain.push_back(own);
    for (const std::wstring& named : {path, finalPath}) {
        const std::vector<std::wstring> parents = removal::PathAndParents(named);
        for (size_t i = 1; i < parents.size(); ++i) {
            removal::PlaceId parent;
            if (Identify(parents[i], false, parent, nullptr) != Lookup::Found)
                return Lookup::Unresolved;
            chain.push_back(parent);
        }
    }
    return Lookup::Found;
}

// `first`: the place asked about, which may be absent and whose final path is
// wanted; the folders above it are remembered by name.
Lookup Identities::Identify(const std::wstring& place, bool first, removal::PlaceId& id, std::wstring* finalPath) {
    // A folder named by the path and by its final path ("\\?\C:\...") is
    // the same folder: opened once.
    const std::wstring key = UpperCase(removal::WithoutLongPrefixWhereSame(place));
    if (!first) {
        for (const auto& [name, known] : folders_) {
            if (name == key) {
                id = known;
                return Lookup::Found;
            }
        }
    }
    ScopedHandle handle = OpenPlace(place, true);
    if (!handle) {
        const DWORD error = GetLastError();
        return first && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Lookup::Absent
                                                                                         : Lookup::Unresolved;
    }
    if (!IdentityOf(handle.Get(), id))
        return Lookup::Unresolved;
    if (finalPath != nullptr)
        *finalPath = FinalPathOf(handle.Get());
    if (!first)
        folders_.emplace_back(key, id);
    return Lookup::Found;
}

// The device of the local volume the handle's place lies on; empty for
// anything else (a redirector for shares), which is asked every time. Asked
// of the open's own name: Windows names it by its device
// ("\Device\HarddiskVolume2\..."), Wine by its drive ("\??\C:\..."), whose
// device is the one that drive stands for, as Wine itself answers the NT form
// of the final path. A drive's device is asked once per question, as the
// folders above the places are.
std::wstring Identities::LocalVolumeDevice(HANDLE handle) {
    const std::wstring name = SystemNameOf(handle);
    std::wstring device;
    if (name.size() > 6 && name.compare(0, 4, L"\\??\\") == 0 && name[5] == L':' && name[6] == L'\\') {
        const wchar_t letter = static_cast<wchar_t>(towupper(name[4]));
        for (const auto& [known, itsDevice] : drives_) {
            if (known == letter)
                device = itsDevice;
        }
        if (device.empty()) {
            wchar_t target[MAX_PATH] = {};
            const wchar_t drive[] = {letter, L':', L'\0'};
            if (QueryDosDeviceW(drive, target, MAX_PATH) == 0)
                return {};
            device = UpperCase(target);
            drives_.emplace_back(letter, device);
        }
    } else {
        device = UpperCase(name.substr(0, name.find(L'\\', std::wstring(L"\\Device\\").size())));
    }
    const std::wstring prefix = L"\\DEVICE\\HARDDISKVOLUME";
    return device.size() > prefix.size() && device.compare(0, prefix.size(), prefix) == 0 &&
                   device.find(L'\\', prefix.size()) == std::wstring::npos
               ? device
               : std::wstring();
}

bool Identities::IdentityOf(HANDLE handle, removal::PlaceId& id) {
    const std::wstring device = LocalVolumeDevice(handle);
    std::uint64_t index = 0;
    std::uint32_t serial = 0;
    if (!device.empty() && serials_->Find(device, serial) && FileIndex(handle, index)) {
        id = {serial, index};
        return true;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return false;
    id = {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    if (!device.empty())
        serials_->Remember(device, information.dwVolumeSerialNumber);
    return true;
}

Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath) {
    return Identities().ChainOf(path, chain, finalPath);
}

// Both places are asked in one question, each opened itself: the folders
// above them tell nothing about whether they are one.
bool IsSamePlace(const std::wstring& path, const std::wstring& other) {
    Identities identities;
    removal::PlaceId one;
    removal::PlaceId two;
    std::wstring finalPath;
    return identities.PlaceOf(path, one, finalPath) == Lookup::Found &&
           identities.PlaceOf(other, two, finalPath) == Lookup::Found && one == two;
}

// The folders above `path` are asked; of `folder` only the folder itself.
bool LiesInside(const std::wstring& path, const std::wstring& folder) {
    Identities identities;
    std::vector<removal::PlaceId> chain;
    removal::PlaceId folderId;
    std::wstring finalPath;
    if (identities.ChainOf(path, chain, finalPath) != Lookup::Found ||
        identities.PlaceOf(folder, folderId, finalPath) != Lookup::Found)
        return false;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (chain[i] == folderId)
            return true;
    }
    return false;
}

namespace {

// The root a plain full path begins with, as the drive-type question takes
// it; empty for a share or a path without one.
std::wstring RootOf(const std::wstring& path) {
    if (removal::IsSharePath(path))
        return {};
    const std::vector<std::wstring> chain = removal::PathAndParents(path);
    if (chain.empty())
        return {};
    std::wstring root = chain.back();
    if (root.compare(0, 4, L"\\\\?\\") == 0)
        root.erase(0, 4);
    return root;
}

// The kind of the volume whose root a plain full path begins with.
VolumeKind KindOfRoot(const std::wstring& path) {
    if (removal::IsSharePath(path))
        return VolumeKind::Network;
    const std::wstring root = RootOf(path);
    if (root.empty())
        return VolumeKind::Local;
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOTE:
            return VolumeKind::Network;
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
            return VolumeKind::Removable;
        default:
            return VolumeKind::Local;
    }
}

}  // namespace

VolumeKind VolumeKindOf(const std::wstring& path) {
    const VolumeKind written = KindOfRoot(path);
    if (written != VolumeKind::Local)
        return written;
    // A link on the way may lead elsewhere; the system holds where.
    const ScopedHandle place = OpenPlace(path, true);
    const std::wstring finalPath = place ? FinalPathOf(place.Get()) : std::wstring();
    if (finalPath.empty())
        return VolumeKind::Local;
    // The root just asked about is not asked again (the drive type is a
    // trip to the mount manager under Wine, a volume lookup on Windows).
    const std::wstring root = RootOf(finalPath);
    if (!root.empty() && !removal::IsSharePath(path) &&
        CompareStringOrdinal(root.c_str(), -1, RootOf(path).c_str(), -1, TRUE) == CSTR_EQUAL)
        return VolumeKind::Local;
    return KindOfRoot(finalPath);
}

std::wstring SystemPath(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = get(path, MAX_PATH);
    // On success these functions return the length without the terminator; a result of MAX_PATH or
    // more is the size they would have needed, and the buffer is then not usable.
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    // "C:\Dir\\" becomes "C:\Dir", while "C:\" stays, because the character before its last
    // separator is a colon.
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

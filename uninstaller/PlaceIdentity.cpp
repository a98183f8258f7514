/*
 * Answers questions about paths by opening what they name and comparing volume serial number and
 * file index instead of text. ChainOf is the core: it collects the identities of a place and of
 * the folders above it, and IsSamePlace and LiesInside compare such chains. VolumeKindOf judges
 * the root of the written path first and then that of the final path. The remaining functions
 * fetch and trim path strings.
 */
#include "PlaceIdentity.h"

#include <cstdint>

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all. A failed open shows
// as an empty handle, with the reason left in GetLastError.
ScopedHandle OpenPlace(const std::wstring& path, bool followLinks, DWORD access) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ScopedHandle(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath) {
    chain.clear();
    auto identify = [&](const std::wstring& place, bool first) {
        ScopedHandle handle = OpenPlace(place, true);
        BY_HANDLE_FILE_INFORMATION information;
        if (!handle) {
            // Only the place itself may count as absent. A parent that cannot be opened means the
            // chain would have a gap, so the whole lookup becomes Unresolved.
            const DWORD error = GetLastError();
            return first && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Lookup::Absent
                                                                                             : Lookup::Unresolved;
        }
        if (!GetFileInformationByHandle(handle.Get(), &information))
            return Lookup::Unresolved;
        // The two 32-bit halves form one 64-bit index: high 1 and low 2 give 0x100000002. The
        // index is unique only within a volume, hence the serial number beside it.
        chain.push_back({information.dwVolumeSerialNumber,
                         (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow});
        if (first)
            finalPath = FinalPathOf(handle.Get());
        return Lookup::Found;
    };
    if (!removal::IsPlainFullPath(path))
        return Lookup::Unresolved;
    const Lookup own = identify(path, true);
    if (own != Lookup::Found)
        return own;
    if (!removal::IsPlainFullPath(finalPath))
        return Lookup::Unresolved;
    // Index 0 is the place itself, already identified above, so both walks start at 1. Folders
    // common to both paths enter the chain twice, which does no harm to a search for a match.
    for (const std::wstring& named : {path, finalPath}) {
        const std::vector<std::wstring> parents = removal::PathAndParents(named);
        for (size_t i = 1; i < parents.size(); ++i) {
            if (identify(parents[i], false) != Lookup::Found)
                return Lookup::Unresolved;
        }
    }
    return Lookup::Found;
}

bool IsSamePlace(const std::wstring& path, const std::wstring& other) {
    std::vector<removal::PlaceId> one;
    std::vector<removal::PlaceId> two;
    std::wstring finalPath;
    return ChainOf(path, one, finalPath) == Lookup::Found && ChainOf(other, two, finalPath) == Lookup::Found &&
           one.front() == two.front();
}

bool LiesInside(const std::wstring& path, const std::wstring& folder) {
    std::vector<removal::PlaceId> chain;
    std::vector<removal::PlaceId> folderChain;
    std::wstring finalPath;
    if (ChainOf(path, chain, finalPath) != Lookup::Found || ChainOf(folder, folderChain, finalPath) != Lookup::Found)
        return false;
    // Starting at 1 leaves out the place itself, so a folder does not lie inside itself.
    for (size_t i = 1; i < chain.size(); ++i) {
        if (chain[i] == folderChain.front())
            return true;
    }
    return false;
}

namespace {

// The kind of the volume whose root a plain full path begins with.
VolumeKind KindOfRoot(const std::wstring& path) {
    if (removal::IsSharePath(path))
        return VolumeKind::Network;
    const std::vector<std::wstring> chain = removal::PathAndParents(path);
    if (chain.empty())
        return VolumeKind::Local;
    std::wstring root = chain.back();
    if (root.compare(0, 4, L"\\\\?\\") == 0)
        root.erase(0, 4);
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
    // A path that cannot be opened keeps the judgement made from its written form, which is Local
    // at this point.
    return finalPath.empty() ? VolumeKind::Local : KindOfRoot(finalPath);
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

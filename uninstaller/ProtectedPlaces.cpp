#include "ProtectedPlaces.h"

#include <shlobj.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "FileSystem.h"
#include "PlaceIdentity.h"
#include "RemovalRules.h"
#include "Scoped.h"

namespace {

// A folder's path in a text value of an open key, expandable text expanded;
// empty when there is none.
std::wstring PathValue(HKEY key, const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    wchar_t expanded[MAX_PATH] = {};
    const DWORD length = ExpandEnvironmentStringsW(value, expanded, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::wstring(expanded) : std::wstring();
}

// The identities one guard call asks for: each folder's once, and each local
// volume's serial number once. The serial number is the slow question: the
// system answers it through the volume's device (under Wine about twenty
// server requests, against one for the file index and three for the device's
// name), and the guard asks it of about a hundred and fifty places that lie
// on one or two volumes.
class Identities {
  public:
    // As ChainOf (PlaceIdentity.h), from the same questions.
    Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath) {
        chain.clear();
        if (!removal::IsPlainFullPath(path))
            return Lookup::Unresolved;
        removal::PlaceId own;
        const Lookup found = Identify(path, true, own, &finalPath);
        if (found != Lookup::Found)
            return found;
        if (!removal::IsPlainFullPath(finalPath))
            return Lookup::Unresolved;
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

  private:
    // `first`: the place asked about, which may be absent and whose final
    // path is wanted; the folders above it are remembered by name.
    Lookup Identify(const std::wstring& place, bool first, removal::PlaceId& id, std::wstring* finalPath) {
        const std::wstring key = UpperCase(place);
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

    bool IdentityOf(HANDLE handle, removal::PlaceId& id) {
        // The device of a local volume ("\Device\HarddiskVolume2") names one
        // volume for as long as the system runs; anything else (a redirector
        // for shares) is asked every time.
        const std::wstring device = LocalVolumeDevice(handle);
        std::uint64_t index = 0;
        if (!device.empty() && FileIndex(handle, index)) {
            for (const auto& [name, serial] : serials_) {
                if (name == device) {
                    id = {serial, index};
                    return true;
                }
            }
        }
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(handle, &information))
            return false;
        id = {information.dwVolumeSerialNumber,
              (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
        if (!device.empty())
            serials_.emplace_back(device, information.dwVolumeSerialNumber);
        return true;
    }

    // The file index alone, without the volume's serial number.
    static bool FileIndex(HANDLE handle, std::uint64_t& index) {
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

    static std::wstring LocalVolumeDevice(HANDLE handle) {
        const std::wstring path = GrownPath([&](wchar_t* buffer, DWORD size) {
            return GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        });
        const std::wstring prefix = L"\\DEVICE\\HARDDISKVOLUME";
        const size_t end = path.find(L'\\', prefix.size());
        const std::wstring device = UpperCase(path.substr(0, end));
        return device.size() > prefix.size() && device.compare(0, prefix.size(), prefix) == 0 ? device : std::wstring();
    }

    static std::wstring UpperCase(std::wstring text) {
        if (!text.empty())
            CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
        return text;
    }

    std::vector<std::pair<std::wstring, removal::PlaceId>> folders_;
    std::vector<std::pair<std::wstring, std::uint32_t>> serials_;
};

// Where a protected folder's path comes from, and whether the system must
// know it.
enum class Need { Required, IfPresent };
enum class Extent { Itself, EverythingInside };

class PlaceGatherer {
  public:
    explicit PlaceGatherer(Identities& identities) : identities_(identities) {}
    void Add(const std::wstring& path, Need need, Extent extent) {
        if (path.empty()) {
            if (need == Need::Required)
                MarkUnresolved();
            return;
        }
        std::vector<removal::PlaceId> chain;
        std::wstring finalPath;
        switch (identities_.ChainOf(path, chain, finalPath)) {
            case Lookup::Found:
                if (extent == Extent::EverythingInside)
                    places_.KeepWithEverythingInside(chain);
                else
                    places_.Keep(chain);
                return;
            case Lookup::Absent:
                if (need == Need::Required)
                    MarkUnresolved();
                return;
            case Lookup::Unresolved:
                MarkUnresolved();
                return;
        }
    }
    void AddShellFolder(int identifier, Need need, Extent extent = Extent::Itself) {
        wchar_t path[MAX_PATH] = {};
        const bool known = SUCCEEDED(SHGetFolderPathW(nullptr, identifier, nullptr, SHGFP_TYPE_CURRENT, path));
        Add(known ? std::wstring(path) : std::wstring(), need, extent);
    }
    void AddEnvironment(const wchar_t* name) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(name, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            Add(path, Need::IfPresent, Extent::Itself);
    }
    void AddRegistryValue(HKEY key, const wchar_t* name, Need need) { Add(PathValue(key, name), need, Extent::Itself); }
    // Every folder in `folder`: the users folder holds the profiles.
    void AddEachFolderIn(const std::wstring& folder) {
        WIN32_FIND_DATAW entry;
        ScopedFind listing(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchLimitToDirectories, nullptr, 0));
        if (!listing)
            return;
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && removal::MayFollowName(entry.cFileName))
                Add(folder + L"\\" + entry.cFileName, Need::IfPresent, Extent::Itself);
        } while (FindNextFileW(listing.Get(), &entry));
    }
    const removal::ProtectedPlaces& Places() const { return places_; }
    bool Resolved() const { return resolved_; }
    Identities& Ids() { return identities_; }

  private:
    void MarkUnresolved() {
        places_.MarkUnresolved();
        resolved_ = false;
    }
    Identities& identities_;
    removal::ProtectedPlaces places_;
    bool resolved_ = true;
};

// Gathers every place that must stay into `gather`.
void GatherProtectedPlaces(PlaceGatherer& gather) {
    constexpr Extent kInside = Extent::EverythingInside;

    // Every drive's root; a drive without a medium holds nothing to remove.
    {
        const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        wchar_t drives[4 * 26 + 1] = {};
        const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
        for (const wchar_t* root = drives; length > 0 && length < std::size(drives) && *root != L'\0';
             root += wcslen(root) + 1) {
            std::vector<removal::PlaceId> chain;
            std::wstring finalPath;
            if (gather.Ids().ChainOf(root, chain, finalPath) == Lookup::Found)
                gather.Add(root, Need::IfPresent, Extent::Itself);
        }
    }

    // The Windows folder with all it holds, by every name the system gives it;
    // "Sysnative" is the 64-bit system folder as a 32-bit program on 64-bit
    // Windows reaches it.
    const std::wstring windows = SystemPath(GetWindowsDirectoryW);
    gather.Add(windows, Need::Required, kInside);
    gather.Add(SystemPath(GetSystemWindowsDirectoryW), Need::Required, kInside);
    gather.AddShellFolder(CSIDL_WINDOWS, Need::Required, kInside);
    gather.Add(SystemPath(GetSystemDirectoryW), Need::Required, kInside);
    gather.AddShellFolder(CSIDL_SYSTEM, Need::Required, kInside);
    gather.AddShellFolder(CSIDL_SYSTEMX86, Need::IfPresent, kInside);
    gather.Add(SystemPath(GetSystemWow64DirectoryW), Need::IfPresent, kInside);
    if (!windows.empty())
        gather.Add(windows + L"\\Sysnative", Need::IfPresent, kInside);

    // The program-files and common-files folders of both kinds of programs,
    // ProgramData, the users folder and the profiles, as the shell, the
    // environment and the registry name them.
    gather.AddShellFolder(CSIDL_PROGRAM_FILES, Need::Required);
    gather.AddShellFolder(CSIDL_PROGRAM_FILES_COMMON, Need::Required);
    gather.AddShellFolder(CSIDL_COMMON_APPDATA, Need::Required);
    gather.AddShellFolder(CSIDL_PROGRAM_FILESX86, Need::IfPresent);
    gather.AddShellFolder(CSIDL_PROGRAM_FILES_COMMONX86, Need::IfPresent);
    gather.AddShellFolder(CSIDL_PROFILE, Need::IfPresent);
    for (const wchar_t* name :
         {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles", L"CommonProgramFiles(x86)",
          L"CommonProgramW6432", L"ProgramData", L"ALLUSERSPROFILE", L"PUBLIC", L"USERPROFILE"})
        gather.AddEnvironment(name);
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        ScopedKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE | view, key.Receive()) != ERROR_SUCCESS)
            continue;
        for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir", L"CommonFilesDir",
                                    L"CommonFilesDir (x86)", L"CommonW6432Dir"})
            gather.AddRegistryValue(key.Get(), name, Need::IfPresent);
    }

    ScopedKey profiles;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                      KEY_READ | KEY_WOW64_64KEY, profiles.Receive()) != ERROR_SUCCESS) {
        gather.Add({}, Need::Required, Extent::Itself);
        return;
    }
    gather.AddRegistryValue(profiles.Get(), L"ProfilesDirectory", Need::Required);
    for (const wchar_t* name : {L"Default", L"Public", L"ProgramData"})
        gather.AddRegistryValue(profiles.Get(), name, Need::IfPresent);
    wchar_t subkey[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(std::size(subkey));
        if (RegEnumKeyExW(profiles.Get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ScopedKey profile;
        if (RegOpenKeyExW(profiles.Get(), subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, profile.Receive()) ==
            ERROR_SUCCESS)
            gather.AddRegistryValue(profile.Get(), L"ProfileImagePath", Need::IfPresent);
    }
    const std::wstring users = PathValue(profiles.Get(), L"ProfilesDirectory");
    if (!users.empty())
        gather.AddEachFolderIn(users);
}

}  // namespace

TreeGuard GuardTreeRemoval(const std::string& path) {
    const std::wstring target = code_page::ToWide(path, CP_ACP);
    if (!removal::IsPlainFullPath(target))
        return TreeGuard::Unresolved;
    if (removal::IsRootPath(target))
        return TreeGuard::Protected;
    Identities identities;
    std::vector<removal::PlaceId> chain;
    std::wstring finalPath;
    if (identities.ChainOf(target, chain, finalPath) != Lookup::Found)
        return TreeGuard::Unresolved;
    if (removal::IsRootPath(finalPath))
        return TreeGuard::Protected;
    PlaceGatherer gather(identities);
    GatherProtectedPlaces(gather);
    if (!gather.Resolved())
        return TreeGuard::Unresolved;
    return gather.Places().MayRemove(chain) ? TreeGuard::May : TreeGuard::Protected;
}

bool MayRemoveDirectoryTree(const std::string& path) {
    return GuardTreeRemoval(path) == TreeGuard::May;
}

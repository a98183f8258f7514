#include "uninstaller/ProtectedPlaces.h"

#include <shlobj.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/Scoped.h"
#include "core/removal/RemovalRules.h"
#include "uninstaller/PlaceIdentity.h"

namespace {

// A folder's path in a text value of an open key, expandable text expanded;
// empty when there is none.
std::wstring PathValue(HKEY key, const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD type = 0;
    // One character less than the buffer is offered, so the zeroed last one ends the text even if
    // the registry value was stored without a terminator. A value that does not fit makes the
    // query fail and yields an empty path.
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    wchar_t expanded[MAX_PATH] = {};
    const DWORD length = ExpandEnvironmentStringsW(value, expanded, MAX_PATH);
    // Unlike the lengths in SystemPath, this one counts the terminator, so MAX_PATH itself still
    // fits.
    return length > 0 && length <= MAX_PATH ? std::wstring(expanded) : std::wstring();
}

// Where a protected folder's path comes from, and whether the system must
// know it.
enum class Need { Required, IfPresent };
// Itself protects the folder but leaves its subfolders removable, as a program's own folder under
// the program-files folder must be. EverythingInside refuses those as well.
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
        switch (Look(path, chain)) {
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
    // The place's chain (as ChainOf); a folder named several times (the
    // Windows folder by the system, the shell and the environment) is looked
    // up once per gathering.
    Lookup Look(const std::wstring& path, std::vector<removal::PlaceId>& chain) {
        std::wstring key = path;
        if (!key.empty())
            CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
        for (const Looked& looked : looked_) {
            if (looked.name == key) {
                chain = looked.chain;
                return looked.found;
            }
        }
        std::wstring finalPath;
        const Lookup found = identities_.ChainOf(path, chain, finalPath);
        looked_.push_back({key, found, chain});
        return found;
    }
    const removal::ProtectedPlaces& Places() const { return places_; }
    bool Resolved() const { return resolved_; }

  private:
    void MarkUnresolved() {
        places_.MarkUnresolved();
        resolved_ = false;
    }
    struct Looked {
        std::wstring name;
        Lookup found;
        std::vector<removal::PlaceId> chain;
    };
    Identities& identities_;
    std::vector<Looked> looked_;
    removal::ProtectedPlaces places_;
    bool resolved_ = true;
};

// The error mode of the calling thread alone, where the system has one (from
// Windows 7): the gathering may run beside the removal's own thread.
class QuietThread {
  public:
    explicit QuietThread(DWORD mode) {
        using SetThreadMode = BOOL(WINAPI*)(DWORD, LPDWORD);
        setThreadMode_ = reinterpret_cast<SetThreadMode>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadErrorMode")));
        if (setThreadMode_ == nullptr || !setThreadMode_(mode, &previous_)) {
            setThreadMode_ = nullptr;
            previous_ = SetErrorMode(mode);
        }
    }
    ~QuietThread() {
        if (setThreadMode_ != nullptr)
            setThreadMode_(previous_, nullptr);
        else
            SetErrorMode(previous_);
    }
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;

  private:
    BOOL(WINAPI* setThreadMode_)(DWORD, LPDWORD) = nullptr;
    DWORD previous_ = 0;
};

// Gathers every place that must stay into `gather`.
void GatherProtectedPlaces(PlaceGatherer& gather) {
    constexpr Extent kInside = Extent::EverythingInside;

    // Every drive's root; a drive without a medium holds nothing to remove.
    {
        const QuietThread quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        wchar_t drives[4 * 26 + 1] = {};
        const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
        for (const wchar_t* root = drives; length > 0 && length < std::size(drives) && *root != L'\0';
             root += wcslen(root) + 1) {
            std::vector<removal::PlaceId> chain;
            if (gather.Look(root, chain) == Lookup::Found)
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

namespace {

// The places gathered once in the current run, nullptr outside a run.
RemovalRun* g_run = nullptr;

}  // namespace

struct RemovalRun::Gathered {
    removal::ProtectedPlaces places;
    bool resolved = true;
};

namespace {

void Gather(PlaceGatherer& gather, RemovalRun::Gathered& gathered) {
    GatherProtectedPlaces(gather);
    gathered.places = gather.Places();
    gathered.resolved = gather.Resolved();
}

// The gathering thread: identities and serial numbers of its own, so that
// it shares nothing with the removal's thread but what it fills in.
DWORD WINAPI GatherBeside(void* parameter) {
    auto& gathered = *static_cast<RemovalRun::Gathered*>(parameter);
    try {
        VolumeSerials serials;
        Identities identities(serials);
        PlaceGatherer gather(identities);
        Gather(gather, gathered);
    } catch (...) {
        // Nothing can be shown safe without them.
        gathered.resolved = false;
    }
    return 0;
}

}  // namespace

RemovalRun::RemovalRun() : identities_(std::make_unique<IdentityRun>()), previous_(g_run) {
    g_run = this;
    gathered_ = std::make_unique<Gathered>();
    gathering_.Reset(CreateThread(nullptr, 0, GatherBeside, gathered_.get(), 0, nullptr));
    // Without a thread, the first guard question gathers them itself.
    if (!gathering_)
        gathered_.reset();
}

RemovalRun::~RemovalRun() {
    AwaitGathering();
    g_run = previous_;
}

void RemovalRun::AwaitGathering() {
    if (gathering_) {
        WaitForSingleObject(gathering_.Get(), INFINITE);
        gathering_.Reset();
    }
}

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
    // The places that must stay, gathered once per run: the system's folders
    // do not move while it runs.
    std::unique_ptr<RemovalRun::Gathered> own;
    if (g_run != nullptr)
        g_run->AwaitGathering();
    RemovalRun::Gathered* gathered = g_run != nullptr ? g_run->gathered_.get() : nullptr;
    if (gathered == nullptr) {
        PlaceGatherer gather(identities);
        own = std::make_unique<RemovalRun::Gathered>();
        Gather(gather, *own);
        gathered = own.get();
        if (g_run != nullptr)
            g_run->gathered_ = std::move(own);
    }
    if (!gathered->resolved)
        return TreeGuard::Unresolved;
    return gathered->places.MayRemove(chain) ? TreeGuard::May : TreeGuard::Protected;
}

bool MayRemoveDirectoryTree(const std::string& path) {
    return GuardTreeRemoval(path) == TreeGuard::May;
}

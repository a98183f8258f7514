#include "Removal.h"

#include "CodePage.h"

#include <shlobj.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Registry.h"
#include "RemovalRules.h"
#include "RunLog.h"
#include "Scoped.h"
#include "SpecialFolder.h"

namespace {

const char kAppletName[] = "\\bdeadmin.cpl";
const char kEngineKey[] = "Database Engine";
const char kUninstallKey[] = "Borland Database Engine";
const wchar_t kCleanUpTest[] = L"\\delmorrant.bat";
// Relative to the interpreter's working directory, so that the folder's name
// never reaches the interpreter's command line, where it would expand "%...%".
const wchar_t kCleanUpStart[] = L".\\DelMorrant.bat";

// ---- Wide paths and handles --------------------------------------------------

bool WideFileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A directory (or file) opened to ask what it is. `followLinks` false opens a
// link itself. Without FILE_SHARE_DELETE nobody can rename or remove it while
// the handle is held.
ScopedHandle OpenPlace(const std::wstring& path, bool followLinks, DWORD access = FILE_READ_ATTRIBUTES) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ScopedHandle(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The path the system holds for an open handle, links resolved ("\\?\C:\...").
// Empty when it has none with a drive letter or share.
std::wstring FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

// ---- The guard ---------------------------------------------------------------

enum class Lookup { Found, Absent, Unresolved };

// The identity of `path` (links followed) and of every folder it lies in,
// both by its name and by its final path: an alias or a link on the way shows
// in the one, the folders really above it in the other.
Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath) {
    chain.clear();
    auto identify = [&](const std::wstring& place, bool first) {
        ScopedHandle handle = OpenPlace(place, true);
        BY_HANDLE_FILE_INFORMATION information;
        if (!handle) {
            const DWORD error = GetLastError();
            return first && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Lookup::Absent
                                                                                             : Lookup::Unresolved;
        }
        if (!GetFileInformationByHandle(handle.Get(), &information))
            return Lookup::Unresolved;
        chain.push_back({information.dwVolumeSerialNumber,
                         (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow});
        if (first)
            finalPath = FinalPath(handle.Get());
        return Lookup::Found;
    };
    if (!removal::IsPlainFullPath(path))
        return Lookup::Unresolved;
    const Lookup own = identify(path, true);
    if (own != Lookup::Found)
        return own;
    if (!removal::IsPlainFullPath(finalPath))
        return Lookup::Unresolved;
    for (const std::wstring& named : {path, finalPath}) {
        const std::vector<std::wstring> parents = removal::PathAndParents(named);
        for (size_t i = 1; i < parents.size(); ++i) {
            if (identify(parents[i], false) != Lookup::Found)
                return Lookup::Unresolved;
        }
    }
    return Lookup::Found;
}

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

// Where a protected folder's path comes from, and whether the system must
// know it.
enum class Need { Required, IfPresent };
enum class Extent { Itself, EverythingInside };

class PlaceGatherer {
  public:
    void Add(const std::wstring& path, Need need, Extent extent) {
        if (path.empty()) {
            if (need == Need::Required)
                places_.MarkUnresolved();
            return;
        }
        std::vector<removal::PlaceId> chain;
        std::wstring finalPath;
        switch (ChainOf(path, chain, finalPath)) {
            case Lookup::Found:
                if (extent == Extent::EverythingInside)
                    places_.KeepWithEverythingInside(chain);
                else
                    places_.Keep(chain);
                return;
            case Lookup::Absent:
                if (need == Need::Required)
                    places_.MarkUnresolved();
                return;
            case Lookup::Unresolved:
                places_.MarkUnresolved();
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

  private:
    removal::ProtectedPlaces places_;
};

std::wstring SystemPath(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = get(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

removal::ProtectedPlaces GatherProtectedPlaces() {
    PlaceGatherer gather;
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
            if (ChainOf(root, chain, finalPath) == Lookup::Found)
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
        return gather.Places();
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
    return gather.Places();
}

// ---- The walk ----------------------------------------------------------------

// Removes a reparse point itself: a directory link with RemoveDirectoryW, a
// file link with DeleteFileW. What it points at is never touched.
void RemoveLink(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
    else
        DeleteFileW(path.c_str());
}

// One directory of the walk: held open while it is listed, so that it cannot
// be swapped for a link meanwhile, and listed by the path the system holds for
// that handle.
struct Level {
    ScopedHandle directory;
    std::wstring path;  // final path, no trailing separator
    ScopedFind subdirectories;
    bool listed = false;  // the listing of subdirectories has begun
};

// Opens `path` as a directory to walk, if it is one and no link at this
// moment, and deletes its files that match `mask`. `inTree` is set for a
// subdirectory found by the walk: `path` is then its parent's final path and
// the listed name.
bool Enter(const std::wstring& path, bool inTree, const std::wstring& mask, std::vector<Level>& stack) {
    Level level;
    level.directory = OpenPlace(path, false, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information;
    if (!level.directory || !GetFileInformationByHandle(level.directory.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        removal::StepFor(information.dwFileAttributes) == removal::DirectoryStep::RemoveLink)
        return false;
    // The path the system holds for the handle. A subdirectory whose final
    // path is not the one it was entered by was reached through a link: Wine
    // follows a directory link even when asked not to, and reports the
    // target's attributes, so this check catches what the attributes miss
    // there. Where the system cannot tell (Wine answers no final path longer
    // than MAX_PATH), the path just opened names the held directory.
    level.path = FinalPath(level.directory.Get());
    if (level.path.empty())
        level.path = path;
    else if (inTree && CompareStringOrdinal(level.path.c_str(), static_cast<int>(level.path.size()), path.c_str(),
                                            static_cast<int>(path.size()), TRUE) != CSTR_EQUAL)
        return false;

    WIN32_FIND_DATAW entry;
    ScopedFind files(FindFirstFileW((level.path + L"\\" + mask).c_str(), &entry));
    if (files) {
        do {
            if (removal::ListingYields(entry.dwFileAttributes, removal::kFileListing) &&
                removal::MayFollowName(entry.cFileName))
                DeleteFileW((level.path + L"\\" + entry.cFileName).c_str());
        } while (FindNextFileW(files.Get(), &entry));
    }
    stack.push_back(std::move(level));
    return true;
}

// The next entry of the level's listing of subdirectories, if any.
bool NextSubdirectory(Level& level, WIN32_FIND_DATAW& entry) {
    for (;;) {
        if (!level.listed) {
            level.listed = true;
            level.subdirectories.Reset(FindFirstFileW((level.path + L"\\*").c_str(), &entry));
            if (!level.subdirectories)
                return false;
        } else if (!level.subdirectories || !FindNextFileW(level.subdirectories.Get(), &entry)) {
            return false;
        }
        if (removal::ListingYields(entry.dwFileAttributes, removal::kDirectoryListing) &&
            removal::MayFollowName(entry.cFileName))
            return true;
    }
}

// `path` without trailing separators, unless that would leave a drive ("C:").
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

// Opens the keys one inside the other; false at the first that cannot be
// opened, so that nothing is read from or deleted below another key.
bool OpenPath(Registry& registry, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!registry.OpenKey(key, false))
            return false;
    }
    return true;
}

void LogKeyDeletion(const std::string& key, bool deleted) {
    run_log::Line("delete the " + key + " with its subkeys: " + (deleted ? "ok" : "not deleted (absent, or refused)"));
}

}  // namespace

void DeleteDirectoryTree(const std::string& directory, const std::string& mask, bool recurse) {
    // An empty path would stand for the current directory.
    if (directory.empty())
        return;
    // The directory given may itself be a link: then only the link goes.
    const std::wstring own = WithoutTrailingSeparators(code_page::ToWide(directory, CP_ACP));
    const DWORD attributes = GetFileAttributesW(own.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && removal::StepFor(attributes) == removal::DirectoryStep::RemoveLink) {
        RemoveLink(own, attributes);
        return;
    }
    const std::wstring wideMask = code_page::ToWide(mask, CP_ACP);
    std::vector<Level> stack;
    if (!Enter(own, false, wideMask, stack))
        return;
    // Depth first, each subdirectory emptied and removed before the next, the
    // directory itself last; the stack holds one listing per level.
    while (!stack.empty()) {
        WIN32_FIND_DATAW entry;
        if (recurse && NextSubdirectory(stack.back(), entry)) {
            const std::wstring path = stack.back().path + L"\\" + entry.cFileName;
            if (removal::StepFor(entry.dwFileAttributes) == removal::DirectoryStep::RemoveLink)
                RemoveLink(path, entry.dwFileAttributes);
            else
                Enter(path, true, wideMask, stack);  // a plain file here is no directory: nothing happens
            continue;
        }
        const std::wstring path = stack.back().path;
        stack.pop_back();  // the handle must go before the directory can
        RemoveDirectoryW(path.c_str());
    }
}

bool MayRemoveDirectoryTree(const std::string& path) {
    const std::wstring target = code_page::ToWide(path, CP_ACP);
    if (!removal::IsPlainFullPath(target) || removal::IsRootPath(target))
        return false;
    std::vector<removal::PlaceId> chain;
    std::wstring finalPath;
    if (ChainOf(target, chain, finalPath) != Lookup::Found || removal::IsRootPath(finalPath))
        return false;
    return GatherProtectedPlaces().MayRemove(chain);
}

void RemoveInstallation() {
    // Without the system folder the path would name a file in the current
    // drive's root.
    const std::string system = GetSpecialFolder(SpecialFolder::System);
    if (!system.empty()) {
        const run_log::CallResult deleted = run_log::Checked(DeleteFileA((system + kAppletName).c_str()));
        run_log::Step("delete " + run_log::Path(system + kAppletName), deleted);
    }

    Registry registry;
    if (OpenPath(registry, {"Software", "Borland", kEngineKey})) {
        const std::string configFile = registry.ReadString("CONFIGFILE01");
        if (!configFile.empty()) {
            const run_log::CallResult deleted = run_log::Checked(DeleteFileA(configFile.c_str()));
            run_log::Step("delete the configuration file " + run_log::Path(configFile), deleted);
        }
        const std::string dllPath = registry.ReadString("DLLPath");
        if (!DirectoryExists(dllPath)) {
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": no such directory, nothing removed");
        } else if (!MayRemoveDirectoryTree(dllPath)) {
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": protected, nothing removed");
        } else {
            DeleteDirectoryTree(dllPath, "*", true);
            run_log::Line("remove the DLL directory " + run_log::Path(dllPath) + ": " +
                          (DirectoryExists(dllPath) ? "failed, what could not be deleted stays" : "ok"));
        }
    } else {
        run_log::Line("engine key: absent or cannot be opened, no file or directory of the engine removed");
    }
    registry.CloseKey();

    if (OpenPath(registry, {"Software", "Borland"}))
        LogKeyDeletion("engine key", registry.DeleteKey(kEngineKey));
    registry.CloseKey();

    if (OpenPath(registry, {"Software", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}))
        LogKeyDeletion("uninstall key", registry.DeleteKey(kUninstallKey));
}

void StartCleanUp(const std::string& windowsFolder) {
    if (windowsFolder.empty())
        return;
    const std::wstring folder = code_page::ToWide(windowsFolder, CP_ACP);
    const std::wstring system = SystemPath(GetSystemDirectoryW);
    if (system.empty() || !WideFileExists(folder + kCleanUpTest)) {
        run_log::Line("clean-up batch file " + run_log::Path(folder + kCleanUpTest) + ": not there, not started");
        return;
    }
    // The interpreter by its full path, with AutoRun commands off (/d): nothing
    // of the user's registry decides what runs. The batch file names the
    // executable and itself by bare names: it runs in the folder of both.
    const std::wstring interpreter = system + L"\\cmd.exe";
    std::wstring commandLine = L"\"" + interpreter + L"\" /d /c " + kCleanUpStart;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    const run_log::CallResult result =
        run_log::Checked(CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, (folder + L"\\").c_str(), &startup, &started));
    run_log::Step("start the clean-up batch file " + run_log::Path(folder + L"\\DelMorrant.bat") + " with " +
                      run_log::Path(interpreter),
                  result);
    if (result.succeeded) {
        // Not waited for: the handles only go.
        const ScopedHandle process(started.hProcess);
        const ScopedHandle thread(started.hThread);
    }
}

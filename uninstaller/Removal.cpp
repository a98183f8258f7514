#include "Removal.h"

#include <shellapi.h>

#include <cstdint>
#include <initializer_list>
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
const char kCleanUpTest[] = "\\delmorrant.bat";
const char kCleanUpStart[] = "\\DelMorrant.bat";

// Calls `action` with the name and attributes of every entry that the listing
// of `pattern` with `attributeSet` yields. FindFirstFileA does not filter by
// attributes, so the filter is applied here.
template <typename Action>
void ForEachListed(const std::string& pattern, std::uint32_t attributeSet, Action action) {
    WIN32_FIND_DATAA entry;
    ScopedFind listing(FindFirstFileA(pattern.c_str(), &entry));
    if (!listing)
        return;
    do {
        if (removal::ListingYields(entry.dwFileAttributes, attributeSet))
            action(std::string(entry.cFileName), entry.dwFileAttributes);
    } while (FindNextFileA(listing.Get(), &entry));
}

// Removes a reparse point itself: a directory link with RemoveDirectoryA, a
// file link with DeleteFileA. What it points at is never touched.
void RemoveLink(const std::string& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryA(path.c_str());
    else
        DeleteFileA(path.c_str());
}

// The full, long form of a path, so that "C:\PROGRA~1" or "C:\BDE\..\WINDOWS"
// compare as what they name. Empty when the path cannot be resolved.
std::string ResolvedPath(const std::string& path) {
    if (path.empty())
        return {};
    std::string full(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        return {};
    full.resize(length);

    std::string longPath(MAX_PATH, '\0');
    length = GetLongPathNameA(full.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    if (length >= longPath.size()) {
        longPath.resize(length);
        length = GetLongPathNameA(full.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    }
    // A path that does not exist keeps its full form.
    if (length == 0 || length >= longPath.size())
        return full;
    longPath.resize(length);
    return longPath;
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

// Empties and removes a directory that is no link; `folder` ends in a backslash.
void DeleteDirectoryContents(const std::string& folder, const std::string& mask, bool recurse) {
    ForEachListed(folder + mask, removal::kFileListing,
                  [&](const std::string& name, DWORD) { DeleteFileA((folder + name).c_str()); });
    if (recurse) {
        ForEachListed(folder + "*.*", removal::kDirectoryListing, [&](const std::string& name, DWORD attributes) {
            if (removal::IsDotEntry(name))
                return;
            if (removal::StepFor(attributes) == removal::DirectoryStep::RemoveLink)
                RemoveLink(folder + name, attributes);
            else
                DeleteDirectoryContents(removal::WithTrailingBackslash(folder + name), mask, true);
        });
    }
    RemoveDirectoryA(folder.c_str());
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
    std::string own = directory;
    while (own.size() > 1 && own.back() == '\\')
        own.pop_back();
    const DWORD attributes = GetFileAttributesA(own.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && removal::StepFor(attributes) == removal::DirectoryStep::RemoveLink) {
        RemoveLink(own, attributes);
        return;
    }
    DeleteDirectoryContents(removal::WithTrailingBackslash(directory), mask, recurse);
}

bool MayRemoveDirectoryTree(const std::string& path) {
    // "C:" resolves to the current directory of drive C, while the removal
    // lists "C:\": only a path that names one place is checked and removed.
    if (!removal::IsFullyQualified(path))
        return false;
    const std::string target = ResolvedPath(path);
    if (target.empty())
        return false;
    std::vector<std::string> kept;
    for (SpecialFolder folder : {SpecialFolder::Windows, SpecialFolder::System, SpecialFolder::ProgramFiles})
        kept.push_back(ResolvedPath(GetSpecialFolder(folder)));
    // On 64-bit Windows a 32-bit Morrant also reaches its system folder as
    // SysWOW64 and is told the 32-bit program-files folder; the other folder of
    // each pair counts as well. Elsewhere they do not exist, which is no
    // reason to refuse.
    char folder[MAX_PATH] = {};
    UINT length = GetSystemWow64DirectoryA(folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH && !ResolvedPath(folder).empty())
        kept.push_back(ResolvedPath(folder));
    length = GetEnvironmentVariableA("ProgramW6432", folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH && !ResolvedPath(folder).empty())
        kept.push_back(ResolvedPath(folder));
    return removal::MayRemoveTree(target, kept);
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

void StartCleanUp(HWND owner, const std::string& exePath, int show) {
    const size_t separator = exePath.find_last_of('\\');
    if (separator == std::string::npos)
        return;
    const std::string folder = exePath.substr(0, separator);
    if (!FileExists(folder + kCleanUpTest)) {
        run_log::Line("clean-up batch file " + run_log::Path(folder + kCleanUpTest) + ": not there, not started");
        return;
    }
    // The batch file names the executable and itself by bare names: it must
    // run in the executable's folder.
    const HINSTANCE started =
        ShellExecuteA(owner, "open", (folder + kCleanUpStart).c_str(), nullptr, (folder + "\\").c_str(), show);
    // Above 32: started; otherwise the error code itself.
    const INT_PTR result = reinterpret_cast<INT_PTR>(started);
    run_log::Step("start the clean-up batch file " + run_log::Path(folder + kCleanUpStart),
                  {result > 32, static_cast<DWORD>(result)});
}

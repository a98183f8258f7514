#include "common/StartupHardening.h"

#include <windows.h>

#include <string>

#include "common/FileSystem.h"

namespace {

// Libraries that the window, common-controls and shell libraries load by bare
// name after start-up. A bare name is searched for beside the executable first,
// and installers are started from download folders: a planted copy there would
// run with administrator rights.
constexpr const char* kLateLoadedSystemLibraries[] = {
    "version.dll",    // version checks of the shell and the common controls
    "cryptbase.dll",  // encryption below the registry and file security (Vista and later)
    "propsys.dll",    // the shell's property system, used by ShellExecute
    "profapi.dll",    // the user's profile folders behind the special-folder lookup
    "userenv.dll",    // the same, one level up
    "apphelp.dll",    // the compatibility check before ShellExecute starts a program
};

// Loaded by bare name when the first window of the process is made. Loading
// the theme library initialises theming, which costs more than the rest
// together: a run without windows (unattended) never needs them.
constexpr const char* kWindowSystemLibraries[] = {
    "uxtheme.dll",  // themed drawing of the common controls, at the first window
    "dwmapi.dll",   // window frames and composition (Vista and later)
};

// By full path from the system folder: a later load by name then finds them
// in the process and never looks beside the executable. Their own imports
// come from the system folder too. They stay loaded for the life of the process.
template <std::size_t N>
void LoadFromSystemFolder(const std::string& folder, const char* const (&names)[N]) {
    for (const char* name : names)
        LoadLibraryExA((folder + "\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void HardenLibrarySearch() {
    const std::string system = SystemFolder();
    const bool haveSystem = !system.empty();

    // The current directory out of the search: a program started from a
    // downloads folder (or with one as its working directory) must not load a
    // library planted there. The system folder takes its place, which it
    // holds anyway; an empty text would do the same on Windows, but Wine
    // ignores it.
    SetDllDirectoryA(haveSystem ? system.c_str() : "");

    // The executable's own folder stays first in the search: taking it out
    // (SetDefaultDllDirectories) would also stop a real engine from loading its
    // drivers by name. Instead the system libraries that are loaded later by
    // bare name are loaded now, by full path from the system folder; a later
    // load by name then finds them in the process and never looks beside the
    // executable. The window libraries follow with the first window.
    if (haveSystem)
        LoadFromSystemFolder(system, kLateLoadedSystemLibraries);
}

void LimitLibrarySearchToSystemFolder() {
    // Asked of kernel32 itself: Windows Vista and 7 have it only with an update.
    using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
    const auto limit = reinterpret_cast<SetDefaultDirectories>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    // Then nothing needs loading ahead: no bare name reaches a folder a
    // stranger can write to.
    if (limit == nullptr || !limit(LOAD_LIBRARY_SEARCH_SYSTEM32))
        HardenLibrarySearch();
}

void HardenWindowLibraries() {
    static bool done = false;
    if (done)
        return;
    done = true;
    if (const std::string system = SystemFolder(); !system.empty())
        LoadFromSystemFolder(system, kWindowSystemLibraries);
}

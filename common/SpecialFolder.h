// The shell folders both programs ask for, and the resolver that turns one
// into a path.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <string>

enum class SpecialFolder : std::uint8_t {
    None,
    Desktop,
    Internet,
    Programs,
    Controls,
    Printers,
    Personal,
    Favorites,
    Startup,
    Recent,
    SendTo,
    BitBucket,
    StartMenu,
    MyDocuments,
    MyMusic,
    Drives,
    Network,
    Fonts,
    Templates,
    CommonDesktopDirectory,
    AppData,
    PrintHood,
    InternetCache,
    Cookies,
    History,
    CommonAppData,
    Windows,
    System,
    ProgramFiles,
    MyPictures,
    Profile,
};

constexpr int kSpecialFolderCount = 31;

// The shell's folder identifier (CSIDL value) for a member; -1 for `None` and
// for any value outside the enumeration, which the shell rejects.
int SpecialFolderIdentifier(SpecialFolder folder);

// The two shell calls the resolver makes, replaceable so that tests can watch
// and fail them.
struct ShellFolderApi {
    HRESULT(WINAPI* getFolderLocation)(HWND owner, int folder, PIDLIST_ABSOLUTE* list);
    BOOL(WINAPI* getPathFromIdList)(PCIDLIST_ABSOLUTE list, LPSTR path);
};

// The real shell.
const ShellFolderApi& SystemShellFolderApi();

// Puts `shell` in the real shell's place for every later GetSpecialFolder
// call of the process that names none (nullptr: the real shell again), so
// that the tests of the programs' sequences can fail a folder the real shell
// always resolves. Nothing else calls it.
void ReplaceShellFolderApi(const ShellFolderApi* shell);

// The folder's path in the 8-bit code page, as the shell reports it (no
// trailing backslash for the file-system folders). The 64-bit build asks for
// `ProgramFiles` as CSIDL_PROGRAM_FILESX86: the folder that the shipped 32-bit
// program is told on 64-bit Windows. Empty for `None` (the shell
// is not asked), for a rejected identifier and for a folder without a
// file-system path. Never throws.
std::string GetSpecialFolder(SpecialFolder folder);
std::string GetSpecialFolder(SpecialFolder folder, const ShellFolderApi& shell);

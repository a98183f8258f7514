#include "common/SpecialFolder.h"

#include "common/Scoped.h"

#include <cstring>
#include <iterator>

namespace {

// Indexed by the enumeration's value.
constexpr int kIdentifiers[kSpecialFolderCount] = {
    -1,                             // None: no shell lookup
    CSIDL_DESKTOP,                  // 0x00
    CSIDL_INTERNET,                 // 0x01
    CSIDL_PROGRAMS,                 // 0x02
    CSIDL_CONTROLS,                 // 0x03
    CSIDL_PRINTERS,                 // 0x04
    CSIDL_PERSONAL,                 // 0x05
    CSIDL_FAVORITES,                // 0x06
    CSIDL_STARTUP,                  // 0x07
    CSIDL_RECENT,                   // 0x08
    CSIDL_SENDTO,                   // 0x09
    CSIDL_BITBUCKET,                // 0x0A
    CSIDL_STARTMENU,                // 0x0B
    0x0C,                           // CSIDL_MYDOCUMENTS (an alias of CSIDL_PERSONAL in newer headers)
    CSIDL_MYMUSIC,                  // 0x0D
    CSIDL_DRIVES,                   // 0x11
    CSIDL_NETWORK,                  // 0x12
    CSIDL_FONTS,                    // 0x14
    CSIDL_TEMPLATES,                // 0x15
    CSIDL_COMMON_DESKTOPDIRECTORY,  // 0x19
    CSIDL_APPDATA,                  // 0x1A
    CSIDL_PRINTHOOD,                // 0x1B
    CSIDL_INTERNET_CACHE,           // 0x20
    CSIDL_COOKIES,                  // 0x21
    CSIDL_HISTORY,                  // 0x22
    CSIDL_COMMON_APPDATA,           // 0x23
    CSIDL_WINDOWS,                  // 0x24
    CSIDL_SYSTEM,                   // 0x25
    CSIDL_PROGRAM_FILES,            // 0x26
    CSIDL_MYPICTURES,               // 0x27
    CSIDL_PROFILE,                  // 0x28
};
static_assert(std::size(kIdentifiers) == kSpecialFolderCount);

// The identifier the shell is asked for. On 64-bit Windows the shell tells a
// 32-bit program the folder for 32-bit programs ("Program Files (x86)") when
// it asks for the program-files folder; the 64-bit build asks for that folder
// by name, so that it installs where the shipped 32-bit program does.
int ShellIdentifier(SpecialFolder folder) {
#ifdef _WIN64
    if (folder == SpecialFolder::ProgramFiles)
        return CSIDL_PROGRAM_FILESX86;
#endif
    return SpecialFolderIdentifier(folder);
}

}  // namespace

int SpecialFolderIdentifier(SpecialFolder folder) {
    const auto index = static_cast<unsigned>(folder);
    return index < std::size(kIdentifiers) ? kIdentifiers[index] : -1;
}

const ShellFolderApi& SystemShellFolderApi() {
    static const ShellFolderApi api = {SHGetSpecialFolderLocation, SHGetPathFromIDListA};
    return api;
}

namespace {
const ShellFolderApi* g_replacedShell = nullptr;
}  // namespace

void ReplaceShellFolderApi(const ShellFolderApi* shell) {
    g_replacedShell = shell;
}

std::string GetSpecialFolder(SpecialFolder folder) {
    return GetSpecialFolder(folder, g_replacedShell != nullptr ? *g_replacedShell : SystemShellFolderApi());
}

std::string GetSpecialFolder(SpecialFolder folder, const ShellFolderApi& shell) {
    if (folder == SpecialFolder::None)
        return {};

    // The shell's item list, freed once the path has been taken from it.
    ScopedCoTaskMemory<PIDLIST_ABSOLUTE> list;
    // Any status with the top bit clear is success, S_FALSE as well as S_OK.
    if (FAILED(shell.getFolderLocation(nullptr, ShellIdentifier(folder), list.Receive())))
        return {};

    char path[MAX_PATH + 1] = {};
    if (!shell.getPathFromIdList(list.Get(), path))
        return {};
    return std::string(path, strnlen(path, sizeof(path)));
}

#include "SpecialFolder.h"

#include "Scoped.h"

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

}  // namespace

int SpecialFolderIdentifier(SpecialFolder folder) {
    const auto index = static_cast<unsigned>(folder);
    return index < std::size(kIdentifiers) ? kIdentifiers[index] : -1;
}

const ShellFolderApi& SystemShellFolderApi() {
    static const ShellFolderApi api = {SHGetSpecialFolderLocation, SHGetPathFromIDListA};
    return api;
}

std::string GetSpecialFolder(SpecialFolder folder) {
    return GetSpecialFolder(folder, SystemShellFolderApi());
}

std::string GetSpecialFolder(SpecialFolder folder, const ShellFolderApi& shell) {
    if (folder == SpecialFolder::None)
        return {};

    // The shell's item list, freed once the path has been taken from it.
    ScopedCoTaskMemory<PIDLIST_ABSOLUTE> list;
    // Any status with the top bit clear is success, S_FALSE as well as S_OK.
    if (FAILED(shell.getFolderLocation(nullptr, SpecialFolderIdentifier(folder), list.Receive())))
        return {};

    char path[MAX_PATH + 1] = {};
    if (!shell.getPathFromIdList(list.Get(), path))
        return {};
    return std::string(path, strnlen(path, sizeof(path)));
}

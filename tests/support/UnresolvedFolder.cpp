#include "tests/support/UnresolvedFolder.h"

namespace wine_test {

namespace {

int g_failedIdentifier = -1;

HRESULT WINAPI Location(HWND owner, int identifier, PIDLIST_ABSOLUTE* list) {
    // The 64-bit build asks for the program-files folder of 32-bit programs
    // by its own identifier.
    const bool failed = identifier == g_failedIdentifier ||
                        (g_failedIdentifier == CSIDL_PROGRAM_FILES && identifier == CSIDL_PROGRAM_FILESX86);
    if (failed) {
        *list = nullptr;
        return E_FAIL;
    }
    return SystemShellFolderApi().getFolderLocation(owner, identifier, list);
}

BOOL WINAPI Path(PCIDLIST_ABSOLUTE list, LPSTR path) {
    return SystemShellFolderApi().getPathFromIdList(list, path);
}

const ShellFolderApi kFailingShell = {Location, Path};

}  // namespace

ScopedUnresolvedFolder::ScopedUnresolvedFolder(SpecialFolder folder) {
    g_failedIdentifier = SpecialFolderIdentifier(folder);
    ReplaceShellFolderApi(&kFailingShell);
}

ScopedUnresolvedFolder::~ScopedUnresolvedFolder() {
    ReplaceShellFolderApi(nullptr);
    g_failedIdentifier = -1;
}

}  // namespace wine_test

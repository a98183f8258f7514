// An "UNZDLL.DLL" to plant where the installer must never load a library
// from: it leaves the file named by KELVANE_UNZDLL_MARK as soon as it is
// loaded, before any of its functions could be called.
#include "unzdll/UnzDll.h"

#include <type_traits>

extern "C" {
long WINAPI UnzDllExec(const UnzRequest* request);
long WINAPI GetUnzDllVersion(void);
long WINAPI GetUnzDllPrivVersion(void);
}

static_assert(std::is_same_v<decltype(&UnzDllExec), UnzDllExecFn>);
static_assert(std::is_same_v<decltype(&GetUnzDllVersion), GetUnzDllVersionFn>);
static_assert(std::is_same_v<decltype(&GetUnzDllPrivVersion), GetUnzDllPrivVersionFn>);

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("KELVANE_UNZDLL_MARK", path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (mark != INVALID_HANDLE_VALUE)
                CloseHandle(mark);
        }
    }
    return TRUE;
}

// Sound answers, so that a caller that loaded it would go on and use it.
extern "C" long WINAPI UnzDllExec(const UnzRequest*) {
    return 0;
}

extern "C" long WINAPI GetUnzDllVersion(void) {
    return UNZ_DLL_VERSION;
}

extern "C" long WINAPI GetUnzDllPrivVersion(void) {
    return 0;
}

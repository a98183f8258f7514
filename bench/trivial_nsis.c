/* A program that does nothing but links the libraries the NSIS stub links,
 * and no C runtime, as the stub has none: the floor of an NSIS installer's
 * or uninstaller's start-up. bench/run.sh checks that its imports name the
 * same libraries as the NSIS peer's. */
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

/* One function of each library, so that the linker keeps the import; none is called. */
void* volatile const kOneOfEach[] = {
    (void*)&RegCloseKey,        /* advapi32 */
    (void*)&InitCommonControls, /* comctl32 */
    (void*)&DeleteObject,       /* gdi32 */
    (void*)&CoTaskMemFree,      /* ole32 */
    (void*)&ShellExecuteW,      /* shell32 */
    (void*)&GetSystemMetrics,   /* user32 */
};

/* The entry point: without a C runtime nothing runs before it. */
void Start(void) {
    ExitProcess(kOneOfEach[0] != 0 ? 0 : 1);
}

// A program that does nothing but links the libraries Kelvane links: the floor
// of Kelvane's start-up (loading and initialising those libraries). With
// KELVANE_PHASE_TIMES=1 it reports its start-up as Kelvane does.
// bench/run.sh checks that its imports name the same libraries as Kelvane's.
#include <windows.h>

#include <shlobj.h>

#include "common/PhaseTimes.h"

namespace {

// One function of each library, so that the linker keeps the import; none is called.
void* volatile const kOneOfEach[] = {
    reinterpret_cast<void*>(&RegCloseKey),                 // advapi32
    reinterpret_cast<void*>(&DeleteObject),                // gdi32
    reinterpret_cast<void*>(&CoTaskMemFree),               // ole32
    reinterpret_cast<void*>(&SHGetSpecialFolderLocation),  // shell32
    reinterpret_cast<void*>(&GetSystemMetrics),            // user32
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    phase_times::Mark("start-up");
    phase_times::Report();
    return kOneOfEach[0] != nullptr ? 0 : 1;
}

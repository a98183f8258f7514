// The subject of the test kit's own tests: does what its argument says with
// windows, then ends.
//   hidden   a hidden top-level window with a visible child
//   flash    a top-level window shown and destroyed at once
//   quiet    a top-level window shown without taking the focus
//   fault    no window: writes through a null pointer, which nobody handles
//   (none)   no window at all
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

HWND TopLevel(DWORD style) {
    return CreateWindowExA(0, "STATIC", "Beobachtet", style, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "hidden") == 0) {
        HWND window = TopLevel(WS_OVERLAPPEDWINDOW);
        CreateWindowExA(0, "BUTTON", "Kind", WS_CHILD | WS_VISIBLE, 0, 0, 60, 20, window, nullptr, nullptr, nullptr);
        DestroyWindow(window);
    } else if (std::strcmp(what, "flash") == 0) {
        DestroyWindow(TopLevel(WS_POPUP | WS_VISIBLE));
    } else if (std::strcmp(what, "quiet") == 0) {
        HWND window = TopLevel(WS_POPUP);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        DestroyWindow(window);
    } else if (std::strcmp(what, "fault") == 0) {
        // Read back, so that the compiler cannot see the null pointer.
        volatile std::uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
    }
    return 7;
}

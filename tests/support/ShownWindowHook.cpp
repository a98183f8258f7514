// The hook library of the watch of unattended runs (see ShownWindowHook.h).
// Wine raises no EVENT_OBJECT_SHOW for other processes' out-of-context event
// hooks (it raises EVENT_OBJECT_CREATE and EVENT_OBJECT_FOCUS only, measured
// with Wine 8), so the showing is seen inside the process: every window is
// shown by a sent WM_SHOWWINDOW or WM_WINDOWPOSCHANGED with SWP_SHOWWINDOW.
#include "tests/support/ShownWindowHook.h"

namespace {

// The event of this process, if it is watched; looked up until found.
HANDLE WatchEvent() {
    static HANDLE event = nullptr;
    if (event == nullptr)
        event = OpenEventW(EVENT_MODIFY_STATE, FALSE, shown_window_hook::EventName(GetCurrentProcessId()).c_str());
    return event;
}

bool Shows(const CWPSTRUCT& message) {
    if (message.message == WM_SHOWWINDOW)
        return message.wParam != FALSE;
    return message.message == WM_WINDOWPOSCHANGED &&
           (reinterpret_cast<const WINDOWPOS*>(message.lParam)->flags & SWP_SHOWWINDOW) != 0;
}

}  // namespace

extern "C" LRESULT CALLBACK ShownWindowHook(int code, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK ShownWindowHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto& message = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        // Top-level windows only: a child shown inside a hidden window is not seen.
        if (Shows(message) && GetAncestor(message.hwnd, GA_PARENT) == GetDesktopWindow()) {
            if (HANDLE event = WatchEvent())
                SetEvent(event);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

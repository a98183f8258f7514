// What the watch of unattended runs and its hook library agree on: the hook,
// loaded into every process of the desktop, sets the event named after its
// process once that process shows a top-level window; only a watched process
// has such an event.
#pragma once

#include <windows.h>

#include <string>

namespace shown_window_hook {

// The hook procedure the library exports, a WH_CALLWNDPROC hook.
constexpr char kProcedure[] = "ShownWindowHook";

inline std::wstring EventName(DWORD processId) {
    return L"kelvane-window-shown-" + std::to_wstring(processId);
}

}  // namespace shown_window_hook

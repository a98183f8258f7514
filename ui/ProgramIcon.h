// The program's own icon (resource id 1), for the window classes and windows
// of the window layer.
#pragma once

#include <windows.h>

namespace ui {

// The icon in the size the system metrics name, or the system's default icon
// for a program that carries none. Shared: the system frees it with the module.
HICON ProgramIcon(int widthMetric, int heightMetric);

// The window's own icons as well, which the task switcher asks for first.
void SetProgramIcon(HWND window);

}  // namespace ui

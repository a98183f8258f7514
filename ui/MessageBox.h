// The simple message boxes: one OK button, owned by the active window.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

// A modal box with the text, one OK button and the given caption and icon
// (MB_ICON..., or 0). Without an active window it is modal to the whole task.
void ShowOkBox(const std::string& text, const std::string& caption, UINT icon);

// A modal box with the text, one OK button and the application title as caption.
void ShowMessage(const std::string& text);

}  // namespace ui

// Texts in our code are UTF-8; the window layer converts them to UTF-16 at the
// Win32 boundary, so umlauts show right whatever the system's code page is.
#pragma once

#include <string>

namespace ui {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace ui

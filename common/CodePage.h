// Text between the code pages the programs meet and UTF-16: paths from the
// "A" functions are in the system's 8-bit code page (CP_ACP), our own texts
// are UTF-8, and the "W" functions take UTF-16. The one place that converts.
// Header-only.
#pragma once

#include <windows.h>

#include <string>

namespace code_page {

// `text` of `codePage` in UTF-16; empty for empty text, or for text that does
// not decode under `flags` (MB_ERR_INVALID_CHARS: invalid sequences).
inline std::wstring ToWide(const std::string& text, UINT codePage, DWORD flags = 0) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length);
    return wide;
}

// UTF-16 as UTF-8.
inline std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace code_page

// Texts that Windows hands out in the system's 8-bit code page (paths from the
// "A" functions, and texts built from them), as UTF-8, the form our window
// layer takes; kept as they are when they do not decode.
inline std::string SystemCodePageToUtf8(const std::string& text) {
    const std::wstring wide = code_page::ToWide(text, CP_ACP);
    return wide.empty() ? text : code_page::ToUtf8(wide);
}

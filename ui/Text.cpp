#include "ui/Text.h"

#include "common/CodePage.h"

namespace ui {

std::wstring Widen(const std::string& utf8) {
    return code_page::ToWide(utf8, CP_UTF8);
}

std::string Narrow(const std::wstring& utf16) {
    return code_page::ToUtf8(utf16);
}

}  // namespace ui

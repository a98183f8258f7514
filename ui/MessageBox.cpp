#include "ui/MessageBox.h"

#include "common/StartupHardening.h"
#include "ui/Application.h"
#include "ui/Text.h"

namespace ui {

void ShowOkBox(const std::string& text, const std::string& caption, UINT icon) {
    HardenWindowLibraries();  // a box is a window too
    HWND owner = GetActiveWindow();
    // The widened temporaries live until MessageBoxW returns, so both pointers stay valid.
    MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(),
                MB_OK | icon | (owner == nullptr ? MB_TASKMODAL : 0));
}

void ShowMessage(const std::string& text) {
    ShowOkBox(text, Application::Instance().Title(), 0);
}

}  // namespace ui

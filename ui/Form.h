// Forms made from a form description. A form description is plain data that
// reads like a designer's form file; a program only binds its handlers to the
// event names it contains.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "ui/Controls.h"
#include "ui/WindowProcedure.h"

namespace ui {

enum class Position {
    Designed,       // left/top as given (0, 0 here)
    DesktopCenter,  // centred on the desktop
};

struct FormDescription {
    const char* name;       // e.g. "MainForm"
    const char* className;  // window class, e.g. "TMainForm"
    const char* caption;
    int clientWidth;  // 96-dpi pixels
    int clientHeight;
    Position position = Position::DesktopCenter;
    bool systemMenu = true;  // single, fixed border; close box only with the system menu
    bool minimizeBox = false;
    bool maximizeBox = false;
    int colour = COLOR_BTNFACE;  // a system colour index
    const char* fontName = "MS Sans Serif";
    int fontHeight = -11;  // at 96 dpi; negative: character height
    const char* onShow = nullptr;
    const char* onClose = nullptr;
    std::vector<ControlDescription> controls;
};

using Handler = std::function<void()>;
struct HandlerBinding {
    const char* name;
    Handler handler;
};

class Form {
  public:
    // Makes the form and its controls. Their windows follow, hidden, when the
    // form is first shown or CreateHandle is called: a form that is never
    // shown, as in an unattended run, needs no window at all. Every event name
    // in the description must have a binding and every binding must be used: a
    // mismatch is a programming error (std::logic_error).
    Form(const FormDescription& description, std::vector<HandlerBinding> handlers);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    // The form's window: null until it is made.
    HWND Handle() const { return window_; }
    // The form's window, made with its controls' windows if there is none yet.
    HWND CreateHandle();
    const std::string& Name() const { return name_; }

    Label& FindLabel(const std::string& name);
    Button& FindButton(const std::string& name);

    // Runs OnShow, then shows the window and focuses the first control in tab order.
    void Show();
    // Runs OnClose, then hides the form; closing the main form ends the application.
    void Close();
    bool Visible() const;

    // Whether the user can close the form: its close box, the system menu's
    // Close and Alt+F4, and for the main form the taskbar entry's Close. While
    // not closable these do nothing and show greyed; Close() still works.
    void SetClosable(bool closable);
    bool Closable() const { return closable_; }

  private:
    friend class WindowProcedure<Form>;
    friend class Application;
    friend class Control;
    friend class Label;
    friend class Button;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateWindows();
    // Greys or enables Close in the system menus that close this form.
    void ShowClosable() const;
    Button* ButtonOf(HWND window);
    Button* DefaultButton();
    Button* CancelButton();
    HWND FirstTabStop();
    void RestoreFocus();
    int Scale(int value) const;

    std::string name_;
    FormDescription description_;
    HWND window_ = nullptr;
    int dpi_ = 96;
    ScopedGdiObject font_;
    HWND lastFocus_ = nullptr;
    bool closable_ = true;
    Handler onShow_;
    Handler onClose_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<Button*> buttons_;  // in tab order
};

}  // namespace ui

// The window layer both programs are built on: an application object, forms
// made from a form description, labels, push buttons and the simple message
// box. A form description is plain data that reads like a designer's form
// file; a program only binds its handlers to the event names it contains.
//
// Texts are UTF-8 throughout; the layer talks to Windows in UTF-16.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Scoped.h"

namespace ui {

// ---------------------------------------------------------------------------
// Form descriptions

enum class Position {
    Designed,       // left/top as given (0, 0 here)
    DesktopCenter,  // centred on the desktop
};

enum class ControlKind { Label, Button };

struct ControlDescription {
    const char* name;  // e.g. "Button1"
    ControlKind kind;
    int left = 0;  // in 96-dpi pixels within the client area
    int top = 0;
    int width = 0;  // a label sizes itself to its text: width and height unused
    int height = 0;
    const char* caption = "";
    bool isDefault = false;  // Enter presses it (the first visible, enabled one)
    bool isCancel = false;   // Escape presses it
    int tabOrder = -1;       // buttons: 0 is focused when the form opens; labels: -1
    bool visible = true;
    bool enabled = true;
    const char* onClick = nullptr;  // name of the handler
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

// First control id; control i of a description gets kFirstControlId + i.
constexpr int kFirstControlId = 1000;
// Window class of labels (buttons are the system's "Button").
constexpr wchar_t kLabelClass[] = L"TLabel";

// ---------------------------------------------------------------------------
// Controls

class Form;

class Control {
  public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    const std::string& Name() const { return name_; }
    // The control's window; asking for it makes its form's windows.
    HWND Handle() const;

    std::string Caption() const;
    virtual void SetCaption(const std::string& text);

    // The control's own flags, independent of whether its form is shown.
    bool Visible() const;
    void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);

  protected:
    Control(Form& form, const ControlDescription& description, int id);
    // Makes the window from the control's state, inside its form's window.
    virtual void CreateWindowIn(HWND parent, HFONT font) = 0;
    DWORD StateStyle() const;

    Form& form_;
    std::string name_;
    ControlDescription description_;
    int id_;
    // The state while there is no window yet; then the window holds it.
    std::string caption_;
    bool visible_;
    bool enabled_;
    HWND window_ = nullptr;  // destroyed with its form

  private:
    friend class Form;
};

// Static text that grows and shrinks with its caption. Lines break at each
// carriage return and nowhere else; the window text keeps the CRs as set.
class Label : public Control {
  public:
    Label(Form& form, const ControlDescription& description, int id);
    // Splits a caption into the lines that are drawn.
    static std::vector<std::wstring> Lines(const std::wstring& text);

  private:
    friend class Application;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateWindowIn(HWND parent, HFONT font) override;
    void AutoSize();
    void Paint();
    HFONT font_ = nullptr;
};

class Button : public Control {
  public:
    Button(Form& form, const ControlDescription& description, int id);
    bool IsDefault() const { return isDefault_; }
    bool IsCancel() const { return isCancel_; }
    int TabOrder() const { return tabOrder_; }
    // Runs OnClick as a user's click would: only when visible and enabled.
    void Click();

  private:
    friend class Form;
    void CreateWindowIn(HWND parent, HFONT font) override;
    bool isDefault_;
    bool isCancel_;
    int tabOrder_;
    std::function<void()> onClick_;
};

// ---------------------------------------------------------------------------
// Forms

using Handler = std::function<void()>;
struct HandlerBinding {
    const char* name;
    Handler handler;
};

class Form {
  public:
    // Makes the form and its controls. Their windows follow, hidden, when the
    // form is first shown or a window handle is asked for: a form that is never
    // shown, as in an unattended run, needs no window at all. Every event name
    // in the description must have a binding and every binding must be used: a
    // mismatch is a programming error (std::logic_error).
    Form(const FormDescription& description, std::vector<HandlerBinding> handlers);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    // The form's window, made with its controls' windows on first use.
    HWND Handle();
    const std::string& Name() const { return name_; }

    Label& FindLabel(const std::string& name);
    Button& FindButton(const std::string& name);

    // Runs OnShow, then shows the window and focuses the first control in tab order.
    void Show();
    // Runs OnClose, then hides the form; closing the main form ends the application.
    void Close();
    bool Visible() const;

  private:
    friend class Application;
    friend class Control;
    friend class Label;
    friend class Button;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateWindows();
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
    Handler onShow_;
    Handler onClose_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<Button*> buttons_;  // in tab order
};

// ---------------------------------------------------------------------------
// The application object

// Its own window, titled with the application title, owns every form: the
// taskbar lists the application under its title, not the main form under its
// caption. The window has no size, so nothing of it shows on the screen; it is
// visible (and so in the taskbar) while the main form is.
class Application {
  public:
    static Application& Instance();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Call once first. The common controls, the window classes and the
    // application window are prepared when the first window is made.
    void Initialize();
    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }
    // The application window (null before Initialize).
    HWND Handle() const { return window_; }
    // Full path of the program's own executable, in the 8-bit code page.
    std::string ExeName() const;

    // The first form given here is the main form: closing it ends Run.
    void SetMainForm(Form& form);
    Form* MainForm() const { return mainForm_; }
    // Shows the main form and runs the message loop until it is closed.
    // Returns the exit code posted with the end of the loop.
    int Run();
    // Handles every window message that is pending now, then returns.
    void ProcessMessages();
    // Ends the message loop (after the current message).
    void Terminate(int exitCode = 0);
    bool Terminated() const { return terminated_; }

    // Runs an event handler; an error that escapes it is shown in the
    // standard error box, titled with the application title.
    void RunHandler(const Handler& handler);
    void ShowException(const std::exception& error);

    // Unattended, nobody would close a box: the standard error box is not
    // shown, the error's text is only recorded (LastError, and the debugger
    // output) and the program's exit code has to tell.
    void SetUnattended(bool unattended) { unattended_ = unattended; }
    bool Unattended() const { return unattended_; }
    const std::string& LastError() const { return lastError_; }

    // Hourglass nesting; forms show the wait cursor while it is above zero.
    void BeginWait();
    void EndWait();
    bool Waiting() const { return waitDepth_ > 0; }
    // Whether any form has made its window.
    bool HasWindows() const;

  private:
    friend class Form;
    Application() = default;
    ~Application();
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The taskbar entry shows while the main form does.
    void FollowMainForm();
    // Minimising the main form minimises the application: its forms go out
    // of sight, and the taskbar entry brings them back.
    void Minimize();
    // The common controls, the window classes and the application window,
    // once, when the first window is made.
    void PrepareWindowClasses();
    bool DispatchDialogKeys(MSG& message);
    void Dispatch(MSG& message);
    void ShowErrorBox(const std::string& text);

    HWND window_ = nullptr;  // destroyed with the application object
    std::string title_;
    Form* mainForm_ = nullptr;
    std::vector<Form*> forms_;
    std::vector<Form*> minimizedForms_;  // hidden by Minimize, shown again on restore
    bool terminated_ = false;
    int exitCode_ = 0;
    int waitDepth_ = 0;
    bool unattended_ = false;
    std::string lastError_;
    bool windowClassesReady_ = false;
};

// Shows the hourglass from construction to destruction.
class HourglassCursor {
  public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;

  private:
    bool shown_;
    HCURSOR previous_ = nullptr;
};

// A modal box with the text, one OK button and the application title as caption.
void ShowMessage(const std::string& text);

// Brings the window of another running program of this layer whose
// application title is `title` to the front: its main form, or the box that
// form has open; restored first if it was minimised. False if that program
// shows no window.
bool BringProgramToFront(const std::string& title);

}  // namespace ui

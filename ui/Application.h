// The application object: its window, the list of forms, the message loop,
// the standard error box and the hourglass.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "ui/Form.h"
#include "ui/WindowProcedure.h"

namespace ui {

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
    // The application window (null until the first form makes its window).
    HWND Handle() const { return window_; }
    // Full path of the program's own executable, in the 8-bit code page.
    std::string ExecutablePath() const;

    // The first form given here is the main form: closing it ends Run.
    void SetMainForm(Form& form);
    Form* MainForm() const { return mainForm_; }
    // Shows the main form and runs the message loop until it is closed.
    // Returns the exit code posted with the end of the loop.
    int Run();
    // Handles every window message that is pending now, then returns.
    void PumpMessages();
    // Ends the message loop (after the current message).
    void Terminate(int exitCode = 0);
    bool Terminated() const { return terminated_; }

    // Runs an event handler; an error that escapes it is shown in the
    // standard error box, titled with the application title.
    void RunHandler(const Handler& handler);
    void ShowError(const std::exception& error);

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
    friend class WindowProcedure<Application>;
    friend class Form;
    Application() = default;
    ~Application();
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The taskbar entry shows while the main form does.
    void FollowMainForm();
    // Minimising the main form minimises the application: its forms go out
    // of sight, and the taskbar entry brings them back.
    void Minimize();
    // The common controls, the window classes and the application window,
    // once, when the first window is made.
    void PrepareWindowClasses();
    bool DispatchDialogKeys(MSG& message) const;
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

}  // namespace ui

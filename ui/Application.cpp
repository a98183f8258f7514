#include "ui/Application.h"

#include <commctrl.h>

#include <stdexcept>
#include <utility>

#include "common/FileSystem.h"
#include "common/OneAtATime.h"
#include "common/Scoped.h"
#include "common/StartupHardening.h"
#include "ui/Controls.h"
#include "ui/MessageBox.h"
#include "ui/ProgramIcon.h"
#include "ui/Text.h"

namespace ui {

Application& Application::Instance() {
    static Application application;
    return application;
}

Application::~Application() {
    const ScopedWindow window(window_);
}

void Application::Initialize() {}

bool Application::HasWindows() const {
    for (const Form* form : forms_) {
        if (form->Handle() != nullptr)
            return true;
    }
    return false;
}

void Application::PrepareWindowClasses() {
    if (windowClassesReady_)
        return;
    // The libraries that the first window loads by bare name, by full path first.
    HardenWindowLibraries();
    // The common controls only for a program that makes windows: loading them
    // registers some thirty window classes, which an unattended run never
    // uses. By the bare name, as an import would load it: the manifest's
    // activation context resolves it to the themed version 6 assembly, which
    // a path into the system folder would bypass. It stays loaded for the
    // life of the process: the classes it registers live in it.
    if (HMODULE controls = LoadLibraryW(L"comctl32.dll"); controls != nullptr) {
        using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        const auto initialize = reinterpret_cast<InitCommonControlsExFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(controls, "InitCommonControlsEx")));
        const INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_STANDARD_CLASSES};
        if (initialize != nullptr)
            initialize(&classes);
    }

    Label::RegisterWindowClass();

    WNDCLASSEXW applicationClass = {};
    applicationClass.cbSize = sizeof applicationClass;
    applicationClass.lpfnWndProc = WindowProcedure<Application>::Procedure;
    applicationClass.hInstance = GetModuleHandleW(nullptr);
    applicationClass.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    applicationClass.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    applicationClass.lpszClassName = kApplicationWindowClass;
    if (RegisterClassExW(&applicationClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the application window class");
    // A popup without a sizing border may have no size at all; the caption and
    // system menu give the taskbar entry its title and menu. Centred, so that
    // the system's animations run from the middle of the screen. The window
    // procedure sets window_ as the window is made.
    CreateWindowExW(0, kApplicationWindowClass, Widen(title_).c_str(),
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                    GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
                    GetModuleHandleW(nullptr), this);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create the application window");
    SetProgramIcon(window_);
    windowClassesReady_ = true;
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    if (window_ != nullptr)
        SetWindowTextW(window_, Widen(title_).c_str());
}

LRESULT Application::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFOCUS:
            // Activated through the taskbar: the keyboard belongs to the main
            // form, or to the message box it has open.
            if (mainForm_ != nullptr && mainForm_->Visible()) {
                const HWND target = GetLastActivePopup(mainForm_->Handle());
                if (IsWindowVisible(target) && IsWindowEnabled(target)) {
                    SetActiveWindow(target);
                    return 0;
                }
            }
            break;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED && !minimizedForms_.empty()) {
                for (Form* form : std::exchange(minimizedForms_, {}))
                    ShowWindow(form->Handle(), SW_SHOW);
                if (mainForm_ != nullptr && mainForm_->Visible())
                    SetForegroundWindow(mainForm_->Handle());
            }
            break;
        case WM_CLOSE:
            // The taskbar entry's "Close" closes the main form, and with it the
            // program, when the user may close it.
            if (mainForm_ != nullptr && mainForm_->Closable())
                mainForm_->Close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void Application::FollowMainForm() {
    if (window_ == nullptr || mainForm_ == nullptr)
        return;
    ShowWindow(window_, mainForm_->Visible() ? SW_SHOWNA : SW_HIDE);
}

void Application::Minimize() {
    // Not every system hides the owned windows with their owner: hide the
    // forms here, and show them again when the application is restored.
    for (Form* form : forms_) {
        if (form->Visible()) {
            minimizedForms_.push_back(form);
            ShowWindow(form->Handle(), SW_HIDE);
        }
    }
    ShowWindow(window_, SW_MINIMIZE);
}

std::string Application::ExecutablePath() const {
    return ModulePath();
}

void Application::SetMainForm(Form& form) {
    if (mainForm_ != nullptr)
        return;
    mainForm_ = &form;
    // A form that was made unclosable first: the taskbar entry follows it.
    if (!form.Closable())
        form.ShowClosable();
}

bool Application::DispatchDialogKeys(MSG& message) const {
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root == nullptr)
        return false;
    for (const Form* form : forms_) {
        if (form->Handle() == root)
            return IsDialogMessageW(root, &message) != FALSE;
    }
    return false;
}

void Application::Dispatch(MSG& message) {
    if (DispatchDialogKeys(message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int Application::Run() {
    if (mainForm_ == nullptr)
        throw std::logic_error("no main form");
    if (terminated_)
        return exitCode_;
    mainForm_->Show();
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            exitCode_ = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1)
            break;
        Dispatch(message);
    }
    terminated_ = true;
    return exitCode_;
}

void Application::PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave the end of the loop to Run.
            terminated_ = true;
            exitCode_ = static_cast<int>(message.wParam);
            PostQuitMessage(exitCode_);
            return;
        }
        Dispatch(message);
    }
}

void Application::Terminate(int exitCode) {
    terminated_ = true;
    exitCode_ = exitCode;
    PostQuitMessage(exitCode);
}

void Application::RunHandler(const Handler& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowError(error);
    } catch (...) {
        ShowErrorBox("Unbekannter Fehler.");
    }
}

void Application::ShowError(const std::exception& error) {
    std::string text = error.what();
    // The standard error box ends the message with a full stop.
    if (!text.empty() && text.back() != '.')
        text += '.';
    ShowErrorBox(text);
}

void Application::ShowErrorBox(const std::string& text) {
    lastError_ = text;
    if (unattended_) {
        OutputDebugStringW(Widen(title_ + ": " + text + "\n").c_str());
        return;
    }
    ShowOkBox(text, title_, MB_ICONERROR);
}

void Application::BeginWait() {
    ++waitDepth_;
}

void Application::EndWait() {
    if (waitDepth_ > 0)
        --waitDepth_;
}

HourglassCursor::HourglassCursor() : shown_(Application::Instance().HasWindows()) {
    Application::Instance().BeginWait();
    // A program without windows is never in the foreground: nothing to show.
    if (shown_)
        previous_ = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
}

HourglassCursor::~HourglassCursor() {
    Application::Instance().EndWait();
    if (shown_)
        SetCursor(previous_);
}

}  // namespace ui

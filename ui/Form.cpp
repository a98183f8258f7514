#include "ui/Form.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ui/Application.h"
#include "ui/ProgramIcon.h"
#include "ui/Text.h"

namespace ui {

namespace {

// Copies the handler, so one binding can serve several events. The first match wins: a second
// binding of the same name stays unused, and the constructor rejects it. A null name means the
// event has no handler.
Handler TakeHandler(std::vector<HandlerBinding>& handlers, std::vector<bool>& used, const char* name) {
    if (name == nullptr)
        return {};
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (std::string(handlers[i].name) == name) {
            used[i] = true;
            return handlers[i].handler;
        }
    }
    throw std::logic_error(std::string("no handler bound to ") + name);
}

void ShowCloseItem(HWND window, bool enabled) {
    if (window == nullptr)
        return;
    // FALSE asks for the window's own copy of the menu, so greying Close here leaves other windows
    // alone. A window without a system menu has nothing to grey.
    if (HMENU menu = GetSystemMenu(window, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

}  // namespace

Form::Form(const FormDescription& description, std::vector<HandlerBinding> handlers)
    : name_(description.name), description_(description) {
    std::vector<bool> used(handlers.size(), false);
    onShow_ = TakeHandler(handlers, used, description.onShow);
    onClose_ = TakeHandler(handlers, used, description.onClose);

    // In tab order: the windows are made in this order, and the dialog keys walk the z-order.
    std::vector<size_t> order(description.controls.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Labels, with -1, come before the buttons, and equal tab orders keep their description order.
    // Tab orders -1, 1, 0 give the index order 0, 2, 1.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return description.controls[a].tabOrder < description.controls[b].tabOrder;
    });
    for (size_t index : order) {
        const ControlDescription& control = description.controls[index];
        // The id follows the place in the description, not the sorted place: index 2 gets 1002
        // even when it is made second.
        const int id = kFirstControlId + static_cast<int>(index);
        if (control.kind == ControlKind::Label) {
            if (control.onClick != nullptr)
                throw std::logic_error(std::string("a label has no OnClick: ") + control.name);
            controls_.push_back(std::make_unique<Label>(*this, control, id));
        } else {
            auto button = std::make_unique<Button>(*this, control, id);
            button->onClick_ = TakeHandler(handlers, used, control.onClick);
            // Buttons_ only points at the button; controls_ owns it. The pointer has to be taken
            // before the move below empties the local one.
            buttons_.push_back(button.get());
            controls_.push_back(std::move(button));
        }
    }
    // Nothing to undo when this fails: the windows come later.
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!used[i])
            throw std::logic_error(std::string("handler bound to no event: ") + handlers[i].name);
    }
    // Comes last because no destructor runs after a constructor throws: an earlier entry would be
    // left pointing at a dead form.
    Application::Instance().forms_.push_back(this);
}

void Form::CreateWindows() {
    if (window_ != nullptr)
        return;
    // Comes first: the labels need their class and the form needs the application window as its
    // owner.
    Application::Instance().PrepareWindowClasses();
    const std::wstring className = Widen(description_.className);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure<Form>::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    // A class background given as a system colour is the index plus one, so COLOR_BTNFACE, 15, is
    // passed as 16.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(description_.colour + 1));
    windowClass.lpszClassName = className.c_str();
    // Forms may share a class name; the second registration then finds the class there and goes
    // on.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(std::string("cannot register window class ") + description_.className);

    {
        // The resolution has to be known before the first call of Scale below.
        const ScopedGetDC screen(nullptr);
        dpi_ = screen ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 96;
    }
    if (dpi_ <= 0)
        dpi_ = 96;

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (description_.systemMenu)
        style |= WS_SYSMENU;
    if (description_.minimizeBox)
        style |= WS_MINIMIZEBOX;
    if (description_.maximizeBox)
        style |= WS_MAXIMIZEBOX;
    // The description gives the client size, so the frame and caption are added around it. At 120
    // dpi a client width of 400 becomes 500 before the borders.
    RECT frame = {0, 0, Scale(description_.clientWidth), Scale(description_.clientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int left = 0, top = 0;
    if (description_.position == Position::DesktopCenter) {
        // With a screen 1920 wide and a window 520 wide, left is 700.
        left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    // The window procedure sets window_ as the window is made.
    CreateWindowExW(0, className.c_str(), Widen(description_.caption).c_str(), style, left, top, width, height,
                    Application::Instance().Handle(), nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr)
        throw std::runtime_error(std::string("cannot create form ") + description_.name);
    SetProgramIcon(window_);

    // Scaling keeps the sign, which tells CreateFontW to take character height: -11 becomes -22 at
    // 192 dpi.
    font_.Reset(CreateFontW(Scale(description_.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            Widen(description_.fontName).c_str()));
    for (auto& control : controls_)
        control->CreateWindowIn(window_, static_cast<HFONT>(font_.Get()));
    // SetClosable may have been called before there was a menu to grey; the recorded flag is
    // applied now.
    if (!closable_)
        ShowClosable();
}

// Clears the application's pointers to this form before its window is destroyed.
Form::~Form() {
    auto& forms = Application::Instance().forms_;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    auto& minimized = Application::Instance().minimizedForms_;
    minimized.erase(std::remove(minimized.begin(), minimized.end(), this), minimized.end());
    if (Application::Instance().mainForm_ == this)
        Application::Instance().mainForm_ = nullptr;
    // The window goes now, before the controls and the font.
    const ScopedWindow window(window_);
}

HWND Form::CreateHandle() {
    CreateWindows();
    return window_;
}

// MulDiv rounds to the nearest: 10 at 120 dpi is 12.5 and gives 13. Until CreateWindows reads the
// resolution, dpi_ is 96 and values come back unchanged.
int Form::Scale(int value) const {
    return MulDiv(value, dpi_, 96);
}

// A button of that name does not match. An unknown name throws, so callers need no null check.
Label& Form::FindLabel(const std::string& name) {
    for (auto& control : controls_) {
        if (control->Name() == name)
            if (auto* label = dynamic_cast<Label*>(control.get()))
                return *label;
    }
    throw std::logic_error("no label " + name);
}

Button& Form::FindButton(const std::string& name) {
    for (Button* button : buttons_) {
        if (button->Name() == name)
            return *button;
    }
    throw std::logic_error("no button " + name);
}

// The null test matters: before the windows are made all button handles are null, and Escape's
// command can carry a null handle too.
Button* Form::ButtonOf(HWND window) {
    for (Button* button : buttons_) {
        if (window != nullptr && button->Handle() == window)
            return button;
    }
    return nullptr;
}

Button* Form::DefaultButton() {
    // A focused button takes Enter itself, as in any dialog.
    if (Button* focused = ButtonOf(GetFocus()); focused != nullptr && focused->Visible() && focused->Enabled())
        return focused;
    for (Button* button : buttons_) {
        if (button->IsDefault() && button->Visible() && button->Enabled())
            return button;
    }
    return nullptr;
}

Button* Form::CancelButton() {
    for (Button* button : buttons_) {
        if (button->IsCancel() && button->Visible() && button->Enabled())
            return button;
    }
    return nullptr;
}

// Relies on buttons_ being in tab order. A button with a negative tab order is passed over.
HWND Form::FirstTabStop() {
    for (Button* button : buttons_) {
        if (button->TabOrder() >= 0 && button->Visible() && button->Enabled())
            return button->Handle();
    }
    return nullptr;
}

// The remembered control may have been hidden or disabled meanwhile; then the first tab stop takes
// the focus, or the form itself if there is none. IsWindowVisible is false in a hidden form, so
// Show calls this after ShowWindow.
void Form::RestoreFocus() {
    HWND target = lastFocus_;
    if (target == nullptr || !IsWindowVisible(target) || !IsWindowEnabled(target) || GetParent(target) != window_)
        target = FirstTabStop();
    SetFocus(target != nullptr ? target : window_);
}

void Form::Show() {
    CreateWindows();
    // Runs while the window exists but is still hidden, so the handler's changes to the controls
    // are in place when the form appears.
    if (onShow_)
        Application::Instance().RunHandler(onShow_);
    ShowWindow(window_, SW_SHOW);
    Application::Instance().FollowMainForm();
    SetForegroundWindow(window_);
    // Makes each Show start at the first tab stop, not at the control focused last time.
    lastFocus_ = nullptr;
    RestoreFocus();
    UpdateWindow(window_);
}

// Does not look at closable_, which limits only the user. The window is hidden, not destroyed, so
// the form can be shown again with its controls as they were.
void Form::Close() {
    if (onClose_)
        Application::Instance().RunHandler(onClose_);
    if (window_ != nullptr)
        ShowWindow(window_, SW_HIDE);
    if (Application::Instance().mainForm_ == this) {
        // Follows the hiding above, so that the application window sees the main form as no longer
        // visible.
        Application::Instance().FollowMainForm();
        Application::Instance().Terminate();
    }
}

bool Form::Visible() const {
    return window_ != nullptr && IsWindowVisible(window_) != FALSE;
}

// Works without a window too: the flag is kept, and CreateWindows applies it.
void Form::SetClosable(bool closable) {
    closable_ = closable;
    ShowClosable();
}

void Form::ShowClosable() const {
    ShowCloseItem(window_, closable_);
    // The taskbar entry's Close closes the main form too.
    if (Application::Instance().mainForm_ == this)
        ShowCloseItem(Application::Instance().Handle(), closable_);
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const auto control = reinterpret_cast<HWND>(lParam);
            if (Button* button = ButtonOf(control); button != nullptr) {
                // Other notifications from a button are taken here and dropped.
                if (HIWORD(wParam) == BN_CLICKED)
                    button->Click();
                return 0;
            }
            // Escape, as the dialog keys report it.
            if (LOWORD(wParam) == IDCANCEL) {
                if (Button* cancel = CancelButton())
                    cancel->Click();
            }
            return 0;
        }
        // The dialog keys ask this when Enter is pressed. The answer holds the button's id in the
        // low word and DC_HASDEFID in the high word; zero means there is no default button.
        case DM_GETDEFID:
            if (Button* button = DefaultButton())
                return MAKELRESULT(GetDlgCtrlID(button->Handle()), DC_HASDEFID);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                // Only a direct child of this form is remembered; otherwise the next activation
                // starts at the first tab stop.
                lastFocus_ = (focus != nullptr && GetParent(focus) == window_) ? focus : nullptr;
            } else {
                RestoreFocus();
            }
            // The default procedure would set the focus to the form itself and undo RestoreFocus.
            return 0;
        // Child windows pass this message to their parent first, so TRUE keeps the hourglass over
        // the buttons as well.
        case WM_SETCURSOR:
            if (Application::Instance().Waiting()) {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
                return TRUE;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command itself, so they are masked off:
            // 0xF022 still counts as SC_MINIMIZE, 0xF020.
            if ((wParam & 0xFFF0) == SC_MINIMIZE && Application::Instance().mainForm_ == this &&
                Application::Instance().Handle() != nullptr) {
                Application::Instance().Minimize();
                return 0;
            }
            break;
        case WM_CLOSE:
            // The close box, the system menu's Close and Alt+F4 all end here.
            if (closable_)
                Close();
            // Never reaches the default procedure, which would destroy the window.
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace ui

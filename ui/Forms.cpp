/*
 * Turns plain form descriptions into native windows and runs the program's message loop over them.
 * A Form first builds its controls as objects holding their own state; the first request for a
 * window handle makes the application window, the form's window and its children together, and
 * from then on the windows hold that state. Run fetches each message and offers it to the
 * dialog-key handling, then to the static window procedures, which find their object through the
 * window's user data. A click returns to the form as WM_COMMAND and ends in
 * Application::RunHandler, where exceptions stop. The single Application object holds plain
 * pointers to the forms, so a form enters itself there when built and removes itself when
 * destroyed. A main form must be set before Run.
 */
#include "Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "FileSystem.h"
#include "StartupHardening.h"
#include "Text.h"

namespace ui {

namespace {

// BringProgramToFront searches for this class name in other processes, so every program that is to
// be found this way must register the same one.
constexpr wchar_t kApplicationClass[] = L"TApplication";

// The program's own icon (resource id 1) in the size the system asks for, or
// the system's default icon for a program that carries none. Shared: the
// system frees it with the module.
HICON ProgramIcon(int widthMetric, int heightMetric) {
    const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                   GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED);
    return icon != nullptr ? static_cast<HICON>(icon) : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

// The window's own icons as well, which the task switcher asks for first.
void SetProgramIcon(HWND window) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon(SM_CXICON, SM_CYICON)));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ProgramIcon(SM_CXSMICON, SM_CYSMICON)));
}

std::wstring WindowText(HWND window) {
    // The reported length can be larger than the real one, so the buffer takes it plus one for the
    // terminator and is then cut to what was copied. For "Hi": length 2, buffer 3, copied 2,
    // result 2 characters.
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

// Copies the handler bound to the name and marks its binding as used, so one binding can serve
// several events. A null name means the event has no handler and gives an empty one. With two
// bindings of the same name the first wins; the second stays unmarked and the Form constructor
// rejects it.
Handler TakeHandler(std::vector<HandlerBinding>& handlers, std::vector<bool>& used, const char* name) {
    if (name == nullptr)
        return {};
    for (size_t i = 0; i < handlers.size(); ++i) {
        // Compares the characters; comparing the two pointers would only work for the same
        // literal.
        if (std::string(handlers[i].name) == name) {
            used[i] = true;
            return handlers[i].handler;
        }
    }
    throw std::logic_error(std::string("no handler bound to ") + name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Control

Control::Control(Form& form, const ControlDescription& description, int id)
    : form_(form),
      name_(description.name),
      description_(description),
      id_(id),
      caption_(description.caption),
      visible_(description.visible),
      enabled_(description.enabled) {}

// Const for the control, yet it may make all windows of the form. While the form is still creating
// its children this returns null for those not made yet.
HWND Control::Handle() const {
    form_.CreateWindows();
    return window_;
}

DWORD Control::StateStyle() const {
    return WS_CHILD | (visible_ ? WS_VISIBLE : 0) | (enabled_ ? 0 : WS_DISABLED);
}

// Asks the window once there is one, because from then on it holds the current text.
std::string Control::Caption() const {
    return window_ != nullptr ? Narrow(WindowText(window_)) : caption_;
}

// Before the window exists the text only waits in caption_. Afterwards SetWindowTextW sends
// WM_SETTEXT, which for a label also measures and resizes it.
void Control::SetCaption(const std::string& text) {
    caption_ = text;
    if (window_ != nullptr)
        SetWindowTextW(window_, Widen(text).c_str());
}

// Reads the control's own style bit. IsWindowVisible would also ask the parent and report false
// while the form is hidden, for instance during OnShow.
bool Control::Visible() const {
    return window_ != nullptr ? (GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE) != 0 : visible_;
}

void Control::SetVisible(bool visible) {
    visible_ = visible;
    if (window_ == nullptr)
        return;
    // Moves the focus to the form first; a hidden window would otherwise keep receiving the
    // keyboard.
    if (!visible && GetFocus() == window_)
        SetFocus(form_.Handle());
    ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

bool Control::Enabled() const {
    return window_ != nullptr ? IsWindowEnabled(window_) != FALSE : enabled_;
}

void Control::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (window_ == nullptr)
        return;
    // A disabled window that kept the focus would swallow the keys, so the form takes it before
    // the control is disabled.
    if (!enabled && GetFocus() == window_)
        SetFocus(form_.Handle());
    EnableWindow(window_, enabled ? TRUE : FALSE);
}

// ---------------------------------------------------------------------------
// Label

Label::Label(Form& form, const ControlDescription& description, int id) : Control(form, description, id) {}

// Created empty and without a size, because the size follows from the text. Messages sent during
// creation find window_ still null and take the default path in WindowProc.
void Label::CreateWindowIn(HWND parent, HFONT font) {
    // Must be set before SetCaption below, since AutoSize measures with it. The form owns the
    // font.
    font_ = font;
    window_ = CreateWindowExW(0, kLabelClass, L"", StateStyle(), form_.Scale(description_.left),
                              form_.Scale(description_.top), 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)), GetModuleHandleW(nullptr), this);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create label " + name_);
    // Now that window_ is set, this arrives as WM_SETTEXT and gives the label its text and its
    // size in one step.
    SetCaption(caption_);
}

// Starts with one line, so an empty caption still counts as one and keeps a line's height.
// "A\r\rB" gives "A", "" and "B"; a CR at the end adds an empty last line. A line feed stays in
// its line as an ordinary character.
std::vector<std::wstring> Label::Lines(const std::wstring& text) {
    std::vector<std::wstring> lines(1);
    for (wchar_t c : text) {
        if (c == L'\r')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Makes the window as wide as its widest line and as high as all lines together: three lines of 13
// pixels give 39. Without a device context the old size stays.
void Label::AutoSize() {
    int width = 0, height = 0;
    {
        const ScopedGetDC dc(window_);
        if (!dc)
            return;
        // Declared after dc and therefore destroyed before it, while the device context is still
        // there.
        const ScopedSelectObject font(dc.Get(), font_);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc.Get(), &metrics);
        const std::vector<std::wstring> lines = Lines(WindowText(window_));
        for (const std::wstring& line : lines) {
            SIZE size{};
            // Empty lines add nothing to the width but still count in the height below.
            if (!line.empty() && GetTextExtentPoint32W(dc.Get(), line.data(), static_cast<int>(line.size()), &size))
                width = std::max(width, static_cast<int>(size.cx));
        }
        height = static_cast<int>(lines.size()) * metrics.tmHeight;
    }
    // Only the size changes; the position stays as CreateWindowIn scaled it.
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A new text of the same size would not cause a repaint by itself, so the whole label is
    // erased and drawn again.
    InvalidateRect(window_, nullptr, TRUE);
}

void Label::Paint() {
    const ScopedPaint paint(window_);
    const HDC dc = paint.Get();
    const ScopedSelectObject font(dc, font_);
    // Keeps DrawText from filling a box behind the letters, so the background drawn by
    // WM_ERASEBKGND shows through.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(Enabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT client;
    GetClientRect(window_, &client);
    int top = 0;
    // DrawText breaks at CR LF and LF, not at a lone CR: draw line by line.
    for (const std::wstring& line : Lines(WindowText(window_))) {
        // Uses the same line height as AutoSize, so the rows exactly fill the window: at 13 pixels
        // the third row runs from 26 to 39.
        RECT row = {0, top, client.right, top + metrics.tmHeight};
        // DT_NOPREFIX draws an ampersand as it is instead of underlining the next letter;
        // DT_SINGLELINE keeps a line feed from starting a new row.
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &row,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
        top += metrics.tmHeight;
    }
}

// The label's pointer travels through the creation parameter into the window's user data.
// Comparing window_ with the window keeps WM_SETTEXT and WM_PAINT away from a label whose creation
// has not finished.
LRESULT CALLBACK Label::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* label = reinterpret_cast<Label*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_SETTEXT:
            if (label != nullptr && label->window_ == window) {
                // The default procedure must store the text first, because AutoSize reads it back
                // from the window.
                const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
                label->AutoSize();
                return result;
            }
            break;
        case WM_ERASEBKGND: {
            // Transparent: show the form's background behind the text.
            RECT client;
            GetClientRect(window, &client);
            // The class may hold a colour index plus one instead of a real brush, as
            // Form::CreateWindows registers it; FillRect accepts both.
            auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(GetParent(window), GCLP_HBRBACKGROUND));
            FillRect(reinterpret_cast<HDC>(wParam), &client,
                     brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
            // A nonzero result tells the system that the background is done.
            return TRUE;
        }
        case WM_PAINT:
            if (label != nullptr && label->window_ == window) {
                label->Paint();
                return 0;
            }
            break;
        case WM_ENABLE:
            // Paint picks the text colour from the enabled state, so a change of state needs a
            // redraw.
            InvalidateRect(window, nullptr, TRUE);
            break;
        case WM_NCHITTEST:
            // Lets the mouse pass through to the form underneath, as if the label were not there.
            return HTTRANSPARENT;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Button

Button::Button(Form& form, const ControlDescription& description, int id)
    : Control(form, description, id),
      isDefault_(description.isDefault),
      isCancel_(description.isCancel),
      tabOrder_(description.tabOrder) {}

// The caption can go in at creation because a button has a fixed size from its description. The id
// travels in the menu parameter, as is usual for child windows, and comes back through
// GetDlgCtrlID.
void Button::CreateWindowIn(HWND parent, HFONT font) {
    const DWORD style = StateStyle() | WS_TABSTOP | (isDefault_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    window_ = CreateWindowExW(0, L"Button", Widen(caption_).c_str(), style, form_.Scale(description_.left),
                              form_.Scale(description_.top), form_.Scale(description_.width),
                              form_.Scale(description_.height), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)), GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create button " + name_);
    // The system's button class would otherwise draw with its default font. No redraw is asked
    // for, since the form is still hidden.
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// Called for mouse clicks and for the dialog keys alike. An empty handler is skipped here, because
// calling an empty std::function throws.
void Button::Click() {
    if (!Visible() || !Enabled() || !onClick_)
        return;
    Application::Instance().RunHandler(onClick_);
}

// ---------------------------------------------------------------------------
// Form

Form::Form(const FormDescription& description, std::vector<HandlerBinding> handlers)
    : name_(description.name), description_(description) {
    // One flag per binding, set by TakeHandler; whatever is still false at the end belongs to no
    // event.
    std::vector<bool> used(handlers.size(), false);
    onShow_ = TakeHandler(handlers, used, description.onShow);
    onClose_ = TakeHandler(handlers, used, description.onClose);

    // In tab order: the windows are made in this order, and the dialog keys walk the z-order.
    std::vector<size_t> order(description.controls.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indices, not descriptions, so that ids can still follow the description's order. Tab
    // orders 1, -1, 0 give the sequence 1, 2, 0; being stable, the sort leaves controls with equal
    // tab order as they were described.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return description.controls[a].tabOrder < description.controls[b].tabOrder;
    });
    for (size_t index : order) {
        const ControlDescription& control = description.controls[index];
        // Built from the place in the description, not from the sorted place: the third control
        // described gets 1002 wherever it comes in tab order.
        const int id = kFirstControlId + static_cast<int>(index);
        if (control.kind == ControlKind::Label) {
            if (control.onClick != nullptr)
                throw std::logic_error(std::string("a label has no OnClick: ") + control.name);
            controls_.push_back(std::make_unique<Label>(*this, control, id));
        } else {
            auto button = std::make_unique<Button>(*this, control, id);
            button->onClick_ = TakeHandler(handlers, used, control.onClick);
            // A plain pointer beside the owning one in controls_. It must be taken before the move
            // in the next line, which leaves button empty.
            buttons_.push_back(button.get());
            controls_.push_back(std::move(button));
        }
    }
    // Nothing to undo when this fails: the windows come later.
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!used[i])
            throw std::logic_error(std::string("handler bound to no event: ") + handlers[i].name);
    }
    // Comes last on purpose: a constructor that throws never runs the destructor, and the
    // application would keep a pointer to a form that does not exist.
    Application::Instance().forms_.push_back(this);
}

// Makes the form's window and those of its controls, once. The order matters: classes and
// application window, then the resolution, then sizes that depend on it, then the font, then the
// children that use it.
void Form::CreateWindows() {
    // WindowProc sets window_ as early as WM_NCCREATE, so a call that comes back here during
    // creation returns at once instead of making a second window.
    if (window_ != nullptr)
        return;
    // Also makes the application window, which is the owner passed to CreateWindowExW below.
    Application::Instance().PrepareWindowClasses();
    const std::wstring className = Widen(description_.className);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    // A window class takes a system colour as its index plus one, so that index 0 is not mistaken
    // for no brush. COLOR_BTNFACE is 15 and is passed as 16.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(description_.colour + 1));
    windowClass.lpszClassName = className.c_str();
    // An existing class is accepted, so several forms may share a class name; the settings of the
    // first registration then apply to all of them.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(std::string("cannot register window class ") + description_.className);

    {
        const ScopedGetDC screen(nullptr);
        dpi_ = screen ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 96;
    }
    // Scale multiplies by this value, so a zero would shrink every size to nothing.
    if (dpi_ <= 0)
        dpi_ = 96;

    // WS_CLIPCHILDREN keeps the form from painting over its children, which is why a label fills
    // in the form's background itself. WS_VISIBLE is left out: the window stays hidden until Show.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (description_.systemMenu)
        style |= WS_SYSMENU;
    if (description_.minimizeBox)
        style |= WS_MINIMIZEBOX;
    if (description_.maximizeBox)
        style |= WS_MAXIMIZEBOX;
    // The description gives the client area, while CreateWindowExW wants the outer size. The frame
    // is added around the rectangle, so left and top turn negative: from -3 to 303 makes a width
    // of 306.
    RECT frame = {0, 0, Scale(description_.clientWidth), Scale(description_.clientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int left = 0, top = 0;
    if (description_.position == Position::DesktopCenter) {
        // Half of what the window leaves free on the primary screen: with 1920 pixels and a width
        // of 400 it starts at 760.
        left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    HWND window = CreateWindowExW(0, className.c_str(), Widen(description_.caption).c_str(), style, left, top, width,
                                  height, Application::Instance().Handle(), nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr)
        throw std::runtime_error(std::string("cannot create form ") + description_.name);
    SetProgramIcon(window);

    font_.Reset(CreateFontW(Scale(description_.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            Widen(description_.fontName).c_str()));
    // Runs in tab order, since each new child goes behind the earlier ones and the Tab key follows
    // that sequence. window_ was set by WindowProc during creation.
    for (auto& control : controls_)
        control->CreateWindowIn(window_, static_cast<HFONT>(font_.Get()));
}

// Takes the form out of all three places where the application points to it, so that nothing
// reaches it afterwards. Destroying the main form does not end the loop; only Close does that.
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

HWND Form::Handle() {
    CreateWindows();
    return window_;
}

// Converts 96-dpi pixels to the screen's resolution and rounds to the nearest whole pixel: 11 at
// 120 dpi is 13.75 and becomes 14. Negative values, such as the font height, keep their sign.
int Form::Scale(int value) const {
    return MulDiv(value, dpi_, 96);
}

// A button of the same name is passed over and the search goes on. The reference is valid as long
// as the form lives; an unknown name throws.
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

// Gives null for a window that is not one of this form's buttons, such as the form itself or a
// label.
Button* Form::ButtonOf(HWND window) {
    for (Button* button : buttons_) {
        if (button->Handle() == window)
            return button;
    }
    return nullptr;
}

// Answers which button Enter presses: the focused one if it can be pressed, otherwise the first
// usable default button in tab order, or null.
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

// buttons_ is sorted, so the first match has the lowest tab order. Buttons with a negative one are
// passed over.
HWND Form::FirstTabStop() {
    for (Button* button : buttons_) {
        if (button->TabOrder() >= 0 && button->Visible() && button->Enabled())
            return button->Handle();
    }
    return nullptr;
}

// The remembered control may have been hidden, disabled or destroyed meanwhile; then the first tab
// stop takes over. With no usable button the form itself gets the focus. IsWindowVisible is false
// while the form is hidden, so a remembered control only counts once the form shows.
void Form::RestoreFocus() {
    HWND target = lastFocus_;
    if (target == nullptr || !IsWindowVisible(target) || !IsWindowEnabled(target) || GetParent(target) != window_)
        target = FirstTabStop();
    SetFocus(target != nullptr ? target : window_);
}

// OnShow runs while the window is still hidden, so its changes to captions and states appear at
// once with the form. An exception in it is reported and the form is shown all the same.
void Form::Show() {
    CreateWindows();
    if (onShow_)
        Application::Instance().RunHandler(onShow_);
    ShowWindow(window_, SW_SHOW);
    // Has to follow ShowWindow, because it reads whether the main form is visible.
    Application::Instance().FollowMainForm();
    SetForegroundWindow(window_);
    // Forgets the control of an earlier showing, so each Show starts at the first tab stop.
    lastFocus_ = nullptr;
    RestoreFocus();
    // Paints now instead of waiting for the queue to run empty.
    UpdateWindow(window_);
}

// Hides the window but keeps it, so the form can be shown again. An error in OnClose is reported
// by RunHandler and does not stop the closing.
void Form::Close() {
    if (onClose_)
        Application::Instance().RunHandler(onClose_);
    if (window_ != nullptr)
        ShowWindow(window_, SW_HIDE);
    if (Application::Instance().mainForm_ == this) {
        // After the hiding, so that the taskbar entry goes too.
        Application::Instance().FollowMainForm();
        Application::Instance().Terminate();
    }
}

bool Form::Visible() const {
    return window_ != nullptr && IsWindowVisible(window_) != FALSE;
}

// Some messages arrive before WM_NCCREATE, when no form is stored yet; they go to the default
// procedure. Setting window_ here makes it usable before CreateWindowExW returns.
LRESULT CALLBACK Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<Form*>(create->lpCreateParams);
        form->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return form->HandleMessage(message, wParam, lParam);
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            // For a notification this is the control that sent it. Control ids start at 1000, so
            // IDCANCEL, which is 2, belongs to no button and Escape takes the path below.
            const auto control = reinterpret_cast<HWND>(lParam);
            if (Button* button = ButtonOf(control); button != nullptr) {
                // Other notifications from a button are taken as handled without doing anything.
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
        // IsDialogMessageW asks this when Enter is pressed. The low word carries the button's id,
        // the high word the mark that there is one; zero means none.
        case DM_GETDEFID:
            if (Button* button = DefaultButton())
                return MAKELRESULT(GetDlgCtrlID(button->Handle()), DC_HASDEFID);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                // Remembers only a direct child of this form, for RestoreFocus to return to on the
                // next activation.
                lastFocus_ = (focus != nullptr && GetParent(focus) == window_) ? focus : nullptr;
            } else {
                RestoreFocus();
            }
            // Does not go on to the default procedure, which would put the focus on the form
            // itself and undo RestoreFocus.
            return 0;
        case WM_SETCURSOR:
            // Sent as the mouse moves. Without this the class cursor would replace the hourglass
            // at the first movement; the TRUE stops further handling.
            if (Application::Instance().Waiting()) {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
                return TRUE;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command for itself, so they are masked off
            // before comparing: 0xF022 still counts as SC_MINIMIZE, 0xF020.
            if ((wParam & 0xFFF0) == SC_MINIMIZE && Application::Instance().mainForm_ == this &&
                Application::Instance().Handle() != nullptr) {
                Application::Instance().Minimize();
                return 0;
            }
            break;
        case WM_CLOSE:
            // Returning without the default procedure matters, as that would destroy the window.
            Close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Application

Application& Application::Instance() {
    // Built on first use and destroyed at program exit.
    static Application application;
    return application;
}

Application::~Application() {
    // The local goes out of scope before the members are destroyed, so messages sent while the
    // window goes still find them intact.
    const ScopedWindow window(window_);
}

void Application::Initialize() {}

// Looks at window_ directly; asking through Handle() would make the very windows this is checking
// for.
bool Application::HasWindows() const {
    for (const Form* form : forms_) {
        if (form->window_ != nullptr)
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
        // The step through void (*)() is the usual way to cast between function pointer types
        // without a compiler warning.
        const auto initialize = reinterpret_cast<InitCommonControlsExFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(controls, "InitCommonControlsEx")));
        const INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_STANDARD_CLASSES};
        // Without the export the function simply goes on; the classes below are registered either
        // way.
        if (initialize != nullptr)
            initialize(&classes);
    }

    // No background brush is set, because Label::WindowProc erases with the brush of the parent's
    // class.
    WNDCLASSEXW labelClass = {};
    labelClass.cbSize = sizeof labelClass;
    labelClass.lpfnWndProc = Label::WindowProc;
    labelClass.hInstance = GetModuleHandleW(nullptr);
    labelClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    labelClass.lpszClassName = kLabelClass;
    if (RegisterClassExW(&labelClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the label class");

    WNDCLASSEXW applicationClass = {};
    applicationClass.cbSize = sizeof applicationClass;
    applicationClass.lpfnWndProc = WindowProc;
    applicationClass.hInstance = GetModuleHandleW(nullptr);
    applicationClass.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    applicationClass.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    applicationClass.lpszClassName = kApplicationClass;
    if (RegisterClassExW(&applicationClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the application window class");
    // A popup without a sizing border may have no size at all; the caption and
    // system menu give the taskbar entry its title and menu. Centred, so that
    // the system's animations run from the middle of the screen.
    window_ = CreateWindowExW(0, kApplicationClass, Widen(title_).c_str(),
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create the application window");
    SetProgramIcon(window_);
    // Set only after everything has succeeded. If a step throws, the next call tries again, and
    // classes registered by then pass as already existing.
    windowClassesReady_ = true;
}

// The title is kept for a window made later. It is also what BringProgramToFront searches for, so
// another program must use the current one.
void Application::SetTitle(const std::string& title) {
    title_ = title;
    if (window_ != nullptr)
        SetWindowTextW(window_, Widen(title_).c_str());
}

LRESULT CALLBACK Application::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* application = static_cast<Application*>(create->lpCreateParams);
        application->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(application));
    }
    auto* application = reinterpret_cast<Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Only the one window recorded in window_ reaches HandleMessage.
    if (application == nullptr || application->window_ != window)
        return DefWindowProcW(window, message, wParam, lParam);
    return application->HandleMessage(message, wParam, lParam);
}

LRESULT Application::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFOCUS:
            // Activated through the taskbar: the keyboard belongs to the main
            // form, or to the message box it has open.
            if (mainForm_ != nullptr && mainForm_->Visible()) {
                // Gives the main form itself when it has no box open.
                const HWND target = GetLastActivePopup(mainForm_->Handle());
                if (IsWindowVisible(target) && IsWindowEnabled(target)) {
                    SetActiveWindow(target);
                    return 0;
                }
            }
            break;
        case WM_SIZE:
            // Any size message other than minimising means the window is back, and a filled list
            // means that Minimize hid forms.
            if (wParam != SIZE_MINIMIZED && !minimizedForms_.empty()) {
                // Empties the list before showing anything, so a size message that arrives during
                // the loop finds nothing left to do.
                for (Form* form : std::exchange(minimizedForms_, {}))
                    ShowWindow(form->Handle(), SW_SHOW);
                // Each SW_SHOW activates the form it shows, so the main form is brought forward
                // last.
                if (mainForm_ != nullptr && mainForm_->Visible())
                    SetForegroundWindow(mainForm_->Handle());
            }
            break;
        case WM_CLOSE:
            // The taskbar entry's "Close" closes the main form, and with it the program.
            if (mainForm_ != nullptr)
                mainForm_->Close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// Shows the window without activating it, so the form keeps the focus. There is no window yet when
// a main form is closed without ever having been shown.
void Application::FollowMainForm() {
    if (window_ == nullptr || mainForm_ == nullptr)
        return;
    ShowWindow(window_, mainForm_->Visible() ? SW_SHOWNA : SW_HIDE);
}

void Application::Minimize() {
    // Not every system hides the owned windows with their owner: hide the
    // forms here, and show them again when the application is restored.
    for (Form* form : forms_) {
        // Only visible forms are noted; those already hidden stay hidden after the restore.
        if (form->Visible()) {
            minimizedForms_.push_back(form);
            ShowWindow(form->Handle(), SW_HIDE);
        }
    }
    // Follows the hiding; the size message it causes is SIZE_MINIMIZED and leaves the list alone.
    ShowWindow(window_, SW_MINIMIZE);
}

std::string Application::ExeName() const {
    return ModulePath();
}

// Later calls change nothing while the main form exists; its destructor clears the place again.
void Application::SetMainForm(Form& form) {
    if (mainForm_ == nullptr)
        mainForm_ = &form;
}

// Goes from the message's window up to its top-level window, so a key pressed on a button is
// handled by that button's form. True means IsDialogMessageW has already processed the message and
// it must not be dispatched again. Messages without a window are left to the normal path.
bool Application::DispatchDialogKeys(MSG& message) {
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root == nullptr)
        return false;
    for (Form* form : forms_) {
        if (form->Handle() == root)
            return IsDialogMessageW(root, &message) != FALSE;
    }
    return false;
}

void Application::Dispatch(MSG& message) {
    // Comes first, since Tab, Enter and Escape would otherwise go to the focused button as plain
    // keys.
    if (DispatchDialogKeys(message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int Application::Run() {
    if (mainForm_ == nullptr)
        throw std::logic_error("no main form");
    // Terminate may have been called before the loop began; then nothing is shown and its exit
    // code is returned.
    if (terminated_)
        return exitCode_;
    mainForm_->Show();
    MSG message;
    for (;;) {
        // Returns one of three kinds of result: 0 for WM_QUIT, -1 for an error, anything else for
        // a message. An error ends the loop with the exit code unchanged.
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

// For use inside long work. Handlers can run from here, so a handler calling it may be entered a
// second time before it has finished.
void Application::ProcessMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave the end of the loop to Run.
            terminated_ = true;
            exitCode_ = static_cast<int>(message.wParam);
            // Peeking has removed WM_QUIT from the queue. Without posting it again, Run would wait
            // for a message that never comes; without the return below, this loop would fetch it
            // over and over.
            PostQuitMessage(exitCode_);
            return;
        }
        Dispatch(message);
    }
}

// Records the code at once, for a Run that has not started. WM_QUIT is handed out only after the
// other posted messages.
void Application::Terminate(int exitCode) {
    terminated_ = true;
    exitCode_ = exitCode;
    PostQuitMessage(exitCode);
}

// Keeps exceptions from passing through the window procedures into the system. It returns normally
// after an error, so the caller carries on with its next step.
void Application::RunHandler(const Handler& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowErrorBox("Unbekannter Fehler.");
    }
}

void Application::ShowException(const std::exception& error) {
    std::string text = error.what();
    // The standard error box ends the message with a full stop.
    if (!text.empty() && text.back() != '.')
        text += '.';
    ShowErrorBox(text);
}

void Application::ShowErrorBox(const std::string& text) {
    // Recorded in both modes, before the box or the early return.
    lastError_ = text;
    if (unattended_) {
        OutputDebugStringW(Widen(title_ + ": " + text + "\n").c_str());
        return;
    }
    HardenWindowLibraries();  // a box is a window too
    // The active window is blocked while the box is open. With none, MB_TASKMODAL blocks the
    // thread's other top-level windows instead.
    HWND owner = GetActiveWindow();
    MessageBoxW(owner, Widen(text).c_str(), Widen(title_).c_str(),
                MB_OK | MB_ICONERROR | (owner == nullptr ? MB_TASKMODAL : 0));
}

void Application::BeginWait() {
    ++waitDepth_;
}

void Application::EndWait() {
    // Stops at zero. A count of -1 would turn the next BeginWait into 0, and its hourglass would
    // not show.
    if (waitDepth_ > 0)
        --waitDepth_;
}

// Whether to touch the cursor is decided once, so the destructor restores it only if it was set
// here. When nested, the inner object saves the hourglass and puts it back for the outer one.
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

void ShowMessage(const std::string& text) {
    HardenWindowLibraries();  // a box is a window too
    // Same choice of owner as in ShowErrorBox.
    HWND owner = GetActiveWindow();
    MessageBoxW(owner, Widen(text).c_str(), Widen(Application::Instance().Title()).c_str(),
                MB_OK | (owner == nullptr ? MB_TASKMODAL : 0));
}

// Class and title must both match. The application window is visible only while its main form is,
// or while it is minimised, so an invisible one means there is nothing to bring forward.
bool BringProgramToFront(const std::string& title) {
    const HWND application = FindWindowW(kApplicationClass, Widen(title).c_str());
    if (application == nullptr || !IsWindowVisible(application))
        return false;
    // The restore shows its forms again (see Application::HandleMessage).
    if (IsIconic(application))
        ShowWindow(application, SW_RESTORE);
    // The application window has no size of its own, so the form or box it owns that was last
    // active comes to the front.
    SetForegroundWindow(GetLastActivePopup(application));
    return true;
}

}  // namespace ui

#include "ui/Controls.h"

#include <algorithm>
#include <stdexcept>

#include "common/Scoped.h"
#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/Text.h"

namespace ui {

namespace {

// The buffer has room for the terminating null that GetWindowTextW writes; the resize cuts it off
// again. "Next" gives length 4, a buffer of 5 and a result of 4 characters.
std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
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

// Reads the fields, not the window, because the window is made from this value. A visible,
// disabled control gets WS_CHILD | WS_VISIBLE | WS_DISABLED.
DWORD Control::StateStyle() const {
    return WS_CHILD | (visible_ ? WS_VISIBLE : 0) | (enabled_ ? 0 : WS_DISABLED);
}

std::string Control::Caption() const {
    return window_ != nullptr ? Narrow(WindowText(window_)) : caption_;
}

void Control::SetCaption(const std::string& text) {
    caption_ = text;
    if (window_ != nullptr)
        SetWindowTextW(window_, Widen(text).c_str());
}

// Tests the control's own style bit. IsWindowVisible would also be false while the form is hidden,
// so no button would count as visible during OnShow.
bool Control::Visible() const {
    return window_ != nullptr ? (GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE) != 0 : visible_;
}

void Control::SetVisible(bool visible) {
    visible_ = visible;
    if (window_ == nullptr)
        return;
    // Hiding a child does not move the focus by itself: without this, keystrokes would go on to a
    // control nobody sees.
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
    // A disabled window gets no keyboard input, so the focus goes to the form before the control
    // is disabled.
    if (!enabled && GetFocus() == window_)
        SetFocus(form_.Handle());
    EnableWindow(window_, enabled ? TRUE : FALSE);
}

// ---------------------------------------------------------------------------
// Label

Label::Label(Form& form, const ControlDescription& description, int id) : Control(form, description, id) {}

void Label::RegisterWindowClass() {
    WNDCLASSEXW labelClass = {};
    labelClass.cbSize = sizeof labelClass;
    labelClass.lpfnWndProc = WindowProcedure<Label>::Procedure;
    labelClass.hInstance = GetModuleHandleW(nullptr);
    labelClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    labelClass.lpszClassName = kLabelClass;
    // A class that exists already counts as success, so a repeated call does no harm.
    if (RegisterClassExW(&labelClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the label class");
}

void Label::CreateWindowIn(HWND parent, HFONT font) {
    // Must be set before SetCaption below, which measures the text with this font.
    font_ = font;
    // The window procedure sets window_ as the window is made.
    CreateWindowExW(0, kLabelClass, L"", StateStyle(), form_.Scale(description_.left), form_.Scale(description_.top), 0,
                    0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)), GetModuleHandleW(nullptr), this);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create label " + name_);
    // The window is made empty and with no size. Text given at creation sends no WM_SETTEXT, so
    // only this call gets the label sized.
    SetCaption(caption_);
}

// There is at least one line, even for empty text. "A\rB" gives "A" and "B", "A\r" gives "A" and
// an empty line; a line feed stays inside its line.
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

// Width is that of the widest line, height the line count times the font height: three lines of 13
// pixels make 39. Empty text keeps one line's height and no width.
void Label::AutoSize() {
    int width = 0, height = 0;
    {
        const ScopedGetDC dc(window_);
        if (!dc)
            return;
        const ScopedSelectObject font(dc.Get(), font_);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc.Get(), &metrics);
        const std::vector<std::wstring> lines = Lines(WindowText(window_));
        for (const std::wstring& line : lines) {
            SIZE size{};
            if (!line.empty() && GetTextExtentPoint32W(dc.Get(), line.data(), static_cast<int>(line.size()), &size))
                width = std::max(width, static_cast<int>(size.cx));
        }
        height = static_cast<int>(lines.size()) * metrics.tmHeight;
    }
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // New text may have the same extent as the old, and then the resize alone would repaint
    // nothing.
    InvalidateRect(window_, nullptr, TRUE);
}

// Splits the text with Lines, as AutoSize does, so the rows fill exactly the height set there.
void Label::Paint() {
    const ScopedPaint paint(window_);
    const HDC dc = paint.Get();
    const ScopedSelectObject font(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(Enabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT client;
    GetClientRect(window_, &client);
    int top = 0;
    // DrawText breaks at CR LF and LF, not at a lone CR: draw line by line.
    for (const std::wstring& line : Lines(WindowText(window_))) {
        RECT row = {0, top, client.right, top + metrics.tmHeight};
        // DT_NOPREFIX draws an ampersand as it is instead of underlining the next character.
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &row,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
        top += metrics.tmHeight;
    }
}

LRESULT Label::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT: {
            // The default procedure stores the text first, since AutoSize reads it back from the
            // window.
            const LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
            AutoSize();
            return result;
        }
        case WM_ERASEBKGND: {
            // Transparent: show the form's background behind the text.
            RECT client;
            GetClientRect(window_, &client);
            // The class brush may be a system colour index plus one instead of a real brush;
            // FillRect takes both.
            auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(GetParent(window_), GCLP_HBRBACKGROUND));
            FillRect(reinterpret_cast<HDC>(wParam), &client,
                     brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
            return TRUE;
        }
        case WM_PAINT:
            Paint();
            return 0;
        // The text colour depends on the enabled state, so a change needs a repaint.
        case WM_ENABLE:
            InvalidateRect(window_, nullptr, TRUE);
            break;
        // Mouse messages go through to the form beneath.
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Button

Button::Button(Form& form, const ControlDescription& description, int id)
    : Control(form, description, id),
      isDefault_(description.isDefault),
      isCancel_(description.isCancel),
      tabOrder_(description.tabOrder) {}

// The caption can go in at creation, because a button's size comes from its description and not
// from its text.
void Button::CreateWindowIn(HWND parent, HFONT font) {
    const DWORD style = StateStyle() | WS_TABSTOP | (isDefault_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    window_ = CreateWindowExW(0, L"Button", Widen(caption_).c_str(), style, form_.Scale(description_.left),
                              form_.Scale(description_.top), form_.Scale(description_.width),
                              form_.Scale(description_.height), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)), GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("cannot create button " + name_);
    // The button only borrows the font; the form owns it and destroys its window before the font
    // goes.
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// Also reached through Escape, not just by the mouse. A button without a handler does nothing.
void Button::Click() {
    if (!Visible() || !Enabled() || !onClick_)
        return;
    Application::Instance().RunHandler(onClick_);
}

}  // namespace ui

// The controls of a form: labels and push buttons, described as plain data and
// made into windows together with their form's window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/WindowProcedure.h"

namespace ui {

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

// First control id; control i of a description gets kFirstControlId + i.
constexpr int kFirstControlId = 1000;
// Window class of labels (buttons are the system's "Button").
constexpr wchar_t kLabelClass[] = L"BdeSetupLabel";

class Form;

class Control {
  public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    const std::string& Name() const { return name_; }
    // The control's window: null until its form has made its windows.
    HWND Handle() const { return window_; }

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
    // The labels' window class, registered once before the first label is made.
    static void RegisterWindowClass();

  private:
    friend class WindowProcedure<Label>;
    void CreateWindowIn(HWND parent, HFONT font) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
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

}  // namespace ui

// The window layer in-process: a small form, driven through real window messages.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WineTest.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace {

using ui::ControlKind;

const ui::FormDescription kTestForm = {
    .name = "TestForm",
    .className = "TTestForm",
    .caption = "Prüfung",
    .clientWidth = 300,
    .clientHeight = 120,
    .minimizeBox = true,
    .onShow = "FormShow",
    .controls =
        {
            {.name = "Label1", .kind = ControlKind::Label, .left = 8, .top = 8, .caption = "Label"},
            {.name = "Cancel",
             .kind = ControlKind::Button,
             .left = 8,
             .top = 88,
             .width = 100,
             .height = 25,
             .caption = "Abbrechen",
             .isCancel = true,
             .tabOrder = 1,
             .onClick = "CancelClick"},
            {.name = "Go",
             .kind = ControlKind::Button,
             .left = 190,
             .top = 88,
             .width = 100,
             .height = 25,
             .caption = "Weiter >>",
             .isDefault = true,
             .tabOrder = 0,
             .onClick = "GoClick"},
            {.name = "Fail",
             .kind = ControlKind::Button,
             .left = 110,
             .top = 88,
             .width = 70,
             .height = 25,
             .caption = "Fehler",
             .tabOrder = 2,
             .visible = false,
             .onClick = "FailClick"},
        },
};

struct TestForm : ui::Form {
    int shows = 0, cancels = 0, goes = 0;
    TestForm()
        : Form(kTestForm,
               {
                   {"FormShow", [this] { ++shows; }},
                   {"CancelClick", [this] { ++cancels; }},
                   {"GoClick", [this] { ++goes; }},
                   {"FailClick", [] { throw std::runtime_error("Schlüssel fehlt"); }},
               }) {}
};

class FormsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ui::Application::Instance().Initialize();
        ui::Application::Instance().SetTitle("Prüfprogramm");
    }
};

TEST_F(FormsTest, LabelKeepsItsTextAndBreaksLinesAtCarriageReturns) {
    TestForm form;
    form.CreateHandle();
    ui::Label& label = form.FindLabel("Label1");
    const std::string text = "Grüße\r\rzweite Zeile, länger als die erste\rdritte";
    label.SetCaption(text);
    EXPECT_EQ(wine_test::Text(label.Handle()), text);
    EXPECT_EQ(label.Caption(), text);
    EXPECT_EQ(ui::Label::Lines(L"a\rb\r\rc").size(), 4u);

    RECT one, four;
    label.SetCaption("zweite Zeile, länger als die erste");
    GetClientRect(label.Handle(), &one);
    label.SetCaption(text);
    GetClientRect(label.Handle(), &four);
    EXPECT_EQ(four.bottom, 4 * one.bottom);
    EXPECT_EQ(four.right, one.right);  // the longest line decides the width
    EXPECT_GT(one.bottom, 0);
}

TEST_F(FormsTest, KeysFocusAndButtonStates) {
    TestForm form;
    ui::Application::Instance().SetMainForm(form);
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.shows, 0);
    form.Show();
    ui::Application::Instance().PumpMessages();
    EXPECT_EQ(form.shows, 1);
    EXPECT_EQ(wine_test::Text(form.Handle()), "Prüfung");
    ui::Button& go = form.FindButton("Go");
    ui::Button& cancel = form.FindButton("Cancel");
    EXPECT_EQ(GetFocus(), go.Handle());

    wine_test::PressEnter(form.Handle());
    ui::Application::Instance().PumpMessages();
    EXPECT_EQ(form.goes, 1);
    wine_test::PressEscape(form.Handle());
    ui::Application::Instance().PumpMessages();
    EXPECT_EQ(form.cancels, 1);

    // Disabled or hidden buttons take neither keys nor clicks.
    cancel.SetEnabled(!cancel.Enabled());
    go.SetVisible(!go.Visible());
    EXPECT_FALSE(cancel.Enabled());
    EXPECT_FALSE(go.Visible());
    wine_test::PressEnter(form.Handle());
    wine_test::PressEscape(form.Handle());
    wine_test::Click(cancel.Handle());
    ui::Application::Instance().PumpMessages();
    EXPECT_EQ(form.goes, 1);
    EXPECT_EQ(form.cancels, 1);

    form.Close();
    EXPECT_FALSE(form.Visible());
    EXPECT_TRUE(ui::Application::Instance().Terminated());
}

TEST_F(FormsTest, WindowsAreMadeWhenTheFormIsShownAndTakeOverItsState) {
    TestForm form;
    ui::Label& label = form.FindLabel("Label1");
    ui::Button& go = form.FindButton("Go");
    ui::Button& cancel = form.FindButton("Cancel");
    ui::Button& fail = form.FindButton("Fail");

    // A form that is never shown, as in an unattended run, has no window.
    label.SetCaption("vorher\rgesetzt");
    go.SetEnabled(!go.Enabled());
    cancel.SetVisible(!cancel.Visible());
    fail.SetVisible(!fail.Visible());
    EXPECT_EQ(label.Caption(), "vorher\rgesetzt");
    EXPECT_FALSE(go.Enabled());
    EXPECT_FALSE(cancel.Visible());
    EXPECT_TRUE(fail.Visible());
    go.Click();  // disabled: no click
    EXPECT_EQ(form.goes, 0);
    EXPECT_FALSE(form.Visible());
    // Asking for a window handle makes no window.
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_EQ(label.Handle(), nullptr);
    EXPECT_EQ(go.Handle(), nullptr);
    EXPECT_FALSE(ui::Application::Instance().HasWindows());

    form.Show();
    EXPECT_TRUE(ui::Application::Instance().HasWindows());
    EXPECT_EQ(form.shows, 1);
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(wine_test::Text(label.Handle()), "vorher\rgesetzt");
    EXPECT_EQ(wine_test::Text(go.Handle()), "Weiter >>");
    EXPECT_FALSE(IsWindowEnabled(go.Handle()));
    EXPECT_FALSE(GetWindowLongPtrW(cancel.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongPtrW(fail.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(GetParent(label.Handle()), form.Handle());
    // A label sized to its two lines.
    RECT client;
    GetClientRect(label.Handle(), &client);
    EXPECT_GT(client.bottom, 0);
    EXPECT_GT(client.right, 0);
}

TEST_F(FormsTest, ErrorInHandlerShowsTheStandardErrorBox) {
    TestForm form;
    form.Show();
    ui::Button& fail = form.FindButton("Fail");
    fail.SetVisible(true);
    std::string boxText, boxTitle;
    std::thread closer([&] {
        HWND box = wine_test::WaitForMessageBox(GetCurrentProcessId(), 10000);
        if (box != nullptr) {
            boxText = wine_test::MessageBoxText(box);
            boxTitle = wine_test::Text(box);
            wine_test::PressMessageBoxOk(box);
        }
    });
    fail.Click();
    closer.join();
    EXPECT_EQ(boxText, "Schlüssel fehlt.");
    EXPECT_EQ(boxTitle, "Prüfprogramm");
}

// Whether a window of this class exists in this process, hidden or not.
bool WindowOfClassExists(const wchar_t* className) {
    for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, className, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            return true;
    }
    return false;
}

TEST_F(FormsTest, FailedConstructionLeavesNoWindowBehind) {
    // Failures after the window exists: in a control, and in the final check
    // of the bindings.
    ui::FormDescription labelWithClick = kTestForm;
    labelWithClick.className = "TBrokenForm";
    labelWithClick.controls[0].onClick = "GoClick";
    ui::FormDescription unusedBinding = kTestForm;
    unusedBinding.className = "TBrokenForm";
    const std::vector<ui::HandlerBinding> bindings = {
        {"FormShow", [] {}}, {"CancelClick", [] {}}, {"GoClick", [] {}}, {"FailClick", [] {}}};
    std::vector<ui::HandlerBinding> oneTooMany = bindings;
    oneTooMany.push_back({"Unused", [] {}});

    struct Case {
        const char* what;
        const ui::FormDescription* description;
        const std::vector<ui::HandlerBinding>* handlers;
    };
    const Case cases[] = {{"a label with a click handler", &labelWithClick, &bindings},
                          {"a handler bound to no event", &unusedBinding, &oneTooMany}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(ui::Form(*c.description, *c.handlers), std::logic_error);
        EXPECT_FALSE(WindowOfClassExists(L"TBrokenForm")) << "the window outlived its form";
    }
    // The same description with sound bindings still makes a form, whose
    // window comes when it is made.
    ui::Form sound(unusedBinding, bindings);
    EXPECT_NE(sound.CreateHandle(), nullptr);
    EXPECT_TRUE(WindowOfClassExists(L"TBrokenForm"));
}

TEST_F(FormsTest, UnattendedTheStandardErrorBoxIsOnlyRecorded) {
    ui::Application& application = ui::Application::Instance();
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "interactive");
        application.SetUnattended(unattended);
        std::string boxText;
        std::thread closer([&] {
            HWND box = wine_test::WaitForMessageBox(GetCurrentProcessId(), unattended ? 1500 : 10000);
            if (box != nullptr) {
                boxText = wine_test::MessageBoxText(box);
                wine_test::PressMessageBoxOk(box);
            }
        });
        application.ShowError(std::runtime_error("Fenster fehlt"));
        closer.join();
        EXPECT_EQ(boxText, unattended ? "" : "Fenster fehlt.");
        EXPECT_EQ(application.LastError(), "Fenster fehlt.");
    }
}

TEST_F(FormsTest, ApplicationWindowOwnsTheFormsAndStandsForTheMainFormInTheTaskbar) {
    ui::Application& application = ui::Application::Instance();
    // Made with the first window of a form, as the forms' own windows are: a
    // run that shows nothing makes none.
    EXPECT_EQ(application.Handle(), nullptr);
    TestForm form;
    application.SetMainForm(form);
    const HWND formWindow = form.CreateHandle();
    const HWND window = application.Handle();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(wine_test::Text(window), "Prüfprogramm");
    application.SetTitle("Umbenannt");
    EXPECT_EQ(wine_test::Text(window), "Umbenannt");
    application.SetTitle("Prüfprogramm");

    EXPECT_EQ(GetWindow(formWindow, GW_OWNER), window);
    // The taskbar lists unowned windows and those marked as application windows.
    EXPECT_EQ(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    EXPECT_FALSE(IsWindowVisible(window));

    // Visible, for the taskbar, while the main form is; nothing of it on the screen.
    form.Show();
    EXPECT_TRUE(IsWindowVisible(window));
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_TRUE(IsRectEmpty(&frame));
    EXPECT_EQ(GetActiveWindow(), form.Handle());

    // Minimising the main form minimises the application, which hides the form;
    // restoring the application brings the form back, active.
    SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(window));
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(IsIconic(form.Handle()));
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(GetActiveWindow(), form.Handle());

    // Activated through the taskbar, it hands the keyboard to the main form.
    SetActiveWindow(window);
    EXPECT_EQ(GetActiveWindow(), form.Handle());

    // "Close" on the taskbar entry closes the main form; the entry goes with it.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(application.Terminated());
}

// Whether Close in the window's system menu is greyed.
bool CloseItemGreyed(HWND window) {
    const HMENU menu = GetSystemMenu(window, FALSE);
    return menu != nullptr && (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// In-process, because Wine cannot read another process's system menu. The
// close box is drawn from the menu item; Wine's GetTitleBarInfo does not
// report that state, so the test reads the menu.
TEST_F(FormsTest, WhileNotClosableTheCloseBoxTheSystemMenuAndTheTaskbarDoNothing) {
    ui::Application& application = ui::Application::Instance();
    ui::FormDescription description = kTestForm;
    description.onClose = "FormClose";
    int closes = 0;
    ui::Form* form = nullptr;
    std::function<void()> tryToClose;
    struct During {
        bool visible = false;
        int closes = -1;
        bool formGreyed = false;
        bool applicationGreyed = false;
    } during;
    // As the installation does: not closable while the work runs and pumps messages.
    const auto work = [&] {
        form->SetClosable(false);
        tryToClose();
        application.PumpMessages();
        during = {form->Visible(), closes, CloseItemGreyed(form->Handle()), CloseItemGreyed(application.Handle())};
        form->SetClosable(true);
    };
    ui::Form busy(description, {{"FormShow", [] {}},
                                {"FormClose", [&] { ++closes; }},
                                {"CancelClick", [] {}},
                                {"GoClick", work},
                                {"FailClick", [] {}}});
    form = &busy;
    application.SetMainForm(busy);

    struct Case {
        const char* way;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"close box, system menu, Alt+F4", [&] { wine_test::PressCloseBox(busy.Handle()); }},
        {"WM_CLOSE to the form", [&] { wine_test::PostClose(busy.Handle()); }},
        {"the taskbar entry's Close", [&] { wine_test::PressCloseBox(application.Handle()); }},
        {"WM_CLOSE to the application window", [&] { wine_test::PostClose(application.Handle()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        closes = 0;
        busy.Show();
        application.PumpMessages();
        ASSERT_TRUE(busy.Visible());
        EXPECT_FALSE(CloseItemGreyed(busy.Handle()));
        EXPECT_FALSE(CloseItemGreyed(application.Handle()));

        tryToClose = c.close;
        busy.FindButton("Go").Click();
        EXPECT_TRUE(during.visible);
        EXPECT_EQ(during.closes, 0);
        EXPECT_TRUE(during.formGreyed);
        EXPECT_TRUE(during.applicationGreyed);

        // Closable again, the same way closes the form as before.
        EXPECT_FALSE(CloseItemGreyed(busy.Handle()));
        EXPECT_FALSE(CloseItemGreyed(application.Handle()));
        EXPECT_TRUE(busy.Visible());
        c.close();
        application.PumpMessages();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(busy.Visible());
    }
}

// The title bar, the taskbar and the task switcher show the program's own icon
// (resource id 1), from the window class and as the window's own icon.
TEST_F(FormsTest, WindowsShowTheProgramsIcon) {
    const auto load = [](int width, int height) {
        return reinterpret_cast<LONG_PTR>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(width), GetSystemMetrics(height), LR_SHARED));
    };
    const LONG_PTR big = load(SM_CXICON, SM_CYICON), small = load(SM_CXSMICON, SM_CYSMICON);
    ASSERT_NE(big, 0);
    ASSERT_NE(small, 0);
    EXPECT_NE(big, reinterpret_cast<LONG_PTR>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))));
    TestForm form;
    const HWND formWindow = form.CreateHandle();
    for (const HWND window : {formWindow, ui::Application::Instance().Handle()}) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetClassLongPtrW(window, GCLP_HICON), big);
        EXPECT_EQ(GetClassLongPtrW(window, GCLP_HICONSM), small);
        EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), big);
        EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), small);
    }
}

}  // namespace

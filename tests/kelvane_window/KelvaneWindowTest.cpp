// Kelvane.exe itself, driven through its window in a fresh prefix.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/EngineSetup.h"
#include "tests/support/WineTest.h"

namespace {

using wine_test::Process;

// Applies to each wait separately, so a slow start may use it several times over.
constexpr DWORD kTimeout = 20000;
// The exit codes: the user cancelled before anything changed; the installation failed.
constexpr DWORD kCancelled = 1602;
constexpr DWORD kFailed = 1603;

// The head, one sentence on the engine state and the tail make up the whole label text. Tests
// compare it exactly, including the bare "\r" line ends.
const std::string kWelcomeHead =
    "Willkommen bei der Installation von Borland Database Engine!\r"
    "\r"
    "Borland Database Engine ist ein Datenbanktreiber, der bei vielen\r"
    "Datenbankanwendungen genutzt wird.\r"
    "\r"
    "Information: ";
const std::string kWelcomeTail = "\r\rKlicken Sie auf Weiter, um den Treiber zu installieren.";

std::string Kelvane() {
    return wine_test::WinePath(KELVANE_EXE);
}

// The handles belong to the running Kelvane process and mean nothing once it has ended. Those not
// found stay null, so a test checks the ones it needs before using them.
struct Window {
    HWND form = nullptr;
    HWND label = nullptr;
    HWND cancel = nullptr;
    HWND next = nullptr;
    HWND ok = nullptr;
};

// Looks for the form first, since the other four are searched for inside it. Without a form it
// returns at once with everything null, which spares four more waits. "OK" is looked up here as
// well, although it is still hidden on the welcome screen.
Window WaitForMainWindow(const Process& process) {
    Window window;
    window.form = wine_test::WaitForWindow(process.Id(), "TMainForm", "Installation von BDE", kTimeout);
    if (window.form == nullptr)
        return window;
    window.label = wine_test::WaitForChild(window.form, "BdeSetupLabel", "", kTimeout);
    window.cancel = wine_test::WaitForChild(window.form, "Button", "Abbrechen", kTimeout);
    window.next = wine_test::WaitForChild(window.form, "Button", "Weiter >>", kTimeout);
    window.ok = wine_test::WaitForChild(window.form, "Button", "OK", kTimeout);
    return window;
}

// Starts Kelvane, returns its welcome text and closes it with "Abbrechen".
std::string WelcomeText(const std::string& directory = "", const std::string& screenshot = "") {
    Process kelvane(Kelvane(), "", directory);
    EXPECT_TRUE(kelvane.Started());
    const Window window = WaitForMainWindow(kelvane);
    if (window.label == nullptr || window.cancel == nullptr) {
        // Fatal assertions need a function returning void, so the failure is recorded by hand. The
        // empty string returned then fails the caller's text comparison too.
        ADD_FAILURE() << "no welcome window";
        return {};
    }
    // Read before the click, because "Abbrechen" ends the program and its label with it.
    const std::string text = wine_test::Text(window.label);
    if (!screenshot.empty()) {
        const std::string path = wine_test::WinePath(KELVANE_SCREENSHOT_DIR) + "\\" + screenshot;
        EXPECT_TRUE(wine_test::SaveScreenshot(window.form, path)) << path;
    }
    wine_test::Click(window.cancel);
    // 99 is neither of the expected exit codes, so a value that was not filled in cannot pass for
    // a cancelled run.
    DWORD exitCode = 99;
    EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, kCancelled);
    return text;
}

// The run without an engine comes first, because each later case leaves an engine registered. In
// the loop every registration replaces the previous one, and a fresh start of Kelvane has to
// report the new state.
TEST(KelvaneWindow, WelcomeTextTellsTheEngineState) {
    EXPECT_EQ(WelcomeText("", "welcome.bmp"),
              kWelcomeHead + "Sie besitzen noch keine funktionsfähige Version." + kWelcomeTail);

    struct Case {
        const char* library;
        const char* sentence;
    };
    const Case cases[] = {
        {KELVANE_ENGINE_V499, "Sie besitzen bereits eine ältere, funktionsfähige Version."},
        {KELVANE_ENGINE_V500, "Sie besitzen bereits die gleiche, funktionsfähige Version."},
        {KELVANE_ENGINE_V501, "Sie besitzen bereits eine neuere, funktionsfähige Version."},
        // A crash inside the engine's start-up is one more way of not working.
        {KELVANE_ENGINE_CRASHES, "Sie besitzen noch keine funktionsfähige Version."},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The running number gives each library its own folder, "engine0" to "engine3", so no case
        // overwrites the library of another.
        const std::string folder = engine_setup::InstallLibrary(c.library, "engine" + std::to_string(index++));
        // The installer writes the path with a trailing backslash.
        ASSERT_TRUE(engine_setup::Register(folder + "\\", KELVANE_PAYLOAD_CFG));
        EXPECT_EQ(WelcomeText(), kWelcomeHead + c.sentence + kWelcomeTail) << c.library;
    }
}

TEST(KelvaneWindow, OnlyAnExactFirstArgumentSelectsTheUnattendedMode) {
    struct Case {
        const char* arguments;
        bool unattended;
    };
    // The quoted case keeps a space at the end of the argument, so it differs from the switch by
    // one character. In the last case the switch is right but comes second. Both must open the
    // window, as must the other letter case and the dash.
    const Case cases[] = {
        {"", false},
        {"/autoinstall", true},
        {"/AUTOINSTALL", false},
        {"-autoinstall", false},
        {"\"/autoinstall \"", false},
        {"other /autoinstall", false},
    };
    for (const Case& c : cases) {
        if (c.unattended) {
            // No window at any moment, up to the end of the program.
            const wine_test::WatchedRun run = wine_test::RunWatched(Kelvane(), c.arguments, kTimeout);
            // A run that did not start or did not end says nothing about windows or exit codes, so
            // these two checks stop the test.
            ASSERT_TRUE(run.started) << c.arguments;
            ASSERT_TRUE(run.ended) << c.arguments;
            EXPECT_FALSE(run.windowSeen) << c.arguments;
            // Nothing installs yet, and an unattended failure shows in the exit code.
            EXPECT_EQ(run.exitCode, kFailed) << c.arguments;
        } else {
            Process kelvane(Kelvane(), c.arguments);
            ASSERT_TRUE(kelvane.Started()) << c.arguments;
            DWORD exitCode = 99;
            const Window window = WaitForMainWindow(kelvane);
            // The button is looked up inside the form, so finding it also proves that the main
            // window appeared.
            ASSERT_NE(window.cancel, nullptr) << c.arguments;
            wine_test::Click(window.cancel);
            EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode)) << c.arguments;
            EXPECT_EQ(exitCode, kCancelled) << c.arguments;
        }
    }
}

// Three separate runs, since each way of leaving ends the program: Escape and the close box must
// count as cancelling, while Enter must start the installation.
TEST(KelvaneWindow, KeysAndButtonsOnTheWelcomeScreen) {
    const std::string installDirectory = wine_test::ProgramFilesFolder() + "\\Gemeinsame Dateien";
    {
        Process kelvane(Kelvane(), "");
        const Window window = WaitForMainWindow(kelvane);
        ASSERT_NE(window.next, nullptr);
        // Polled, because the focus may reach the button only after the controls can be found.
        EXPECT_TRUE(wine_test::WaitUntil([&] { return wine_test::FocusOf(window.form) == window.next; }, kTimeout));
        EXPECT_TRUE(wine_test::IsVisible(window.cancel) && wine_test::IsEnabled(window.cancel));
        EXPECT_TRUE(wine_test::IsVisible(window.next) && wine_test::IsEnabled(window.next));
        EXPECT_FALSE(wine_test::IsVisible(window.ok));

        wine_test::PressEscape(window.form);
        DWORD exitCode = 99;
        EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
        // The attributes are invalid when the folder does not exist, so this shows that cancelling
        // created nothing there.
        EXPECT_EQ(GetFileAttributesA(installDirectory.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    {
        Process kelvane(Kelvane(), "");
        const Window window = WaitForMainWindow(kelvane);
        ASSERT_NE(window.form, nullptr);
        wine_test::PressCloseBox(window.form);
        DWORD exitCode = 99;
        EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
    }
    {
        // Enter presses "Weiter >>": the (for now empty) installation ends
        // on the failure text with only "OK" left, which closes the program.
        Process kelvane(Kelvane(), "");
        const Window window = WaitForMainWindow(kelvane);
        ASSERT_NE(window.form, nullptr);
        // Enter acts on the focused button, so the key is sent only once "Weiter >>" has the
        // focus.
        ASSERT_TRUE(wine_test::WaitUntil([&] { return wine_test::FocusOf(window.form) == window.next; }, kTimeout));
        wine_test::PressEnter(window.form);
        // "OK" becoming visible is the signal that the installation has ended; the text and the
        // other buttons are checked only after it.
        ASSERT_TRUE(wine_test::WaitUntil([&] { return wine_test::IsVisible(window.ok); }, kTimeout));
        // A search from the end limited to position 0 tests for a prefix; what follows the heading
        // is left open.
        EXPECT_EQ(wine_test::Text(window.label).rfind("Fehler bei der Installation!\r\r", 0), 0u);
        EXPECT_FALSE(wine_test::IsVisible(window.cancel));
        EXPECT_FALSE(wine_test::IsVisible(window.next));
        // Checked apart from visibility, since a hidden button can still be enabled.
        EXPECT_FALSE(wine_test::IsEnabled(window.cancel));
        EXPECT_FALSE(wine_test::IsEnabled(window.next));
        // This second Enter must reach "OK". The exit code still reports the failure, not the way
        // the window was closed.
        wine_test::PressEnter(window.form);
        DWORD exitCode = 99;
        EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kFailed);
    }
}

TEST(KelvaneWindow, ApplicationWindowNamesTheTaskbarEntry) {
    Process kelvane(Kelvane(), "");
    const Window window = WaitForMainWindow(kelvane);
    ASSERT_NE(window.form, nullptr);
    // The taskbar shows the window that owns the form, titled with the
    // application title, and not the form under its caption.
    const HWND application = GetWindow(window.form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    // The owner must be a window of Kelvane itself, so its process is compared with the one
    // started here.
    DWORD processId = 0;
    GetWindowThreadProcessId(application, &processId);
    EXPECT_EQ(processId, kelvane.Id());
    EXPECT_EQ(wine_test::Text(application), "Kelvane");
    EXPECT_TRUE(IsWindowVisible(application));
    // This style would put the form on the taskbar in its own right, beside the application
    // window.
    EXPECT_EQ(GetWindowLongPtrW(window.form, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    wine_test::PressEscape(window.form);
    DWORD exitCode = 99;
    EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, kCancelled);
}

// Starts Kelvane from the folder holding the planted library. The welcome text shows which engine
// was asked, and the mark file shows whether the planted one was loaded at all.
TEST(KelvaneWindow, LibraryPlantedInTheCurrentDirectoryIsNotLoaded) {
    const std::string planted = engine_setup::InstallLibrary(KELVANE_ENGINE_PLANTED, "downloads");
    const std::string mark = wine_test::WindowsFolder() + "\\Temp\\planted-library-loaded";
    // Set before Kelvane starts, because a process receives its environment when it is created.
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", mark.c_str());
    const std::string registered = engine_setup::InstallLibrary(KELVANE_ENGINE_V499, "registered");
    ASSERT_TRUE(engine_setup::Register(registered, KELVANE_PAYLOAD_CFG));

    // The planted library reports 501, the registered one 499.
    EXPECT_EQ(WelcomeText(planted),
              kWelcomeHead + "Sie besitzen bereits eine ältere, funktionsfähige Version." + kWelcomeTail);
    // The text alone would miss a library that was loaded but not asked for its version.
    EXPECT_FALSE(wine_test::FileExists(mark));

    // Also when nothing is registered: no engine rather than the planted one.
    ASSERT_TRUE(engine_setup::SetEngineValue("DLLPATH", "C:\\nowhere"));
    // Had the planted 501 been used, the sentence would speak of a newer version instead.
    EXPECT_EQ(WelcomeText(planted), kWelcomeHead + "Sie besitzen noch keine funktionsfähige Version." + kWelcomeTail);
    EXPECT_FALSE(wine_test::FileExists(mark));
}

}  // namespace

// Takes the pictures of the windows a user meets, from the real programs, in
// a fresh prefix: Kelvane's welcome (no engine yet) and finished screens, then
// Morrant's question and closing screens. Each picture is the window as shown
// on the screen, title bar included, as a .bmp; scripts/pictures.sh turns them
// into the PNG files of docs/. A file "done" in the output folder says that
// all four were taken.
//
//   kelvane-pictures.exe OUTPUT_FOLDER KELVANE_EXE
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;

bool Fail(const char* what) {
    std::fprintf(stderr, "kelvane-pictures: %s\n", what);
    return false;
}

bool Picture(HWND window, const std::string& folder, const char* name) {
    if (!SavePaintedScreenshot(window, folder + "\\" + name))
        return Fail("a picture could not be written");
    return true;
}

bool Installer(const std::string& folder, const std::string& kelvane) {
    Process process(kelvane, "");
    HWND form = WaitForWindow(process.Id(), "TMainForm", "Installation von BDE", kTimeout);
    if (form == nullptr)
        return Fail("Kelvane showed no window");
    HWND next = WaitForChild(form, "Button", "Weiter >>", kTimeout);
    HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
    if (next == nullptr || ok == nullptr || !WaitUntil([&] { return FocusOf(form) == next; }, kTimeout))
        return Fail("Kelvane's welcome screen is incomplete");
    if (!Picture(form, folder, "kelvane-welcome.bmp"))
        return false;
    PostClick(next);
    if (!WaitUntil([&] { return IsVisible(ok); }, kTimeout))
        return Fail("the installation did not finish");
    if (!Picture(form, folder, "kelvane-finished.bmp"))
        return false;
    Click(ok);
    return process.Wait(kTimeout) || Fail("Kelvane did not end");
}

bool Uninstaller(const std::string& folder) {
    Process process(WindowsFolder() + "\\Morrant.exe", "");
    HWND form = WaitForWindow(process.Id(), "TForm1", "Deinstallation von BDE", kTimeout);
    if (form == nullptr)
        return Fail("Morrant showed no window");
    HWND yes = WaitForChild(form, "Button", "Ja", kTimeout);
    HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
    if (yes == nullptr || ok == nullptr)
        return Fail("Morrant's question is incomplete");
    if (!Picture(form, folder, "morrant-question.bmp"))
        return false;
    Click(yes);
    if (!WaitUntil([&] { return IsVisible(ok); }, kTimeout))
        return Fail("the removal did not finish");
    if (!Picture(form, folder, "morrant-closing.bmp"))
        return false;
    Click(ok);
    return process.Wait(kTimeout) || Fail("Morrant did not end");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane-pictures OUTPUT_FOLDER KELVANE_EXE\n");
        return 2;
    }
    const bool done = Installer(argv[1], argv[2]) && Uninstaller(argv[1]);
    EndInterpreters();  // the clean-up batch file's, which lingers under Wine
    // Wine's desktop does not pass an exit code on: a file tells the script.
    if (done)
        wine_test::WriteFile(std::string(argv[1]) + "\\done", "");
    return done ? 0 : 1;
}

// Every screen of both programs shows its whole text: the real programs are
// driven to each screen, and the label's text is measured here, in the forms'
// font, line by line as the label draws it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/support/EngineSetup.h"
#include "tests/support/WineTest.h"
#include "ui/Controls.h"
#include "ui/Text.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;

// The font both programs' forms use, at 96 dpi.
constexpr wchar_t kFontName[] = L"MS Sans Serif";
constexpr int kFontHeight = -11;

// A window's rectangle in the client coordinates of `form`.
RECT RectIn(HWND form, HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The text's extent as the label draws it: split into lines by the label's
// own rule, each drawn on a row of the font's height.
struct TextExtent {
    int width = 0;
    int height = 0;
    std::wstring widestLine;
    std::wstring face;  // the font the name resolved to
};

TextExtent MeasureAsTheLabelDraws(const std::wstring& text) {
    TextExtent extent;
    const ScopedGetDC dc(nullptr);
    const int dpi = GetDeviceCaps(dc.Get(), LOGPIXELSY);
    const ScopedGdiObject font(CreateFontW(MulDiv(kFontHeight, dpi > 0 ? dpi : 96, 96), 0, 0, 0, FW_NORMAL, FALSE,
                                           FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontName));
    const ScopedSelectObject selected(dc.Get(), font.Get());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.Get(), &metrics);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc.Get(), LF_FACESIZE, face);
    extent.face = face;

    const std::vector<std::wstring> lines = ui::Label::Lines(text);
    for (const std::wstring& line : lines) {
        RECT row = {0, 0, 0, 0};
        DrawTextW(dc.Get(), line.c_str(), static_cast<int>(line.size()), &row,
                  DT_CALCRECT | DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
        if (row.right > extent.width) {
            extent.width = row.right;
            extent.widestLine = line;
        }
    }
    extent.height = static_cast<int>(lines.size()) * metrics.tmHeight;
    return extent;
}

// The label's whole text lies inside the form's client area, above every
// visible button, and inside the label's own window.
void ExpectTextInside(HWND form, HWND label) {
    const TextExtent text = MeasureAsTheLabelDraws(ui::Widen(Text(label)));
    ASSERT_GT(text.width, 0);
    SCOPED_TRACE("font " + ui::Narrow(text.face) + ", widest line " + std::to_string(text.width) +
                 " px: " + ui::Narrow(text.widestLine));
    RECT client;
    GetClientRect(form, &client);
    const RECT labelRect = RectIn(form, label);
    const int right = labelRect.left + text.width;
    const int bottom = labelRect.top + text.height;

    EXPECT_LE(right, client.right) << "past the right edge";
    EXPECT_LE(bottom, client.bottom) << "below the bottom edge";
    EXPECT_GE(labelRect.right - labelRect.left, text.width) << "the label cuts the text off";
    EXPECT_GE(labelRect.bottom - labelRect.top, text.height) << "the label cuts the text off";
    for (HWND button = FindWindowExW(form, nullptr, L"Button", nullptr); button != nullptr;
         button = FindWindowExW(form, button, L"Button", nullptr)) {
        if (!IsWindowVisible(button))
            continue;
        const RECT buttonRect = RectIn(form, button);
        const bool beside = right <= buttonRect.left || labelRect.left >= buttonRect.right;
        EXPECT_TRUE(bottom <= buttonRect.top || beside) << "over the button " << Text(button);
    }
}

std::string KelvaneExe() {
    return WinePath(KELVANE_EXE);
}
std::string InstallerImage() {
    return WinePath(KELVANE_INSTALLER_IMAGE);
}
std::string InstalledMorrant() {
    return WindowsFolder() + "\\Morrant.exe";
}

void RegisterEngine(const char* library, const char* folder) {
    const std::string installed = engine_setup::InstallLibrary(library, folder);
    ASSERT_TRUE(engine_setup::Register(installed + "\\", KELVANE_PAYLOAD_CFG));
}

// One screen: how to get there from a program's start, and the start of its
// text, which shows that it is that screen.
struct Screen {
    const char* name;
    std::function<void()> prepare;  // the machine's state before the start
    std::function<std::string()> program;
    const char* windowClass;
    const char* caption;
    const char* click;  // the button that leads to the screen, or nullptr for the first one
    const char* text;   // contained in the screen's text
};

TEST(Screens, EveryTextLiesInsideItsWindowAboveTheButtons) {
    const char* kelvaneCaption = "Installation von BDE";
    const char* morrantCaption = "Deinstallation von BDE";
    const auto nothing = [] {};
    // In this order: the installation puts Morrant in place for its screens.
    const Screen screens[] = {
        {"welcome, no engine", nothing, KelvaneExe, "TMainForm", kelvaneCaption, nullptr,
         "Sie besitzen noch keine funktionsfähige Version."},
        {"welcome, an older engine", [] { RegisterEngine(KELVANE_ENGINE_V499, "older"); }, KelvaneExe, "TMainForm",
         kelvaneCaption, nullptr, "Sie besitzen bereits eine ältere, funktionsfähige Version."},
        {"welcome, the same engine", [] { RegisterEngine(KELVANE_ENGINE_V500, "same"); }, KelvaneExe, "TMainForm",
         kelvaneCaption, nullptr, "Sie besitzen bereits die gleiche, funktionsfähige Version."},
        {"welcome, a newer engine", [] { RegisterEngine(KELVANE_ENGINE_V501, "newer"); }, KelvaneExe, "TMainForm",
         kelvaneCaption, nullptr, "Sie besitzen bereits eine neuere, funktionsfähige Version."},
        {"welcome, an engine that does not work", [] { RegisterEngine(KELVANE_ENGINE_FAILS, "broken"); }, KelvaneExe,
         "TMainForm", kelvaneCaption, nullptr, "Sie besitzen noch keine funktionsfähige Version."},
        // The program alone carries no payload: its installation fails.
        {"failure", nothing, KelvaneExe, "TMainForm", kelvaneCaption, "Weiter >>", "Fehler bei der Installation!"},
        {"success", nothing, InstallerImage, "TMainForm", kelvaneCaption, "Weiter >>", "Installation erfolgreich!"},
        {"Morrant's question", nothing, InstalledMorrant, "TForm1", morrantCaption, nullptr,
         "Möchten Sie Borland Database Engine wirklich vom System entfernen?"},
        {"Morrant's closing screen", nothing, InstalledMorrant, "TForm1", morrantCaption, "Ja",
         "Borland Database Engine wurde erfolgreich von Ihrem System entfernt."},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        screen.prepare();
        Process process(screen.program(), "");
        ASSERT_TRUE(process.Started());
        const HWND form = WaitForWindow(process.Id(), screen.windowClass, screen.caption, kTimeout);
        ASSERT_NE(form, nullptr);
        const HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
        const HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(ok, nullptr);
        if (screen.click != nullptr) {
            const HWND button = WaitForChild(form, "Button", screen.click, kTimeout);
            ASSERT_NE(button, nullptr);
            PostClick(button);
            ASSERT_TRUE(WaitUntil([&] { return IsVisible(ok); }, kTimeout));
        }
        ASSERT_TRUE(WaitUntil([&] { return Text(label).find(screen.text) != std::string::npos; }, kTimeout))
            << Text(label);
        ExpectTextInside(form, label);

        if (IsVisible(ok))
            Click(ok);
        else
            PressEscape(form);
        EXPECT_TRUE(process.Wait(kTimeout));
    }
    EndInterpreters();  // Morrant's clean-up batch file's, which lingers under Wine
}

// Kelvane's success after replacing an engine file in use, with the restart
// sentence. The engine file is held as Windows holds a loaded library's
// (shared for reading and renaming, not for writing), which Wine would not do.
TEST(Screens, KelvaneSuccessWithTheRestartSentenceFits) {
    Process first(InstallerImage(), "/autoinstall");
    ASSERT_TRUE(first.Started());
    DWORD exitCode = 99;
    ASSERT_TRUE(first.Wait(kTimeout, &exitCode));
    ASSERT_EQ(exitCode, 0u);
    const std::string installDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    const std::string engine = installDir + "IDAPI32.DLL";
    ASSERT_TRUE(WriteFile(engine, "an older engine library"));
    ScopedHandle held(CreateFileA(engine.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.IsValid());

    Process kelvane(InstallerImage(), "");
    ASSERT_TRUE(kelvane.Started());
    const HWND form = WaitForWindow(kelvane.Id(), "TMainForm", "Installation von BDE", kTimeout);
    ASSERT_NE(form, nullptr);
    const HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
    const HWND next = WaitForChild(form, "Button", "Weiter >>", kTimeout);
    const HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
    ASSERT_TRUE(label != nullptr && next != nullptr && ok != nullptr);
    PostClick(next);
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(ok); }, kTimeout));
    EXPECT_NE(Text(label).find("Ein Neustart des Rechners schließt die Installation ab."), std::string::npos)
        << Text(label);
    ExpectTextInside(form, label);
    Click(ok);
    EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, 3010u);
    held.Reset();
    for (const DirectoryEntry& aside : ListDirectory(installDir, "old*.tmp"))
        DeleteFileA((installDir + aside.name).c_str());
}

// Morrant's closing text with the restart sentence: a program holds the
// engine library. Windows refuses to delete a loaded library, where Wine
// deletes it: the file is held without delete sharing, as Windows holds it.
TEST(Screens, MorrantsRestartTextLiesAboveTheButton) {
    {
        Process installer(InstallerImage(), "/autoinstall");
        DWORD exitCode = 99;
        ASSERT_TRUE(installer.Wait(kTimeout, &exitCode));
        ASSERT_EQ(exitCode, 0u);
    }
    const std::string library = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\IDAPI32.DLL";
    {
        const ScopedHandle held(CreateFileA(library.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        Process process(InstalledMorrant(), "");
        const HWND form = WaitForWindow(process.Id(), "TForm1", "Deinstallation von BDE", kTimeout);
        ASSERT_NE(form, nullptr);
        const HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
        const HWND yes = WaitForChild(form, "Button", "Ja", kTimeout);
        const HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
        ASSERT_TRUE(label != nullptr && yes != nullptr && ok != nullptr);
        PostClick(yes);
        ASSERT_TRUE(WaitUntil([&] { return IsVisible(ok); }, kTimeout));
        EXPECT_NE(Text(label).find("Ein Neustart des Rechners schließt die Deinstallation ab."), std::string::npos)
            << Text(label);
        ExpectTextInside(form, label);
        Click(ok);
        EXPECT_TRUE(process.Wait(kTimeout));
    }
    EndInterpreters();
    DeleteFileA(library.c_str());
}

}  // namespace

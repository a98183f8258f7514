// The archive component's boxes as the installer shows them, in-process: a
// path that the component took from the 8-bit functions keeps its umlauts.
#include "common/CodePage.h"
#include "installer/KelvaneForm.h"
#include "tests/support/WineTest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(ArchiveComponentBox, ShowsAPathWithUmlautsAsItIs) {
    ui::Application::Instance().Initialize();
    ui::Application::Instance().SetTitle("Kelvane");
    // A folder named with umlauts, and its name in the system's code page.
    const std::wstring folderName = L"Prüfstand für Äpfel";
    char ansiName[MAX_PATH] = {};
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, 0, folderName.c_str(), -1, ansiName, MAX_PATH, nullptr, &lost);
    if (lost)
        GTEST_SKIP() << "the system's code page has no umlauts";
    const std::string directory = wine_test::MakeTempFolder("box") + "\\" + ansiName;
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr)) << GetLastError();
    // An old library there, which the component refuses with a box naming it.
    ASSERT_TRUE(
        CopyFileA(wine_test::WinePath(KELVANE_UNZDLL_V175).c_str(), (directory + "\\UNZDLL.DLL").c_str(), FALSE));

    WindowZipMasterHost host;
    TZipMaster zipMaster(host);
    zipMaster.SetDLLDirectory(directory);
    std::string boxText;
    std::thread closer([&] {
        HWND box = wine_test::WaitForMessageBox(GetCurrentProcessId(), 10000);
        if (box != nullptr) {
            boxText = wine_test::MessageBoxText(box);
            wine_test::PressMessageBoxOk(box);
        }
    });
    EXPECT_EQ(zipMaster.LoadUnzipLibrary(), 0);
    closer.join();
    EXPECT_NE(boxText.find("Prüfstand für Äpfel\\"), std::string::npos) << boxText;
    EXPECT_EQ(boxText.find("\xEF\xBF\xBD"), std::string::npos) << boxText;  // U+FFFD
    EXPECT_EQ(boxText, "Unable to load " + SystemCodePageToUtf8(directory) + "\\UNZDLL.DLL - It is old or corrupt");
}

}  // namespace

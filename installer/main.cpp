// Kelvane: shows the welcome window, or with "/autoinstall" installs at once
// without any window.
#include <windows.h>

#include <exception>

#include "CommandLine.h"
#include "Forms.h"
#include "MainForm.h"
#include "Texts.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Take the current directory out of the library search: an installer started
    // from a downloads folder must not load a library planted there.
    SetDllDirectoryA("");

    ui::Application& application = ui::Application::Instance();
    try {
        application.Initialize();
        application.SetTitle(texts::kApplicationTitle);
        TMainForm mainForm;
        application.SetMainForm(mainForm);
        if (!UnattendedModeRequested())
            return application.Run();
        mainForm.Button2Click();
        // Unattended callers learn the outcome from the exit code.
        return mainForm.InstallationSucceeded() ? 0 : 1;
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
}

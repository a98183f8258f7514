// Kelvane: shows the welcome window, or with "/autoinstall" installs at once
// without any window.
#include <windows.h>

#include <exception>

#include "CommandLine.h"
#include "Forms.h"
#include "MainForm.h"
#include "StartupHardening.h"
#include "Texts.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HardenLibrarySearch();

    ui::Application& application = ui::Application::Instance();
    application.SetTitle(texts::kApplicationTitle);
    // Before anything can fail: an unattended start-up error shows no box.
    application.SetUnattended(UnattendedModeRequested());
    try {
        application.Initialize();
        TMainForm mainForm;
        application.SetMainForm(mainForm);
        if (!application.Unattended())
            return application.Run();
        mainForm.Button2Click();
        // Unattended callers learn the outcome from the exit code.
        return mainForm.InstallationSucceeded() ? 0 : 1;
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
}

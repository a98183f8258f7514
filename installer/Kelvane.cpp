// Kelvane: shows the welcome window, or with "/autoinstall" installs at once
// without any window.
#include <windows.h>

#include <exception>

#include "Application.h"
#include "CommandLine.h"
#include "KelvaneForm.h"
#include "KelvaneTexts.h"
#include "PhaseTimes.h"
#include "StartupHardening.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    phase_times::Mark("start-up");
    HardenLibrarySearch();
    phase_times::Mark("start-up hardening");

    ui::Application& application = ui::Application::Instance();
    application.SetTitle(texts::kApplicationTitle);
    // Before anything can fail: an unattended start-up error shows no box.
    application.SetUnattended(UnattendedModeRequested());
    try {
        application.Initialize();
        TMainForm mainForm;
        application.SetMainForm(mainForm);
        phase_times::Mark("window layer");
        if (!application.Unattended()) {
            const int exitCode = application.Run();
            phase_times::Report();
            return exitCode;
        }
        mainForm.Button2Click();
        phase_times::Report();
        // Unattended callers learn the outcome from the exit code.
        return mainForm.InstallationSucceeded() ? 0 : 1;
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
}

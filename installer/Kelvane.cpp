// Kelvane: shows the welcome window, or with "/autoinstall" installs at once
// without any window; "/verify" checks an installation, without any window
// and without changing anything.
#include <windows.h>

#include <exception>

#include "common/CleanUpFolders.h"
#include "common/CodePage.h"
#include "common/CommandLine.h"
#include "common/ExitCodes.h"
#include "common/FileSystem.h"
#include "common/OneAtATime.h"
#include "common/PhaseTimes.h"
#include "common/RunLog.h"
#include "common/SpecialFolder.h"
#include "common/StartupHardening.h"
#include "installer/Carving.h"
#include "installer/DeploymentSettings.h"
#include "installer/KelvaneForm.h"
#include "installer/KelvaneTexts.h"
#include "installer/Verify.h"
#include "ui/Application.h"

#include <stdexcept>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    phase_times::Mark("start-up");
    HardenLibrarySearch();
    phase_times::Mark("start-up hardening");

    const CommandLine& commandLine = ProgramCommandLine(kAutoInstallSwitch);
    if (commandLine.logRequested) {
        if (const run_log::Opening log = run_log::Open(commandLine.logPath); !log)
            return run_log::EndUncreated(log, texts::kApplicationTitle, commandLine.unattended);
    }
    run_log::Line(std::string(texts::kApplicationTitle) + " started, " +
                  (commandLine.verify       ? "verify"
                   : commandLine.unattended ? "unattended"
                                            : "interactive") +
                  ", image " + run_log::Path(ModulePathW()));

    ui::Application& application = ui::Application::Instance();
    application.SetTitle(texts::kApplicationTitle);
    // Before anything can fail: an unattended start-up error shows no box.
    application.SetUnattended(commandLine.unattended || commandLine.verify);

    // A malformed setting ends the run before anything changes.
    const SettingArguments settings = ParseSettingArguments(commandLine.arguments);
    if (!settings.ok) {
        run_log::Line(settings.refusal);
        application.ShowError(std::runtime_error(settings.refusal));
        return run_log::Finish(Outcome::Failed);
    }

    const OneAtATime oneAtATime;
    if (!oneAtATime.Acquired()) {
        // Someone at the screen is shown the program that runs already.
        if (oneAtATime.HeldByAnother() && !application.Unattended() && !BringProgramToFront(kInstallerTitle))
            BringProgramToFront(kUninstallerTitle);
        return run_log::Finish(oneAtATime.Refusal());
    }
    // A check changes nothing: what earlier runs left stays for the next
    // installation or removal to clean up.
    if (commandLine.verify)
        return run_log::Finish(VerifyInstallation(RunningImageToCarve()));
    // What an uninstaller's clean-up left in the Windows folder.
    RemoveEarlierCleanUps(code_page::ToWide(GetSpecialFolder(SpecialFolder::Windows), CP_ACP));

    try {
        application.Initialize();
        TMainForm mainForm;
        application.SetMainForm(mainForm);
        phase_times::Mark("window layer");
        if (!application.Unattended())
            application.Run();
        else
            mainForm.Button2Click();
        phase_times::Report();
        return run_log::Finish(mainForm.RunOutcome());
    } catch (const std::exception& error) {
        run_log::Line("start-up failed: " + run_log::Message(error.what()));
        application.ShowError(error);
        return run_log::Finish(Outcome::Failed);
    }
}

// Morrant, the uninstaller of the Borland Database Engine: asks, or with
// "/autouninstall" removes at once without any window.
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
#include "ui/Application.h"
#include "uninstaller/CleanUpStart.h"
#include "uninstaller/MorrantForm.h"
#include "uninstaller/MorrantTexts.h"

namespace {

// The removal as "Ja" runs it, without the window; then, as after the closing
// screen, the clean-up batch file (which never shows a window).
Outcome RemoveUnattended(TForm1& form1) {
    ui::Application& application = ui::Application::Instance();
    // The interpreter is made while the removal runs; it runs only if the
    // removal finishes.
    CleanUpStarter cleanUp(GetSpecialFolder(SpecialFolder::Windows));
    // The standard error box only records the error in this mode.
    application.RunHandler([&] { form1.Button2Click(); });
    phase_times::Mark("registry");
    const Outcome outcome = form1.RunOutcome();
    if (outcome != Outcome::Done && outcome != Outcome::RestartRequired)
        return Outcome::Failed;
    cleanUp.Start(outcome == Outcome::RestartRequired);
    phase_times::Mark("clean-up start");
    return outcome;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    phase_times::Mark("start-up");
    LimitLibrarySearchToSystemFolder();
    phase_times::Mark("start-up hardening");

    const CommandLine& commandLine = ProgramCommandLine(kAutoUninstallSwitch);
    if (commandLine.logRequested) {
        if (const run_log::Opening log = run_log::Open(commandLine.logPath); !log)
            return run_log::EndUncreated(log, texts::kApplicationTitle, commandLine.unattended);
    }
    ui::Application& application = ui::Application::Instance();
    run_log::Line(std::string(texts::kApplicationTitle) + " started, " +
                  (commandLine.unattended ? "unattended" : "interactive") + ", program " +
                  run_log::Path(ModulePathW()));

    application.SetTitle(texts::kApplicationTitle);
    application.SetUnattended(commandLine.unattended);

    const OneAtATime oneAtATime;
    if (!oneAtATime.Acquired()) {
        if (oneAtATime.HeldByAnother() && !commandLine.unattended && !BringProgramToFront(kUninstallerTitle))
            BringProgramToFront(kInstallerTitle);
        return run_log::Finish(oneAtATime.Refusal());
    }
    RemoveEarlierCleanUps(code_page::ToWide(GetSpecialFolder(SpecialFolder::Windows), CP_ACP));
    phase_times::Mark("one at a time, earlier clean-ups");

    try {
        application.Initialize();
        TForm1 form1;
        application.SetMainForm(form1);
        phase_times::Mark("window layer");
        Outcome outcome = Outcome::Cancelled;
        if (commandLine.unattended) {
            outcome = RemoveUnattended(form1);
        } else {
            application.Run();
            outcome = form1.RunOutcome();
        }
        if (const auto& failure = form1.Failure()) {
            run_log::Line("cause of the failure: " + DescribeFailure(*failure));
        }
        phase_times::Report();
        return run_log::Finish(outcome);
    } catch (const std::exception& error) {
        run_log::Line("start-up failed: " + run_log::Message(error.what()));
        application.ShowError(error);
        return run_log::Finish(Outcome::Failed);
    }
}

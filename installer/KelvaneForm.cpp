#include "installer/KelvaneForm.h"

#include "common/PhaseTimes.h"
#include "common/RunLog.h"
#include "engine/EngineApi.h"
#include "installer/Carving.h"
#include "installer/InstallSequence.h"
#include "installer/KelvaneTexts.h"

namespace {

using ui::ControlKind;

// The handler names must match the keys of the map the constructor passes. Button3 spans 104 to
// 233 and so overlaps Button1 (8 to 129) and Button2 (208 to 329), which is why it starts hidden
// and must not be visible together with them.
const ui::FormDescription kMainForm = {
    .name = "MainForm",
    .className = "TMainForm",
    .caption = texts::kFormCaption,
    .clientWidth = 337,
    .clientHeight = 161,
    .position = ui::Position::DesktopCenter,
    .systemMenu = true,
    .minimizeBox = false,
    .maximizeBox = false,
    .colour = COLOR_BTNFACE,
    .fontName = "MS Sans Serif",
    .fontHeight = -11,
    .onShow = "FormShow",
    .controls =
        {
            {.name = "Label1", .kind = ControlKind::Label, .left = 8, .top = 8, .caption = "Label"},
            {.name = "Button1",
             .kind = ControlKind::Button,
             .left = 8,
             .top = 128,
             .width = 121,
             .height = 25,
             .caption = "Abbrechen",
             .isCancel = true,
             .tabOrder = 1,
             .onClick = "Button1Click"},
            {.name = "Button2",
             .kind = ControlKind::Button,
             .left = 208,
             .top = 128,
             .width = 121,
             .height = 25,
             .caption = "Weiter >>",
             .isDefault = true,
             .tabOrder = 0,
             .onClick = "Button2Click"},
            {.name = "Button3",
             .kind = ControlKind::Button,
             .left = 104,
             .top = 128,
             .width = 129,
             .height = 25,
             .caption = "OK",
             .isDefault = true,
             .tabOrder = 2,
             .visible = false,
             .onClick = "Button1Click"},
        },
};

}  // namespace

TMainForm::TMainForm()
    : Form(kMainForm,
           {
               {"FormShow", [this] { FormShow(); }},
               {"Button1Click", [this] { Button1Click(); }},
               {"Button2Click", [this] { Button2Click(); }},
           }),
      Label1(FindLabel("Label1")),
      Button1(FindButton("Button1")),
      Button2(FindButton("Button2")),
      Button3(FindButton("Button3")),
      ZipMaster1(std::make_unique<TZipMaster>(zipMasterHost_)) {
    // The component's settings on the form.
    ZipMaster1->SetExtrOptions({ExtrOverWrite});
    ZipMaster1->SetTempDir("Temp");
    ZipMaster1->SetRootDir("Temp");
    // Unattended, nobody would close a box: failures are recorded, not shown.
    ZipMaster1->SetUnattended(ui::Application::Instance().Unattended());
}

// Builds the caption in pieces: the head, one sentence on the engine's state, then the closing.
// The version is asked for only when the engine is functional.
void TMainForm::FormShow() {
    Label1.SetCaption(texts::kWelcomeHead);
    if (!engineProbe_.EngineIsFunctional()) {
        Label1.SetCaption(Label1.Caption() + texts::kNoEngine);
    } else {
        // Three separate tests, each asking the engine afresh.
        if (engineProbe_.EngineVersion() < kEngineInterfaceVersion)
            Label1.SetCaption(Label1.Caption() + texts::kOlderEngine);
        if (engineProbe_.EngineVersion() == kEngineInterfaceVersion)
            Label1.SetCaption(Label1.Caption() + texts::kSameEngine);
        if (engineProbe_.EngineVersion() > kEngineInterfaceVersion)
            Label1.SetCaption(Label1.Caption() + texts::kNewerEngine);
    }
    Label1.SetCaption(Label1.Caption() + texts::kWelcomeClosing);
}

void TMainForm::Button1Click() {
    Close();
}

// Runs the installation synchronously, and is meant to run once per form: the buttons are flipped
// rather than set, relying on the states in kMainForm, and ZipMaster1 may be null afterwards.
void TMainForm::Button2Click() {
    // The window stays until the installation has run and shows its result.
    SetClosable(false);
    Button1.SetEnabled(!Button1.Enabled());
    Button2.SetEnabled(!Button2.Enabled());
    // Set before any work, so a run that fails early counts as Failed and not as Cancelled.
    started_ = true;
    run_log::Line("installation started");

    // The welcome screen's engine would keep its library loaded, which on
    // Windows keeps its file from being replaced: the installation would
    // itself ask for a restart, and the final check ask the old engine.
    if (engineProbe_.HoldsEngine()) {
        const bool gone = engineProbe_.ReleaseEngine();
        run_log::Line(gone ? "engine of the welcome screen shut down and unloaded"
                           : "engine of the welcome screen shut down, its library stays loaded in this program");
    }

    // ZipMaster1 is passed by reference so that the steps can free the component themselves.
    const InstallOutcome outcome = RunInstallSteps(ZipMaster1, RunningImageToCarve());
    failure_ = outcome.failure;

    if (ui::Application::Instance().Unattended())
        Close();
    // Runs even after a failed step, so the log also records the engine's state then. An engine
    // that answers does not outweigh the failure: with failure_ set, succeeded_ stays false.
    const bool functional = CheckInstalledEngine(engineProbe_, outcome.installDirectory);
    phase_times::Mark("probe");
    succeeded_ = functional && !failure_;
    // Tied to success: a run that replaced a file in use but failed later ends as Failed, without
    // asking for a restart.
    restartRequired_ = succeeded_ && outcome.restartRequired;
    // A failed step is named first, because an engine that does not initialise may be just its
    // consequence.
    if (failure_)
        run_log::Line("cause of the failure: " + failure_->step + ", " + DescribeFailure(*failure_));
    else if (!functional)
        run_log::Line("cause of the failure: the installed engine does not initialise");
    else if (restartRequired_)
        run_log::Line("a file in use was replaced: a restart of Windows finishes the installation");
    if (!succeeded_)
        Label1.SetCaption(texts::kFailure);
    else
        Label1.SetCaption(std::string(texts::kSuccessHead) +
                          (restartRequired_ ? texts::kRestartFinishes : texts::kSuccessClosing));

    // Swaps the two visible buttons for the hidden OK button, whose click closes the form just as
    // Button1's does.
    Button1.SetVisible(!Button1.Visible());
    Button2.SetVisible(!Button2.Visible());
    Button3.SetVisible(!Button3.Visible());
    phase_times::Mark("final screen");
    SetClosable(true);
}

// started_ has to be tested first, because succeeded_ is also false before any installation. For
// example, closing the welcome screen gives Cancelled, while a started run with a failed probe
// gives Failed.
Outcome TMainForm::RunOutcome() const {
    if (!started_)
        return Outcome::Cancelled;
    if (!succeeded_)
        return Outcome::Failed;
    return RestartRequired() ? Outcome::RestartRequired : Outcome::Done;
}

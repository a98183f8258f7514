/*
 * Shows the confirmation window and runs the removal behind it, keeping the result for the caller.
 * The description names controls and handlers as strings, and the constructor ties these to
 * members and methods. Button2Click does the work and leaves its result in failure_,
 * restartRequired_ and the visibility of Button3. FormClose and RunOutcome read that state
 * afterwards, so they mean something only once the handler has ended. An unattended run calls
 * Button2Click directly and relies on the same state.
 */
#include "uninstaller/MorrantForm.h"

#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/SpecialFolder.h"
#include "ui/Application.h"
#include "uninstaller/CleanUpStart.h"
#include "uninstaller/MorrantTexts.h"
#include "uninstaller/RemovalSequence.h"

namespace {

// Handler and control names must match the strings in the constructor. Button3 spans 104 to 249
// and so overlaps Button1 (8 to 153) and Button2 (200 to 345), which is why it starts hidden and
// they are hidden when it appears.
const ui::FormDescription kForm1 = {
    .name = "Form1",
    .className = "TForm1",
    .caption = texts::kFormCaption,
    .clientWidth = 353,
    .clientHeight = 121,
    .position = ui::Position::DesktopCenter,
    .systemMenu = true,
    .minimizeBox = true,
    .maximizeBox = false,
    .onShow = "FormShow",
    .onClose = "FormClose",
    .controls =
        {
            {.name = "Label1",
             .kind = ui::ControlKind::Label,
             .left = 8,
             .top = 8,
             .width = 336,
             .height = 13,
             .caption = texts::kLabelAtStart},
            {.name = "Button1",
             .kind = ui::ControlKind::Button,
             .left = 8,
             .top = 88,
             .width = 145,
             .height = 25,
             .caption = "Nein",
             .isCancel = true,
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.name = "Button2",
             .kind = ui::ControlKind::Button,
             .left = 200,
             .top = 88,
             .width = 145,
             .height = 25,
             .caption = "Ja",
             .isDefault = true,
             .tabOrder = 1,
             .onClick = "Button2Click"},
            {.name = "Button3",
             .kind = ui::ControlKind::Button,
             .left = 104,
             .top = 88,
             .width = 145,
             .height = 25,
             .caption = "OK",
             .isDefault = true,
             .isCancel = true,
             .tabOrder = 2,
             .visible = false,
             .onClick = "Button1Click"},
        },
};

}  // namespace

TForm1::TForm1()
    : ui::Form(kForm1,
               {
                   {"FormShow", [this] { FormShow(); }},
                   {"Button1Click", [this] { Button1Click(); }},
                   {"Button2Click", [this] { Button2Click(); }},
                   {"FormClose", [this] { FormClose(); }},
               }),
      Label1(FindLabel("Label1")),
      Button1(FindButton("Button1")),
      Button2(FindButton("Button2")),
      Button3(FindButton("Button3")) {}

void TForm1::FormShow() {
    Label1.SetCaption(texts::kQuestion);
}

void TForm1::Button1Click() {
    // Closing leads to FormClose, which tells "Nein" from "OK" by whether Button3 shows.
    Close();
}

void TForm1::Button2Click() {
    Button1.SetEnabled(!Button1.Enabled());
    Button2.SetEnabled(!Button2.Enabled());
    run_log::Line("removal started");
    // An error escaping here shows in the standard error box and leaves the
    // window as it is: the buttons disabled, no closing text.
    try {
        const removal::Verdict verdict = RemoveInstallation();
        // Thrown inside the try block, so the handler below records it like an error from the
        // removal itself.
        if (verdict == removal::Verdict::Incomplete)
            throw RemovalIncomplete();
        restartRequired_ = verdict == removal::Verdict::AtNextStart;
    } catch (const RemovalIncomplete& error) {
        failure_ = RemovalFailure{"removal", FailureKind::Incomplete, error.what(), 0};
        // Rethrown after recording, so the closing text is skipped and the caller still sees the
        // error.
        throw;
    } catch (const RegistryError& error) {
        failure_ = RemovalFailure{"removal", FailureKind::Registry, error.what(), static_cast<DWORD>(error.Code())};
        throw;
    } catch (const std::exception& error) {
        failure_ = RemovalFailure{"removal", FailureKind::Error, error.what(), 0};
        throw;
    } catch (...) {
        failure_ = RemovalFailure{"removal", FailureKind::Unknown, "", 0};
        throw;
    }
    run_log::Line("removal completed");
    Label1.SetCaption(restartRequired_ ? std::string(texts::kClosing) + texts::kRestartFinishes : texts::kClosing);
    Button1.SetVisible(!Button1.Visible());
    Button2.SetVisible(!Button2.Visible());
    // This marks the removal as completed: until Button3 shows, RunOutcome does not report success
    // and FormClose starts no clean-up.
    Button3.SetVisible(!Button3.Visible());
}

void TForm1::FormClose() {
    // Button3 shows only after a completed removal.
    if (!Button3.Visible())
        return;
    StartCleanUp(GetSpecialFolder(SpecialFolder::Windows), restartRequired_);
}

Outcome TForm1::RunOutcome() const {
    // Tested first because a failed removal leaves Button3 hidden and would otherwise count as
    // cancelled.
    if (failure_)
        return Outcome::Failed;
    if (!RemovalCompleted())
        return Outcome::Cancelled;
    return restartRequired_ ? Outcome::RestartRequired : Outcome::Done;
}

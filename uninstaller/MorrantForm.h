// Morrant's one window: the question, "Nein" and "Ja", and after the removal
// the closing text with "OK".
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/ExitCodes.h"
#include "common/Failure.h"
#include "ui/Form.h"

// Why the removal stopped: the failure type both programs report with.
using RemovalFailure = Failure;

class TForm1 : public ui::Form {
  public:
    TForm1();

    // OnShow: the question.
    void FormShow();
    // "Nein" and "OK": close the form and with it the program.
    void Button1Click();
    // "Ja": the removal, then the closing text.
    void Button2Click();
    // OnClose: after a completed removal, the clean-up batch file.
    void FormClose();

    // Whether the removal sequence ran to its end (the closing text shows).
    bool RemovalCompleted() const { return Button3.Visible(); }
    const std::optional<RemovalFailure>& Failure() const { return failure_; }
    // How the run ends: failed if the removal stopped on an error or left
    // something of the engine behind; once it completed, done, or a restart
    // required when a file in use goes at the next start; otherwise cancelled.
    Outcome RunOutcome() const;

    ui::Label& Label1;
    ui::Button& Button1;
    ui::Button& Button2;
    ui::Button& Button3;

  private:
    std::optional<RemovalFailure> failure_;
    bool restartRequired_ = false;
};

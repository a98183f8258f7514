// Kelvane's one window: the welcome screen, the install button and the result.
#pragma once

#include "common/CodePage.h"
#include "common/ExitCodes.h"
#include "installer/EngineProbe.h"
#include "installer/InstallSequence.h"
#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/MessageBox.h"
#include "zipmaster/ZipMaster.h"

#include <memory>
#include <optional>

// The archive component's messages, message pumping and hourglass go through
// the window layer.
class WindowZipMasterHost : public ZipMasterHost {
  public:
    // The component's texts come in the system's code page (its paths from
    // the 8-bit functions); the window layer takes UTF-8.
    void ShowMessage(const std::string& text) override { ui::ShowMessage(SystemCodePageToUtf8(text)); }
    void PumpMessages() override { ui::Application::Instance().PumpMessages(); }
    void SetBusyCursor(bool busy) override {
        if (busy)
            hourglass_.emplace();
        else
            hourglass_.reset();
    }

  private:
    std::optional<ui::HourglassCursor> hourglass_;
};

class TMainForm : public ui::Form {
    // Before ZipMaster1, which holds on to it.
    WindowZipMasterHost zipMasterHost_;

  public:
    TMainForm();

    // OnShow: the welcome text with the state of an engine already present.
    void FormShow();
    // "Abbrechen" and "OK": close the form and with it the program.
    void Button1Click();
    // "Weiter >>": the installation, then the success or failure text.
    void Button2Click();

    // Whether the last Button2Click ended with the success text.
    bool InstallationSucceeded() const { return succeeded_; }
    // Whether that success replaced a file in use: a restart of
    // Windows finishes the installation.
    bool RestartRequired() const { return restartRequired_; }
    // How the run ends: cancelled while the installation has not started,
    // otherwise its result.
    Outcome RunOutcome() const;

    ui::Label& Label1;
    ui::Button& Button1;
    ui::Button& Button2;
    ui::Button& Button3;
    // The archive component, created with the form; the installation frees it
    // once the payload is extracted (null from then on).
    std::unique_ptr<TZipMaster> ZipMaster1;

  private:
    EngineProbe engineProbe_;
    bool started_ = false;
    bool succeeded_ = false;
    bool restartRequired_ = false;
    // Why the installation failed, when a step did.
    std::optional<InstallFailure> failure_;
};

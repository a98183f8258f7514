// Kelvane's one window: the welcome screen, the install button and the result.
#pragma once

#include "Forms.h"

class TMainForm : public ui::Form {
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

    ui::Label& Label1;
    ui::Button& Button1;
    ui::Button& Button2;
    ui::Button& Button3;

  private:
    bool succeeded_ = false;
};

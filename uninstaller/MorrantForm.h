// Morrant's one window: the question, "Nein" and "Ja", and after the removal
// the closing text with "OK".
#pragma once

#include "Form.h"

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

    ui::Label& Label1;
    ui::Button& Button1;
    ui::Button& Button2;
    ui::Button& Button3;
};

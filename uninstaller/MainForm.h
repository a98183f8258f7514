// Morrant's one window: the question, "Nein" and "Ja", and after the removal
// the closing text with "OK".
#pragma once

#include "Forms.h"

extern const ui::FormDescription kForm1Description;

class TForm1 : public ui::Form {
  public:
    TForm1();

    ui::Label& Label1;
    ui::Button& Button1;
    ui::Button& Button2;
    ui::Button& Button3;

  private:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void FormClose();
};

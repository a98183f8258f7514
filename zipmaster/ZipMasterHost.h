// What the archive component needs from the program's window layer. The
// program wires it to its own; tests record the calls.
#pragma once

#include <string>

class ZipMasterHost {
  public:
    virtual ~ZipMasterHost() = default;
    // The simple message box: the text, one "OK" button, the application
    // title as caption; returns when the user has closed it. The text is in
    // the system's 8-bit code page: the component's own texts are plain
    // ASCII, its paths and the library's texts come from the 8-bit functions.
    virtual void ShowMessage(const std::string& text) = 0;
    // Lets the application handle all pending window messages.
    virtual void PumpMessages() = 0;
    // Hourglass cursor on and off (only while the application is in the foreground).
    virtual void SetBusyCursor(bool busy) = 0;
};

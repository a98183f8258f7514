// The install sequence run in a test's own process, as the program runs it.
#pragma once

#include <string>

#include "installer/InstallSequence.h"
#include "zipmaster/ZipMasterHost.h"

// The archive component's host there: a box fails the test, nothing waits.
struct QuietHost : ZipMasterHost {
    void ShowMessage(const std::string& text) override;
    void PumpMessages() override {}
    void SetBusyCursor(bool) override {}
};

// Installs from the installer image at `image` (a Windows path), existing
// files replaced without a question as the program does.
InstallOutcome InstallFrom(const std::string& image);

/*
 * Runs the install steps on a fresh archive component, whose message boxes become non-fatal test
 * failures.
 */
#include "tests/installation/InProcessInstall.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/carving/RecordedImage.h"
#include "zipmaster/ZipMaster.h"

void QuietHost::ShowMessage(const std::string& text) {
    ADD_FAILURE() << "box: " << text;
}

InstallOutcome InstallFrom(const std::string& image) {
    // Declared before the component, so that it outlives it.
    QuietHost host;
    auto component = std::make_unique<TZipMaster>(host);
    component->SetExtrOptions({ExtrOverWrite});
    return RunInstallSteps(component, RecordedImage(image));
}

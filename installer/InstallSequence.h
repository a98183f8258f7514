// The installation work between disabling the buttons and the final probe.
#pragma once

#include <memory>
#include <string>

class TZipMaster;
struct ImageToCarve;

struct InstallOutcome {
    bool failed = false;           // some step failed (the failure mark)
    bool restartRequired = false;  // a file in use was replaced; a restart of Windows finishes that
};

// Prepares the folders, carves the unzip library and the payload archive out
// of `image` (the installer's own executable) and checks them against its
// record, extracts the archive through
// `zipMaster` and frees the component once it has, places the files and
// writes the registry, all inside one guard. A run that fails before the
// extraction leaves the component in place. Never throws.
InstallOutcome RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const ImageToCarve& image);

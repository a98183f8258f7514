// The installation work between disabling the buttons and the final probe.
#pragma once

#include <windows.h>

#include "installer/InstallFailure.h"

#include <memory>
#include <optional>
#include <string>

class TZipMaster;
struct ImageToCarve;

// How an installation ended: its failure, if a step failed, whether a file
// in use was replaced, which a restart of Windows finishes, and the install
// directory (with its trailing backslash) once it was made and while it
// stays, else empty.
struct InstallOutcome {
    std::optional<InstallFailure> failure;
    bool restartRequired = false;
    std::string installDirectory;
};

// Settles what a run cut short left (rolled back, or finished when it was
// committed), checks that the volumes have room before anything changes,
// prepares the folders, carves the unzip library and the payload archive out
// of `image` (the installer's own executable) and checks them against its
// record, extracts the archive through `zipMaster` into a staging folder and
// frees the component once it has, swaps the engine, the applet, the
// uninstaller and the batch file in, writes the registry, commits and only
// then deletes what the new files replaced: every act recorded in the
// installation's transaction first (InstallTransaction.h). Returns the
// failure (the failure mark, with its first real cause) when a step failed:
// then every new file is gone again, every earlier one back, every registry
// value as it was, and what the run made is removed. A run that fails before
// the extraction leaves the component in place. Never throws.
InstallOutcome RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const ImageToCarve& image);

// For the test of the check that the placed files are in place: `hook` runs
// between the placements and that check (nullptr: nothing runs there, as in
// the programs).
void SetBeforeInPlaceCheck(void (*hook)());

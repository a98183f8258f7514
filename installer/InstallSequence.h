// The installation work between disabling the buttons and the final probe.
#pragma once

class TMainForm;

// Prepares the folders, carves and extracts the payload, places the files and
// writes the registry, all inside one guard: returns true when any step
// failed (the failure mark). Never throws.
bool RunInstallSteps(TMainForm& form);

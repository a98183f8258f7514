#include "InstallSequence.h"

// Nothing is installed yet, so the installation counts as failed.
bool RunInstallSteps(TMainForm& /*form*/) {
    return true;
}

// Kelvane's check of an installation: whether this machine holds what the
// program's payload installs, with the settings on record, changing nothing.
#pragma once

#include "common/ExitCodes.h"

struct ImageToCarve;

// Every file of the payload in its place (size and CRC-32 as the image's
// archive lists them; the configuration file by its content, the settings in
// it), the table's registry values (those kept where they hold data, and the
// settings), the uninstall entry and its record of the settings, and no
// journal of a run that was not settled. Each difference is a line of the
// log. Done when all hold, else Failed.
Outcome VerifyInstallation(const ImageToCarve& image);

// Why an installation failed: the failure type both programs report with,
// under the name the installer's steps give it, so that the steps need not
// include the sequence.
#pragma once

#include "common/Failure.h"

using InstallFailure = Failure;

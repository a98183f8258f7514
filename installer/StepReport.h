// A step of the installation has ended: its line goes to the log (when one
// is written) and its phase time is taken (when asked for), in one call, so
// that the sequence reads as its steps.
#pragma once

#include <string>

#include "common/PhaseTimes.h"
#include "common/RunLog.h"

inline void ReportStep(const std::string& phase, const std::string& logLine) {
    run_log::Line(logLine);
    phase_times::Mark(phase);
}

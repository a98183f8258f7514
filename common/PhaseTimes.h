// Where an installation or a removal spends its time. With the environment
// variable KELVANE_PHASE_TIMES set to 1, Kelvane and Morrant write the
// duration of every phase of their run to standard error when it ends:
//
//   set KELVANE_PHASE_TIMES=1
//   Kelvane.exe /autoinstall 2> phases.txt
//   Morrant.exe /autouninstall 2> phases.txt
//
// Nothing else changes: the same steps, texts and exit code. Without the
// variable every call here returns at once.
#pragma once

#include <string>

namespace phase_times {

// Whether phase times were asked for (read once).
bool Enabled();

// Ends the phase that ran since the previous mark and records it under
// `name`. The first mark ends the phase that began with the process itself.
void Mark(const std::string& name);

// Counts `milliseconds` spent in the phase under way as a phase of its own,
// `name`, that runs across the others (the journal is written in several):
// the phase under way is that much shorter, `name` that much longer.
void Aside(const std::string& name, double milliseconds);

// Writes the recorded phases and their sum, one line each, to standard error.
void Report();

}  // namespace phase_times

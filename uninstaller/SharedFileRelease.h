// The removal's part in the system's shared-file counts.
#pragma once

#include <string>

class Registry;

// Where the uninstall entry says that the installation added 1 to the
// shared-file count of each of its files, takes that 1 off again: the entry's
// record first goes to 0 (so that a removal run again takes nothing off
// twice), then each count goes down by 1, and a value that reaches 0 is
// deleted. Logs each file that other programs still count on (it goes with
// the engine all the same). The paths are the ones the installation counts:
// the engine's files in `installDirectory` (ending in a backslash; empty when
// it is unknown: then nothing is taken off) and the applet in `systemFolder`.
// A count that cannot be read or changed is logged and stays; the removal
// goes on. Uses `registry` from its root and leaves it there.
void ReleaseSharedFileCounts(Registry& registry, const std::string& installDirectory, const std::string& systemFolder);

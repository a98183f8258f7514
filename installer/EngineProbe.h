// Asks the database engine whether it initialises and which version it is.
#pragma once

#include <cstdint>

// True when the engine's DbiInitFn(500, null) answers 0; an engine that
// crashes inside DbiInitFn counts as one that does not initialise. The first successful
// call keeps the engine library loaded for the rest of the process and later
// calls ask that library again without searching; a failed call leaves no
// library loaded that it loaded itself.
//
// The library is searched, by full path only, in each directory of the
// engine key's "DLLPATH" value, then in the system folder; never in the
// current directory.
bool EngineIsFunctional();

// The engine's version number from DbiGetSysVersion; 0 when there is no engine
// library or the query fails or crashes. Meant for after EngineIsFunctional returned true.
std::uint16_t EngineVersion();

#include <windows.h>

// The search on its own: loads the first "IDAPI32.DLL" found as above and
// hands it to the caller, who frees it; nullptr if none loads.
HMODULE FindEngineLibrary();

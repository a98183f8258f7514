// Asks the database engine whether it initialises and which version it is.
#pragma once

#include <windows.h>

#include <cstdint>

#include "EngineApi.h"

// The probe's state: the engine library of the first successful
// initialisation and its version function. The main form owns one; tests
// make their own.
class EngineProbe {
  public:
    EngineProbe() = default;
    EngineProbe(const EngineProbe&) = delete;
    EngineProbe& operator=(const EngineProbe&) = delete;
    // An engine that initialised is never shut down: unloading it under its
    // own feet could crash whatever it keeps running. Its library stays loaded
    // for the rest of the process, also when the probe is gone.
    ~EngineProbe() = default;

    // True when the engine's DbiInitFn(500, null) answers 0; an engine that
    // crashes inside DbiInitFn counts as one that does not initialise. The
    // first successful call keeps the engine library, and later calls ask
    // that library again without searching; a failed call leaves no library
    // loaded that it loaded itself.
    bool EngineIsFunctional();

    // The engine's version number from DbiGetSysVersion; 0 when there is no
    // engine library or the query fails or crashes. Meant for after
    // EngineIsFunctional returned true.
    std::uint16_t EngineVersion();

  private:
    HMODULE engine_ = nullptr;
    DbiGetSysVersionType getSysVersion_ = nullptr;
};

// The search on its own: loads the first "IDAPI32.DLL" found, by full path
// only, in each directory of the engine key's "DLLPATH" value, then in the
// system folder; never in the current directory. Hands the library to the
// caller, who frees it; nullptr if none loads.
HMODULE FindEngineLibrary();

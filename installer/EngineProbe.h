// Asks the database engine whether it initialises and which version it is.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/EngineApi.h"

// What the engine library at a given path answered.
enum class EngineCheck {
    Initialises,
    DoesNotInitialise,  // loaded, but DbiInitFn is missing, fails or crashes
    NotLoaded,          // no library loads from that path
    // A library of that path is in the process already (one that could not be
    // freed): loading the path would hand back that one, not the file there.
    AnotherInMemory,
    // Not loaded: the run has administrator rights, and others may change
    // the library or its folder (EngineProbe::Refusal says who).
    OthersMayChange,
};

// The probe's state: the engine library it initialised and its version
// function. The main form owns one; tests make their own.
class EngineProbe {
  public:
    EngineProbe() = default;
    EngineProbe(const EngineProbe&) = delete;
    EngineProbe& operator=(const EngineProbe&) = delete;
    // An engine that initialised is not shut down behind the caller's back:
    // only ReleaseEngine does that. Otherwise its library stays loaded for the
    // rest of the process, also when the probe is gone.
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

    // Whether the probe holds an engine library.
    bool HoldsEngine() const { return engine_ != nullptr; }

    // Shuts the engine down (DbiExit, where the library has it) if the probe
    // initialised it, and frees its library, so that Windows can replace its
    // file. True when the library is gone from the process, false when
    // something else in the process still holds it loaded. The next
    // EngineIsFunctional searches anew.
    bool ReleaseEngine();

    // Loads the engine library at `path` afresh, by full path (its companion
    // libraries then resolve from its folder), and initialises it as
    // EngineIsFunctional does; an engine that initialises becomes the probe's
    // engine, which EngineVersion then asks. An engine the probe holds is
    // released first. With administrator rights only under the rule of
    // FindEngineLibrary; Refusal then says why nothing was loaded.
    EngineCheck CheckEngineAt(const std::string& path);

    // Why the last CheckEngineAt loaded nothing under that rule; empty when
    // the rule did not refuse.
    const std::string& Refusal() const { return refusal_; }

  private:
    // DbiInitFn of `library`, with faults caught; counts a success.
    DbiResult Initialise(HMODULE library);

    HMODULE engine_ = nullptr;
    // Successful initialisations of engine_, each to be undone on release.
    int initialised_ = 0;
    DbiGetSysVersionType getSysVersion_ = nullptr;
    std::string refusal_;
};

// The search on its own: loads the first "IDAPI32.DLL" found, by full path
// only, in each directory of the engine key's "DLLPATH" value, then in the
// system folder; never in the current directory. In a run with administrator
// rights a registered folder counts only where nobody else could have put
// the library: a folder named by its drive letter on a fixed drive of this
// machine (no share, no device path), owned by the Administrators, SYSTEM or
// TrustedInstaller, and neither it nor the library open to changes by anyone
// else; the log says why a folder does not count. Hands the library to the
// caller, who frees it; nullptr if none loads.
HMODULE FindEngineLibrary();

// The final check: the engine library in `installDirectory` (the folder that
// the engine key's "DLLPATH" now names), loaded afresh by its full path, is
// asked whether it initialises; the answer and the engine's version go to the
// log. False without an install directory, and when an engine library of that
// path is still loaded in this program, since that one would answer instead
// of the installed file. With administrator rights, where others may change
// the folder or the library (an existing engine folder that lets users
// write), nothing is loaded and the check passes: the engine is installed
// but not started, and the log says who may change its folder.
bool CheckInstalledEngine(EngineProbe& probe, const std::string& installDirectory);

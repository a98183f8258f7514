// One entry at a time, honestly: a file or folder is deleted through the
// handle that was checked, and whatever stays is logged with the system's
// error code. A file a program holds is renamed aside in its folder and that
// name deleted at the next start of Windows, so that a new installation
// before the restart keeps its files; after it, its folder, which Windows
// removes only if it is empty then. The tally of all of it gives the
// removal's verdict.
#pragma once

#include <windows.h>

#include <string>

#include "common/HeldFolder.h"
#include "core/removal/Leftovers.h"

class Deletions {
  public:
    // `reporting` false: quiet, as the engine's folder was always emptied:
    // nothing is logged and nothing is scheduled (a file in use stays).
    explicit Deletions(bool reporting = true) : reporting_(reporting) {}

    // Deletes the entry `name` of the held folder `folder` through its own
    // handle (a link as itself). `what`, if given, names it in a log line
    // also when it goes; what stays is logged in any case.
    removal::Fate DeleteEntry(const HeldEntry& folder, const std::wstring& name, const std::string& what = {});
    // The same for the file at `path`, whose folder is held for it; the last
    // level of `path` is never followed.
    removal::Fate DeleteFile(const std::wstring& path, const std::string& what = {});
    // Removes the link at `path` itself, never what it points at.
    removal::Fate RemoveLink(const std::wstring& path);
    // Removes the emptied folder held in `folder` through its handle, which
    // it closes; given what stayed inside it, a folder that will not go is
    // scheduled after its files when all that stays goes at the next start,
    // and otherwise logged as it stays.
    removal::Fate RemoveFolder(HeldEntry& folder, const removal::Inside& inside);
    // An entry kept on purpose, and why; logged.
    removal::Fate Keep(const std::wstring& path, const std::string& why);
    // An entry of the engine that stays, and why; logged.
    removal::Fate Fail(const std::wstring& path, const std::string& why, DWORD error = 0);

    removal::Verdict Result() const { return tally_.Result(); }

  private:
    removal::Fate Note(removal::Fate fate) {
        tally_.Note(fate);
        return fate;
    }
    // A file that a program holds: renamed aside in its held folder, and the
    // aside name deleted at the next start.
    removal::Fate PutAside(HeldEntry& entry, const HeldEntry& folder, const std::wstring& name, DWORD error);
    // Asks Windows to delete `path` at its next start.
    removal::Fate Schedule(const std::wstring& path, const std::string& because);

    bool reporting_;
    removal::Tally tally_;
};

// One entry at a time, honestly: a file or folder is deleted, and whatever
// stays is logged with the system's error code. A file a program holds is
// deleted at the next start of Windows instead, and so, after it, its folder.
// The tally of all of it gives the removal's verdict.
#pragma once

#include <windows.h>

#include <string>

#include "Leftovers.h"

class Deletions {
  public:
    // Deletes the file (a file link as itself). `what`, if given, names it in
    // a log line also when it goes; what stays is logged in any case.
    removal::Fate DeleteFile(const std::wstring& path, const std::string& what = {});
    // Removes a directory link itself, never what it points at.
    removal::Fate RemoveLink(const std::wstring& path);
    // A folder that would not go (RemoveDirectoryW failed with `error`),
    // given what stayed inside it: scheduled after its files when all that
    // stays goes at the next start, otherwise logged as it stays.
    removal::Fate FolderStays(const std::wstring& path, const removal::Inside& inside, DWORD error);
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
    // Asks Windows to delete `path` at its next start.
    removal::Fate Schedule(const std::wstring& path, const std::string& because);

    removal::Tally tally_;
};

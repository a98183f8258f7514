// Folders whose files nobody but the administrators can change, whatever the
// folder above lets others do: what an elevated run stages there and later
// loads stays as the run wrote it. A file taken out of such a folder by a
// rename keeps its own access list; it is set to take what its new folder
// hands down, as every other file there does.
#pragma once

#include <windows.h>

#include "common/Scoped.h"

#include <string>
#include <vector>

// Makes the folder `path` with the protected access list of
// security_rules::ProtectedFolder() (the Administrators and SYSTEM with full
// control, handed down to what is made inside, nothing taken from above).
// True, or false with the system's error in GetLastError(), as
// CreateDirectory answers; a name that is taken already is an error.
bool CreateProtectedFolder(const std::string& path);

// Sets the files just placed to take the access their folders hand down, and
// nothing of their own. Each setting asks the system for the folder's list
// and computes the file's anew, which costs the calling program most of its
// time: the files are set on a few threads of their own, so that the
// installation's next steps run meanwhile.
class AccessReset {
  public:
    // Starts setting the files at `paths`.
    explicit AccessReset(std::vector<std::string> paths);
    // Waits until every file is set.
    ~AccessReset();
    AccessReset(const AccessReset&) = delete;
    AccessReset& operator=(const AccessReset&) = delete;

    // Waits until every file is set and logs each failure, in the order
    // given: that file then keeps the protected list it was staged with,
    // which lets nobody but the administrators change it, and the
    // installation goes on.
    void Finish();

  private:
    static DWORD WINAPI Run(void* context);
    void Wait();

    std::vector<std::string> paths_;
    std::vector<DWORD> errors_;
    LONG next_ = 0;  // the next path to set
    std::vector<ScopedHandle> threads_;
};

// For the tests: `observe` is called with each folder made by
// CreateProtectedFolder and the access list it was made with, in the
// system's text form, and with each file set to inherit by AccessReset
// and an empty list (nullptr: nothing is called, as in the programs). Wine
// keeps only a file's mode bits of its access list, so neither can be read
// back there.
void SetAccessObserver(void (*observe)(const std::string& path, const std::string& accessList));

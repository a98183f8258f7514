// The start of the clean-up batch file that deletes Morrant's executable once
// Morrant has ended, and then itself.
#pragma once

#include <windows.h>

#include <string>

#include "common/Scoped.h"

// Starts the clean-up batch file that the installation placed in the Windows
// folder `windowsFolder` (resolved, never the program's own folder, which a
// copy started from elsewhere could share with a planted batch file), if the
// file is there. First the batch file and the uninstaller's executable
// ("Morrant.exe", running or not) move out of the Windows folder into a
// folder of this clean-up's own beside them: the batch file deletes by bare
// names in its working directory, and while it waits for the executable to be
// free, a new installation may place a new uninstaller and batch file in the
// Windows folder, which it must never delete. With `restartPending` (the
// removal left files for the next start) all three are also scheduled for
// deletion at the next start of Windows, which takes the emptied folder and
// whatever the batch file could not finish; otherwise nothing is scheduled.
// What earlier clean-ups left goes now. Then the command interpreter from
// the system folder, by its full path and without a window, runs the batch
// file in that folder. Never goes through the file-type associations, which
// the user's registry can change. Does not wait for it. True when it started.
// Nothing starts for an empty folder or without the batch file; the
// executable then stays.
bool StartCleanUp(const std::string& windowsFolder, bool restartPending);

// StartCleanUp in two steps, so that the interpreter's process is made while
// the removal runs (a process start costs about 10 ms under Wine): the
// constructor removes what earlier clean-ups left, makes the folder of the
// clean-up's own and, on a thread of its own, the interpreter there,
// suspended: it runs nothing before Start. Until then it belongs to a job that
// ends it when this program ends, however it ends. Start moves the files and
// lets it run, as StartCleanUp; without Start (the removal did not finish) the
// interpreter is ended and the folder removed.
class CleanUpStarter {
  public:
    explicit CleanUpStarter(const std::string& windowsFolder);
    ~CleanUpStarter();
    CleanUpStarter(const CleanUpStarter&) = delete;
    CleanUpStarter& operator=(const CleanUpStarter&) = delete;

    bool Start(bool restartPending);

    // The interpreter made ahead, once made, and its job (tests); null
    // otherwise.
    HANDLE ProcessForTest();
    HANDLE JobForTest() const { return job_.Get(); }

  private:
    static DWORD WINAPI MakeInterpreter(void* starter);
    void AwaitInterpreter();
    void EndInterpreter();
    bool StartInterpreter(const std::wstring& batch);

    std::wstring folder_;
    std::wstring system_;
    std::wstring own_;
    ScopedHandle job_;
    ScopedHandle making_;
    // Written by the making thread until it ends.
    ScopedHandle process_;
    ScopedHandle thread_;
};

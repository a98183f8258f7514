// Helpers for tests that run under Wine and drive real programs through their
// windows. Everything here runs inside the test's own Wine prefix.
//
// Texts are UTF-8 (window texts are read with the W API and converted); paths
// are in the 8-bit code page, as the programs under test use them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/support/TestFiles.h"

namespace wine_test {

// ---- Paths -----------------------------------------------------------------

// A Unix path as the programs under Wine see it: "Z:" + backslashes.
std::string WinePath(const std::string& unixPath);
// The prefix's folders, without trailing backslash.
std::string WindowsFolder();
std::string SystemFolder();
// The program-files folder the programs under test install into: on 64-bit
// Windows the one for 32-bit programs, "Program Files (x86)" (the shipped
// programs are 32-bit, and the 64-bit twin asks for that folder), whatever
// this test's own pointer size.
std::string ProgramFilesFolder();
// Whether Windows is 64-bit, for a 32-bit and a 64-bit test alike.
bool On64BitWindows();
// Whether this is a 32-bit process on 64-bit Windows: its program-files folder
// is then "Program Files (x86)", its system folder (still named system32) lies
// in SysWOW64, and its view of HKLM\Software is Software\Wow6432Node.
bool OnWow64();
// Where the system folder that this process is told really lies: SysWOW64 for
// a 32-bit process on 64-bit Windows, else the system folder itself.
std::string SystemFolderOnDisk();

// What a restart of Windows does first: the deletions and renames that wait
// for it (`wineboot -r` in this prefix). False when it could not be run or did
// not end within two minutes.
bool RestartWindows();

// While it lives, this thread sees the file system as it is (no redirection of
// system32 to SysWOW64 for a 32-bit process on 64-bit Windows).
class UnredirectedFileSystem {
  public:
    UnredirectedFileSystem();
    ~UnredirectedFileSystem();
    UnredirectedFileSystem(const UnredirectedFileSystem&) = delete;
    UnredirectedFileSystem& operator=(const UnredirectedFileSystem&) = delete;

  private:
    void* state_ = nullptr;
    bool disabled_ = false;
};
// A fresh directory of the test's own below the Windows temp folder.
std::string MakeTempFolder(const std::string& name);
// The Unix path of a path of the prefix (its last part need not exist), or
// empty.
std::string UnixPath(const std::string& path);
// Makes `link` a Unix symbolic link to `target` (both paths of the prefix),
// with the system's own ln: Wine cannot make a link itself. Wine 8 lists a
// link to a directory as a directory and reparse point (0x410), a link to a
// file as a plain file. False if the link did not appear.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// Removes the Unix link `link` (a path of the prefix) with the system's rm:
// deleting it through Wine would delete what it leads to. False if it stays.
bool RemoveSymbolicLink(const std::string& link);

// ---- Processes ---------------------------------------------------------------

// What a program's exit code tells of an exception that ended it, nobody
// handling it ("exception 0xC0000005 (access violation)"), or empty for an
// exit code of the program's own.
std::string CrashOf(DWORD exitCode);

// A started program. The destructor ends it if it is still running.
class Process {
  public:
    // Starts `program` with the command-line arguments `arguments` (as typed
    // after the program's name, quoting included) in `directory` (empty: the
    // test's own), its standard error written to `errorFile` when one is
    // named. Check Started(). A suspended process runs once Resume() is called.
    Process(const std::string& program,
            const std::string& arguments,
            const std::string& directory = "",
            const std::string& errorFile = "",
            bool suspended = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return process_.IsValid(); }
    DWORD Id() const { return id_; }
    DWORD ThreadId() const { return threadId_; }
    HANDLE Handle() const { return process_.Get(); }
    void Resume();
    // Waits for the end; true and the exit code if it ended within the time.
    // A program that crashed fails the test at once, saying "crashed" and the
    // exception; the wait then gives false (and the exit code).
    bool Wait(DWORD timeoutMs, DWORD* exitCode = nullptr);
    bool Running();
    void Kill();

  private:
    std::string program_;
    ScopedHandle process_;
    ScopedHandle thread_;
    DWORD id_ = 0;
    DWORD threadId_ = 0;
};

// A run of a program with nobody at the screen, watched from its first
// instruction to its end for every top-level window it shows (message boxes
// included), however briefly. Throws if the watch cannot be set up.
struct WatchedRun {
    bool started = false;     // the system started the program
    bool ended = false;       // within the time; a program still running then is ended
    DWORD exitCode = 99;      // once it ended
    bool windowSeen = false;  // it showed a window at some moment
};
WatchedRun RunWatched(const std::string& program,
                      const std::string& arguments,
                      DWORD timeoutMs,
                      const std::string& directory = "",
                      const std::string& errorFile = "");

// Ids of the prefix's running processes with this executable name ("cmd.exe").
std::vector<DWORD> ProcessesNamed(const char* exeName);
// Ids of the prefix's running processes that the process `parentId` started.
std::vector<DWORD> ProcessesStartedBy(DWORD parentId);
// Ends the prefix's command interpreters.
void EndInterpreters();

// What the uninstaller's clean-up batch file achieved after the uninstaller
// ended, given where the installation placed both files: the clean-up moves
// them into a folder of its own beside them ("~Morrant-" and a number) and runs
// the batch file there. Under Wine the batch file's deletion of itself stays
// pending until its interpreter ends, so the interpreters are ended once the
// executable is gone (or the wait for it is over); the emptied folder, which
// Windows deletes at its next start, is then removed.
struct SelfRemoval {
    bool executableGone = false;     // within a few seconds after the uninstaller ended
    size_t interpreters = 0;         // command interpreters running at that moment
    bool batchFileGone = false;      // once the interpreters were ended
    bool cleanUpFolderGone = false;  // the emptied folder removed (none made: true)
};
SelfRemoval AwaitSelfRemoval(const std::string& executable, const std::string& batchFile);

// Morrant at `program` run as a user who wants the removal: "Ja" on its
// question, "OK" once the closing text shows. `atClosing`, if given, runs
// between the two, while the closing text shows.
struct MorrantRemoval {
    bool asked = false;      // the question window with "Ja" and "OK" appeared
    bool completed = false;  // "OK" showed up
    bool ended = false;      // Morrant ended after "OK"
    DWORD exitCode = 99;
};
MorrantRemoval RemoveThroughMorrant(const std::string& program,
                                    DWORD timeoutMs,
                                    const std::function<void()>& atClosing = {});

// ---- Windows ---------------------------------------------------------------

// A visible top-level window of the process with this class and/or title
// (empty: any). Waits up to timeoutMs; nullptr if none appeared.
HWND WaitForWindow(DWORD processId, const std::string& className, const std::string& title, DWORD timeoutMs);
// A child control by class (e.g. "Button", "BdeSetupLabel") and/or text (empty: any).
HWND FindChild(HWND parent, const std::string& className, const std::string& text);
HWND WaitForChild(HWND parent, const std::string& className, const std::string& text, DWORD timeoutMs);

std::string Text(HWND window);  // the window text, UTF-8, CRs as set
bool IsVisible(HWND window);    // the window's own WS_VISIBLE flag
bool IsEnabled(HWND window);
// The control that has the keyboard focus in the window's thread.
HWND FocusOf(HWND window);

// ---- Input -------------------------------------------------------------------

// Clicks a button and waits until the click is handled, at most 10 s: a click
// that opens a modal box is handled only once the box is closed, so the wait
// gives up then (the test then finds the box, or fails at its next step).
void Click(HWND button);
// Clicks a button without waiting: for clicks that open a modal box.
void PostClick(HWND button);
// Waits until `reached` (a description of it in `what`) holds for the program
// `processId`. It fails as soon as the program shows a message box instead or
// ends, or once the time is up, saying which, so that a test that cannot
// reach a state stops there at once, naming it.
testing::AssertionResult AwaitState(DWORD processId,
                                    const std::string& what,
                                    const std::function<bool()>& reached,
                                    DWORD timeoutMs);
// Posts a click on `button`, then AwaitState for the button's program.
testing::AssertionResult ClickAndAwait(HWND button,
                                       const std::string& what,
                                       const std::function<bool()>& reached,
                                       DWORD timeoutMs);
// Presses Enter / Escape in a window, as the keyboard would (to its focus).
void PressEnter(HWND window);
void PressEscape(HWND window);
// The close box of the title bar (SC_CLOSE) and a plain WM_CLOSE.
void PressCloseBox(HWND window);
void PostClose(HWND window);

// ---- Message boxes -----------------------------------------------------------

// A message box (class "#32770") of the process, waiting up to timeoutMs.
HWND WaitForMessageBox(DWORD processId, DWORD timeoutMs);
std::string MessageBoxText(HWND box);  // the text, child id 0xFFFF
void PressMessageBoxOk(HWND box);      // IDOK

// ---- Pictures ----------------------------------------------------------------

// Writes the window as seen on the screen, title bar included, as a 24-bit
// .bmp. True on success.
bool SaveScreenshot(HWND window, const std::string& bmpPath);
// The same, once the window has painted what it shows now.
bool SavePaintedScreenshot(HWND window, const std::string& bmpPath);

// Polls `condition` every 20 ms until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
}

}  // namespace wine_test

// The log an administrator asks for with "/log=PATH": every step as it
// happens, with its time, what it did, its result and, for a failure, the
// system's error code and text; the verdict and the exit code last. UTF-8,
// appended to the file (a second run with the same path keeps the first
// one's lines), one write per line, so a run that is killed keeps the steps
// it took. Without a log every call here returns at once. A log that cannot
// be created at all ends the run before it changes anything (1622), as the
// Windows Installer does: the caller asked for a record and would get none.
// A log refused for safety is no reason to stop, since anybody can put a
// file at a path in a folder that all may write: the log goes to a fresh
// file beside it.
#pragma once

#include <windows.h>

#include <string>

#include "common/ExitCodes.h"

namespace run_log {

// What became of the log asked for.
struct Opening {
    bool created = true;  // false: the run ends with 1622 before it changes anything
    std::string boxText;  // then: what a box tells someone at the screen (German, UTF-8)
    explicit operator bool() const { return created; }
};

// Opens (creates or appends to) the log at `path`.
//  - Not created (its folder is missing, the path names no file or a folder,
//    the folder takes no new file): `created` false, with a note on standard
//    error.
//  - Refused (a link, a file with a second name, one of another account, see
//    SafeWrite.h), or an existing file that cannot be opened: the log is a
//    fresh file beside it, its name the path's with a random suffix before
//    the extension ("Kelvane-<16 hex digits>.log"); standard error and the
//    log's first line name both. Where that is refused too (the folder is a
//    link, or of another account), the run goes on without a log.
// A log file made new and then refused is deleted again.
Opening Open(const std::wstring& path);
// Ends a run whose log cannot be created, before it changes anything:
// someone at the screen (a run not `unattended`) is told in a box titled
// `title`. Returns the exit code, 1622.
int EndUncreated(const Opening& log, const char* title, bool unattended);

bool Enabled();

// One line: the time, then `text` (UTF-8).
void Line(const std::string& text);
// A call's result, with the system's error code of a failure taken right
// after the call: Checked(DeleteFileW(...)), before anything can change it.
struct CallResult {
    bool succeeded;
    DWORD code;
};
inline CallResult Checked(BOOL succeeded) {
    return {succeeded != FALSE, succeeded != FALSE ? 0 : GetLastError()};
}

// One step and its result: "<what>: ok", or "<what>: failed, error <code>:
// <system text>".
void Step(const std::string& what, CallResult result);

// The system's text for an error code (FormatMessageW), UTF-8, without the
// line break at its end; "unknown error" when the system has none.
std::string SystemErrorText(DWORD code);
// "error <code>: <system text>", the one form every failure is told in.
std::string ErrorText(DWORD code);
// A path in the 8-bit code page, as the programs keep paths, as UTF-8.
std::string Path(const std::string& path);
// A path the system gave in wide characters, as UTF-8.
std::string Path(const std::wstring& path);
// A message that may hold our UTF-8 texts or paths in the code page: kept
// when it is valid UTF-8, otherwise read in the code page.
std::string Message(const std::string& text);

// The last lines: the verdict and the exit code. Returns the exit code.
int Finish(Outcome outcome);

}  // namespace run_log

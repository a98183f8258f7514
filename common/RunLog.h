// The log an administrator asks for with "/log=PATH": every step as it
// happens, with its time, what it did, its result and, for a failure, the
// system's error code and text; the verdict and the exit code last. UTF-8,
// appended to the file (a second run with the same path keeps the first
// one's lines), one write per line, so a run that is killed keeps the steps
// it took. Without a log every call here returns at once. A log that cannot
// be written, or is refused because it leads elsewhere or lies in a folder of
// another account, never changes what the program does: it says so on
// standard error and goes on without.
#pragma once

#include <windows.h>

#include <string>

#include "ExitCodes.h"

namespace run_log {

// Opens (creates or appends to) the log at `path`. False, with a note on
// standard error, when it cannot be opened or is refused: a link, a file
// with a second name, one of another account, or, with administrator rights,
// one in a folder of another account (see SafeWrite.h). A log file made new
// and then refused is deleted again.
bool Open(const std::wstring& path);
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

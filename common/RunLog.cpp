#include "RunLog.h"

#include <cstdio>

#include "CodePage.h"
#include "SafeWrite.h"
#include "Scoped.h"

namespace run_log {

namespace {

ScopedHandle gLog;

// On standard error, where a caller who redirected it reads it; a program
// without one loses the note, which changes nothing either.
void Complain(const std::string& text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    const std::string line = text + "\r\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void Write(const std::string& line) {
    DWORD written = 0;
    if (!WriteFile(gLog.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        const DWORD code = GetLastError();
        Complain("The log cannot be written (" + ErrorText(code) + "); the run goes on without it.");
        gLog.Reset();
    }
}

}  // namespace

bool Open(const std::wstring& path) {
    // Appended, so that a second run given the same path (one that finds
    // another running, say) keeps the first one's lines; shared, so that it
    // can be read while the run goes on. Logs usually lie where everybody may
    // write (the Windows folder's Temp): never through a link planted there.
    safe_write::Opened log = safe_write::OpenFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  safe_write::Disposition::OpenOrCreate);
    if (log.refusal != safe_write::Refusal::None) {
        Complain("The log \"" + code_page::ToUtf8(path) + "\" is refused, " + safe_write::Describe(log.refusal) +
                 "; nothing is written to it, the run goes on without it.");
        return false;
    }
    if (!log) {
        Complain("The log \"" + code_page::ToUtf8(path) + "\" cannot be opened (" + ErrorText(log.error) +
                 "); the run goes on without it.");
        return false;
    }
    gLog = std::move(log.handle);
    return true;
}

bool Enabled() {
    return gLog.IsValid();
}

void Line(const std::string& text) {
    if (!gLog)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    Write(stamp + text + "\r\n");
}

void Step(const std::string& what, CallResult result) {
    if (!gLog)
        return;
    if (result.succeeded)
        Line(what + ": ok");
    else
        Line(what + ": failed, " + ErrorText(result.code));
}

std::string ErrorText(DWORD code) {
    return "error " + std::to_string(code) + ": " + SystemErrorText(code);
}

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const ScopedLocalMemory<wchar_t*> owned(buffer);
    if (length == 0 || buffer == nullptr)
        return "unknown error";
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return code_page::ToUtf8(text);
}

std::string Path(const std::string& path) {
    return "\"" + code_page::ToUtf8(code_page::ToWide(path, CP_ACP)) + "\"";
}

std::string Path(const std::wstring& path) {
    return "\"" + code_page::ToUtf8(path) + "\"";
}

std::string Message(const std::string& text) {
    if (!text.empty() && code_page::ToWide(text, CP_UTF8, MB_ERR_INVALID_CHARS).empty())
        return code_page::ToUtf8(code_page::ToWide(text, CP_ACP));
    return text;
}

int Finish(Outcome outcome) {
    const ExitCodeRow& row = RowOf(outcome);
    Line(std::string("verdict: ") + row.meaning);
    Line("exit code " + std::to_string(row.code));
    gLog.Reset();
    return row.code;
}

}  // namespace run_log

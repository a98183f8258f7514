#include "common/RunLog.h"

#include <ntsecapi.h>

#include "common/CodePage.h"
#include "common/Ownership.h"
#include "common/SafeWrite.h"
#include "common/Scoped.h"
#include "common/StartupHardening.h"
#include "core/text/Digits.h"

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

// Whether `path` names an existing file (a folder), as the folder's listing
// says: a file that refuses every opening counts too.
bool ExistingFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
bool FolderNamed(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder under the log's name is the caller's slip, unless another
// account made it there, in a place all may write, to stop the run.
bool FolderOfOthers(const std::wstring& path) {
    if (!ThisRun().elevated)
        return false;
    const ScopedHandle folder(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    return !folder || !security_rules::OwnerIsOurs(OwnerOf(folder.Get(), SE_FILE_OBJECT), ThisRun().userSid);
}

// The text of the box that tells someone at the screen.
std::string NotCreatedText(const std::string& path, DWORD code) {
    return "Das Protokoll \"" + path + "\" kann nicht angelegt werden (Fehler " + std::to_string(code) + ": " +
           SystemErrorText(code) + ").\r\rEs wurde nichts verändert.";
}

// How often a fresh name is drawn: 64 random bits are never taken by
// chance, so a name that is taken again means the folder refuses.
constexpr int kFreshNameAttempts = 3;

// A fresh file beside `path` that nobody could have put there first: the
// path with "-" and 64 random bits in hexadecimal before its extension.
safe_write::Opened OpenBeside(const std::wstring& path, std::wstring& fresh) {
    const std::size_t separator = path.find_last_of(L"\\/");
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t cut =
        dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator) ? dot : path.size();
    safe_write::Opened opened;
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        unsigned char random[8];
        if (!RtlGenRandom(random, sizeof random)) {
            opened.error = ERROR_GEN_FAILURE;
            return opened;
        }
        static const wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring suffix = L"-";
        for (unsigned char byte : random) {
            suffix += kDigits[byte >> 4];
            suffix += kDigits[byte & 15];
        }
        fresh = path.substr(0, cut) + suffix + path.substr(cut);
        opened = safe_write::OpenFile(fresh, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      safe_write::Disposition::CreateNew);
        if (opened || opened.error != ERROR_FILE_EXISTS || opened.refusal != safe_write::Refusal::None)
            return opened;
    }
    return opened;
}

}  // namespace

Opening Open(const std::wstring& path) {
    // Appended, so that a second run given the same path (one that finds
    // another running, say) keeps the first one's lines; shared, so that it
    // can be read while the run goes on. Logs usually lie where everybody may
    // write (the Windows folder's Temp): never through a link planted there.
    safe_write::Opened log = safe_write::OpenFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  safe_write::Disposition::OpenOrCreate);
    if (log) {
        gLog = std::move(log.handle);
        return {};
    }
    const std::string asked = code_page::ToUtf8(path);
    // A file there that we may not write (refused, or held or locked by
    // whoever put it there) must not stop the deployment: another file.
    const bool fileInTheWay =
        log.refusal != safe_write::Refusal::None || ExistingFile(path) || (FolderNamed(path) && FolderOfOthers(path));
    if (!fileInTheWay) {
        const DWORD code = FolderNamed(path) ? ERROR_DIRECTORY : log.error;
        Complain("The log \"" + asked + "\" cannot be created (" + ErrorText(code) +
                 "); the run ends with 1622 and changes nothing.");
        return {false, NotCreatedText(asked, code)};
    }
    const std::string why = log.refusal != safe_write::Refusal::None
                                ? std::string(safe_write::Describe(log.refusal))
                                : "it cannot be opened (" + ErrorText(log.error) + ")";
    std::wstring fresh;
    safe_write::Opened beside = OpenBeside(path, fresh);
    if (beside) {
        gLog = std::move(beside.handle);
        const std::string note = "The log \"" + asked + "\" is refused, " + why + "; this run's log is \"" +
                                 code_page::ToUtf8(fresh) + "\" instead.";
        Complain(note);
        Line(note);
        return {};
    }
    if (beside.refusal != safe_write::Refusal::None) {
        // The folder itself is refused: nothing of ours goes there.
        Complain("The log \"" + asked + "\" is refused, " + why + ", and its folder too, " +
                 safe_write::Describe(beside.refusal) + "; nothing is written there, the run goes on without a log.");
        return {};
    }
    Complain("The log \"" + asked + "\" is refused, " + why + ", and no file can be created beside it (error " +
             std::to_string(beside.error) + ": " + SystemErrorText(beside.error) +
             "); the run ends with 1622 and changes nothing.");
    return {false, NotCreatedText(code_page::ToUtf8(fresh), beside.error)};
}

int EndUncreated(const Opening& log, const char* title, bool unattended) {
    if (!unattended) {
        HardenWindowLibraries();  // a box is a window
        MessageBoxW(nullptr, code_page::ToWide(log.boxText, CP_UTF8).c_str(), code_page::ToWide(title, CP_UTF8).c_str(),
                    MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
    return Finish(Outcome::LogNotCreated);
}

bool Enabled() {
    return gLog.IsValid();
}

void Line(const std::string& text) {
    if (!gLog)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string stamp = Digits(now.wYear, 4) + "-" + Digits(now.wMonth, 2) + "-" + Digits(now.wDay, 2) + " " +
                              Digits(now.wHour, 2) + ":" + Digits(now.wMinute, 2) + ":" + Digits(now.wSecond, 2) + "." +
                              Digits(now.wMilliseconds, 3) + " ";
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

#include "uninstaller/CleanUpStart.h"

#include <windows.h>

#include <cwchar>

#include "common/CleanUpFolders.h"
#include "common/CodePage.h"
#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "uninstaller/PlaceIdentity.h"

namespace {

const wchar_t kBatchFile[] = L"\\delmorrant.bat";
const wchar_t kExecutable[] = L"\\Morrant.exe";
// The names the batch file uses for itself and the executable.
const wchar_t kBatchFileAsItNamesItself[] = L"\\DelMorrant.bat";
// Relative to the interpreter's working directory, so that the folder's name
// never reaches the interpreter's command line, where it would expand "%...%".
const wchar_t kCleanUpStart[] = L".\\DelMorrant.bat";

bool WideFileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A new, empty folder of this clean-up's own in `parent`: created here, so
// that nobody else's folder or link is ever used; another name when one is
// taken. Inside the Windows folder it is on the executable's volume, where the
// running executable can be moved, and only administrators can write there.
std::wstring MakeOwnFolder(const std::wstring& parent) {
    const DWORD seed = GetCurrentProcessId() ^ static_cast<DWORD>(GetTickCount64());
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[16];
        std::swprintf(name, std::size(name), L"%08lX", static_cast<unsigned long>(seed + attempt * 0x9E3779B9u));
        const std::wstring folder = parent + L"\\" + kCleanUpFolderPrefix + name;
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return {};
}

// Moves a file within the volume, without copying; a file that is not there
// counts as moved (there is nothing to leave behind).
bool MoveInto(const std::wstring& from, const std::wstring& to, const char* what) {
    const run_log::CallResult moved = run_log::Checked(MoveFileExW(from.c_str(), to.c_str(), 0));
    if (!moved.succeeded && moved.code == ERROR_FILE_NOT_FOUND) {
        run_log::Line(std::string("move ") + what + " " + run_log::Path(from) + ": not there");
        return true;
    }
    run_log::Step(std::string("move ") + what + " " + run_log::Path(from) + " to " + run_log::Path(to), moved);
    return moved.succeeded;
}

// The batch file deletes the executable with a plain "del", which refuses a
// read-only file and passes over a hidden or system one; its loop would then
// wait for ever. The batch file stays as it is: the executable loses those
// attributes here, while it still runs (its attributes may change, its name
// not go).
void LetTheBatchFileDelete(const std::wstring& executable) {
    const ScopedHandle file(CreateFileW(executable.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD error = file ? ClearAttributesThatStopDeletion(file.Get()) : GetLastError();
    if (error != 0)
        run_log::Line("clear the read-only, hidden and system attributes of " + run_log::Path(executable) +
                      ": failed, " + run_log::ErrorText(error));
}

}  // namespace

bool StartCleanUp(const std::string& windowsFolder, bool restartPending) {
    if (windowsFolder.empty())
        return false;
    const std::wstring folder = code_page::ToWide(windowsFolder, CP_ACP);
    const std::wstring system = SystemPath(GetSystemDirectoryW);
    if (system.empty() || !WideFileExists(folder + kBatchFile)) {
        run_log::Line("clean-up batch file " + run_log::Path(folder + kBatchFile) + ": not there, not started");
        return false;
    }
    RemoveEarlierCleanUps(folder);
    const std::wstring own = MakeOwnFolder(folder);
    if (own.empty()) {
        run_log::Line("clean-up: no folder of its own can be made in " + run_log::Path(folder) +
                      ", not started; the uninstaller and its batch file stay");
        return false;
    }
    const std::wstring batch = own + kBatchFileAsItNamesItself;
    const std::wstring executable = own + kExecutable;
    if (!MoveInto(folder + kBatchFile, batch, "the clean-up batch file")) {
        RemoveDirectoryW(own.c_str());
        return false;
    }
    MoveInto(folder + kExecutable, executable, "the uninstaller");
    if (WideFileExists(executable))
        LetTheBatchFileDelete(executable);
    // Where a restart is due anyway, it takes what the batch file leaves: the
    // folder it runs in, and everything if it never finishes. Otherwise
    // nothing is scheduled: any entry waiting for the next start makes other
    // installers see a restart pending and refuse to run; the next run of
    // either program removes what is left.
    if (restartPending) {
        for (const std::wstring& path : {executable, batch, own})
            MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    // The interpreter by its full path, with AutoRun commands off (/d): nothing
    // of the user's registry decides what runs. The batch file names the
    // executable and itself by bare names: it runs in the folder of both.
    const std::wstring interpreter = system + L"\\cmd.exe";
    std::wstring commandLine = L"\"" + interpreter + L"\" /d /c " + kCleanUpStart;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    const run_log::CallResult result =
        run_log::Checked(CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, (own + L"\\").c_str(), &startup, &started));
    run_log::Step("start the clean-up batch file " + run_log::Path(batch) + " with " + run_log::Path(interpreter),
                  result);
    if (!result.succeeded)
        return false;
    // Not waited for: the handles only go.
    const ScopedHandle process(started.hProcess);
    const ScopedHandle thread(started.hThread);
    return true;
}

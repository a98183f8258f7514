#include "uninstaller/CleanUpStart.h"

#include <windows.h>

#include <cwchar>
#include <utility>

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

// The interpreter by its full path, with AutoRun commands off (/d): nothing
// of the user's registry decides what runs. The batch file names the
// executable and itself by bare names: it runs in the folder of both.
std::wstring InterpreterOf(const std::wstring& system) {
    return system + L"\\cmd.exe";
}

bool MakeProcess(const std::wstring& system, const std::wstring& own, DWORD flags, PROCESS_INFORMATION& started) {
    const std::wstring interpreter = InterpreterOf(system);
    std::wstring commandLine = L"\"" + interpreter + L"\" /d /c " + kCleanUpStart;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    started = {};
    return CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | flags,
                          nullptr, (own + L"\\").c_str(), &startup, &started) != FALSE;
}

// Whether the job ends its processes when its last handle closes.
bool EndsWithItsHandle(HANDLE job, bool ends) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = ends ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

}  // namespace

CleanUpStarter::CleanUpStarter(const std::string& windowsFolder) {
    if (windowsFolder.empty())
        return;
    folder_ = code_page::ToWide(windowsFolder, CP_ACP);
    system_ = SystemPath(GetSystemDirectoryW);
    if (system_.empty() || !WideFileExists(folder_ + kBatchFile))
        return;
    RemoveEarlierCleanUps(folder_);
    own_ = MakeOwnFolder(folder_);
    if (own_.empty())
        return;
    job_.Reset(CreateJobObjectW(nullptr, nullptr));
    if (job_ && !EndsWithItsHandle(job_.Get(), true))
        job_.Reset();
    // Without a job, or a thread, the interpreter is made when it starts.
    if (job_)
        making_.Reset(CreateThread(nullptr, 0, MakeInterpreter, this, 0, nullptr));
}

CleanUpStarter::~CleanUpStarter() {
    AwaitInterpreter();
    if (!process_)
        return;
    EndInterpreter();
    RemoveDirectoryW(own_.c_str());
}

DWORD WINAPI CleanUpStarter::MakeInterpreter(void* parameter) {
    auto& starter = *static_cast<CleanUpStarter*>(parameter);
    PROCESS_INFORMATION started;
    if (!MakeProcess(starter.system_, starter.own_, CREATE_SUSPENDED, started))
        return 0;
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    // A process that cannot join the job (this program is in one that allows
    // no other) would outlive a crash here suspended: it goes at once.
    if (!AssignProcessToJobObject(starter.job_.Get(), process.Get())) {
        TerminateProcess(process.Get(), 1);
        return 0;
    }
    starter.process_ = std::move(process);
    starter.thread_ = std::move(thread);
    return 0;
}

void CleanUpStarter::AwaitInterpreter() {
    if (making_) {
        WaitForSingleObject(making_.Get(), INFINITE);
        making_.Reset();
    }
}

void CleanUpStarter::EndInterpreter() {
    TerminateProcess(process_.Get(), 1);
    // Its working directory is the clean-up's folder: gone only with it.
    WaitForSingleObject(process_.Get(), 5000);
    process_.Reset();
    thread_.Reset();
}

HANDLE CleanUpStarter::ProcessForTest() {
    AwaitInterpreter();
    return process_.Get();
}

bool CleanUpStarter::StartInterpreter(const std::wstring& batch) {
    const std::wstring interpreter = InterpreterOf(system_);
    const std::string what =
        "start the clean-up batch file " + run_log::Path(batch) + " with " + run_log::Path(interpreter);
    if (process_) {
        // From now on it outlives this program.
        if (EndsWithItsHandle(job_.Get(), false) && ResumeThread(thread_.Get()) != static_cast<DWORD>(-1)) {
            process_.Reset();
            thread_.Reset();
            run_log::Step(what, {true, 0});
            return true;
        }
        EndInterpreter();
    }
    PROCESS_INFORMATION started;
    const run_log::CallResult result = run_log::Checked(MakeProcess(system_, own_, 0, started));
    run_log::Step(what, result);
    if (!result.succeeded)
        return false;
    // Not waited for: the handles only go.
    const ScopedHandle process(started.hProcess);
    const ScopedHandle thread(started.hThread);
    return true;
}

bool CleanUpStarter::Start(bool restartPending) {
    AwaitInterpreter();
    if (folder_.empty())
        return false;
    if (system_.empty() || !WideFileExists(folder_ + kBatchFile)) {
        run_log::Line("clean-up batch file " + run_log::Path(folder_ + kBatchFile) + ": not there, not started");
        if (process_) {
            EndInterpreter();
            RemoveDirectoryW(own_.c_str());
        }
        return false;
    }
    if (own_.empty()) {
        run_log::Line("clean-up: no folder of its own can be made in " + run_log::Path(folder_) +
                      ", not started; the uninstaller and its batch file stay");
        return false;
    }
    const std::wstring batch = own_ + kBatchFileAsItNamesItself;
    const std::wstring executable = own_ + kExecutable;
    if (!MoveInto(folder_ + kBatchFile, batch, "the clean-up batch file")) {
        if (process_)
            EndInterpreter();
        RemoveDirectoryW(own_.c_str());
        return false;
    }
    MoveInto(folder_ + kExecutable, executable, "the uninstaller");
    if (WideFileExists(executable))
        LetTheBatchFileDelete(executable);
    // Where a restart is due anyway, it takes what the batch file leaves: the
    // folder it runs in, and everything if it never finishes. Otherwise
    // nothing is scheduled: any entry waiting for the next start makes other
    // installers see a restart pending and refuse to run; the next run of
    // either program removes what is left.
    if (restartPending) {
        for (const std::wstring& path : {executable, batch, own_})
            MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return StartInterpreter(batch);
}

bool StartCleanUp(const std::string& windowsFolder, bool restartPending) {
    return CleanUpStarter(windowsFolder).Start(restartPending);
}

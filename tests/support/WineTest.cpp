/*
 * Drives real programs from the outside under Wine: it starts them, finds their windows, posts
 * clicks and keys to them and reads texts, exit codes and screen pictures back. Process owns a
 * started program and ends it when it goes out of scope, so the functions built on it can return
 * early without leaving one behind. Window searches look once, and their waiting twins repeat them
 * through WaitUntil until a deadline. Clicks that may open a modal box or end the program are
 * posted, so that the test stays free to poll for the outcome. What cannot be reached mostly comes
 * back as an empty string, nullptr or false, which callers must check.
 */
#include "tests/support/WineTest.h"

#include "tests/support/ShownWindowHook.h"
#include "ui/Text.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace wine_test {

namespace {

// The buffer starts zeroed, so a window that vanished in the meantime gives an empty class name
// instead of leftover characters.
std::string ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return ui::Narrow(name);
}

// Carries the criteria into the EnumWindows callback and the result out of it. An empty className
// or title matches any window.
struct TopLevelSearch {
    DWORD processId;
    std::string className;
    std::string title;
    HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match is
// the one kept.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TopLevelSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Tested before any text is read: Text sends messages to the window, and this keeps them away
    // from other processes' windows and from hidden ones.
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    if ((search->className.empty() || ClassOf(window) == search->className) &&
        (search->title.empty() || Text(window) == search->title)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopLevel(DWORD processId, const std::string& className, const std::string& title) {
    TopLevelSearch search{processId, className, title, nullptr};
    // The return value is of no use here: EnumWindows also returns FALSE when the callback stopped
    // it at a match. Only search.found tells the result.
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string ShellFolder(int folder) {
    // SHGetFolderPathA is not told the buffer's size and expects room for MAX_PATH characters.
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

void PostKey(HWND window, WPARAM key) {
    // Keyboard input goes to the control with the focus, not to its top-level window. The window
    // itself is the fallback when its thread has no focus window.
    HWND target = FocusOf(window);
    if (target == nullptr)
        target = window;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // The low word is the repeat count. Bit 30 says that the key was down before and bit 31 that
    // it is being released, so a key-up carries 0xC0000001 where the key-down carries 1.
    PostMessageW(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// Ids of the prefix's running processes that `matches` accepts.
std::vector<DWORD> ProcessesWhere(const std::function<bool(const PROCESSENTRY32&)>& matches) {
    std::vector<DWORD> ids;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize holds the size of the structure.
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32First(snapshot.Get(), &entry))
        return ids;
    do {
        if (matches(entry))
            ids.push_back(entry.th32ProcessID);
    } while (Process32Next(snapshot.Get(), &entry));
    return ids;
}

// Lets ScopedResource own a hook. A system-wide hook must not outlive the run it watches, so it is
// removed on every way out, exceptions included.
struct WindowsHookTraits {
    using Handle = HHOOK;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { UnhookWindowsHookEx(h); }
};
using ScopedWindowsHook = ScopedResource<WindowsHookTraits>;

}  // namespace

std::string WinePath(const std::string& unixPath) {
    // For example, "/tmp/a/b.exe" becomes "Z:\tmp\a\b.exe". Wine maps drive Z: to the Unix root by
    // default, so the path has to be absolute.
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string WindowsFolder() {
    return ShellFolder(CSIDL_WINDOWS);
}

std::string SystemFolder() {
    return ShellFolder(CSIDL_SYSTEM);
}

std::string ProgramFilesFolder() {
    // A 32-bit process on 64-bit Windows and a 64-bit one both ask for the x86 folder by name.
    // Only on 32-bit Windows is the plain folder the right one.
    return ShellFolder(On64BitWindows() ? CSIDL_PROGRAM_FILESX86 : CSIDL_PROGRAM_FILES);
}

bool On64BitWindows() {
    // A process with 8-byte pointers can only run on 64-bit Windows. A 32-bit one cannot tell from
    // its own pointer size and has to ask the system.
    return sizeof(void*) == 8 || OnWow64();
}

bool OnWow64() {
    BOOL wow64 = FALSE;
    // Both parts are needed: the call can fail, and when it succeeds the answer is in wow64. A
    // failure counts as "not WOW64".
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool RestartWindows() {
    std::string commandLine = SystemFolder() + "\\wineboot.exe -r";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // CreateProcessA takes the command line as a writable buffer, hence data() on a non-const
    // string.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    const ScopedHandle process(started.hProcess);
    const ScopedHandle thread(started.hThread);
    // True means that wineboot ended within 120 s; its exit code is not looked at.
    return WaitForSingleObject(process.Get(), 120000) == WAIT_OBJECT_0;
}

std::string SystemFolderOnDisk() {
    char folder[MAX_PATH] = {};
    // On success the length excludes the terminator, and for too small a buffer it is the size
    // needed. So 0 (failure, or no WOW64) and values from MAX_PATH up both fall back to
    // SystemFolder.
    const UINT length = OnWow64() ? GetSystemWow64DirectoryA(folder, MAX_PATH) : 0;
    return length > 0 && length < MAX_PATH ? std::string(folder, length) : SystemFolder();
}

UnredirectedFileSystem::UnredirectedFileSystem() {
    // disabled_ becomes true only if the redirection was really switched off, and only then does
    // state_ hold a value that may be handed back.
    disabled_ = OnWow64() && Wow64DisableWow64FsRedirection(&state_);
}

// The redirection is a setting of the thread, so the object must be destroyed on the thread that
// created it, and nested ones in reverse order.
UnredirectedFileSystem::~UnredirectedFileSystem() {
    if (disabled_)
        Wow64RevertWow64FsRedirection(state_);
}

std::string MakeTempFolder(const std::string& name) {
    const std::string path = WindowsFolder() + "\\Temp\\" + name;
    // CreateDirectoryA makes only the last part of a path, so Temp has to exist before the folder
    // below it. The results are not checked: a folder that already exists is simply used.
    CreateDirectoryA((WindowsFolder() + "\\Temp").c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

std::string UnixPath(const std::string& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Only Wine's kernel32 exports this function. On a real Windows the lookup gives null and the
    // result is an empty path.
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return {};
    // Paths of the prefix are in the 8-bit code page.
    std::wstring wide(path.size() + 1, L'\0');
    // The length -1 makes the call convert the terminator too. One byte of the path gives at most
    // one wide character, so path.size() + 1 is always enough.
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    if (length == 0)
        return {};
    char* converted = toUnix(wide.c_str());
    if (converted == nullptr)
        return {};
    std::string result = converted;
    // The string was allocated by Wine on the process heap and belongs to the caller, so it is
    // copied first and then freed here.
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

namespace {

// Starts a Unix program named by its Unix path. Wine cannot wait for one, so
// the caller waits for what it does.
bool StartUnixCommand(std::string command) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Nobody waits on these handles. Closing them does not end the program.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
    const std::string unixTarget = UnixPath(target), unixLink = UnixPath(link);
    if (unixTarget.empty() || unixLink.empty())
        return false;
    // The quotes keep paths with spaces in one piece. Starting ln says nothing about its success,
    // so the link itself is polled for, up to 10 s.
    return StartUnixCommand("/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"") &&
           WaitUntil([&] { return GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000);
}

bool RemoveSymbolicLink(const std::string& link) {
    const std::string unixLink = UnixPath(link);
    // As in MakeSymbolicLink, the result is judged by the file system: rm was only started, and
    // the link has to disappear within 10 s.
    return !unixLink.empty() && StartUnixCommand("/bin/rm -f \"" + unixLink + "\"") &&
           WaitUntil([&] { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000);
}

// ---- Processes -------------------------------------------------------------

std::string CrashOf(DWORD exitCode) {
    // An exception's code has the error or warning severity and no facility;
    // a process it ends has it as its exit code.
    if ((exitCode & 0x80000000u) == 0 || (exitCode & 0x3FFF0000u) != 0)
        return {};
    // Codes that get here passed both bit tests. 0xC0000005 does: its top bit is set and the
    // masked bits are zero. The tests' own 7 lacks the top bit, and 0xE06D7363 leaves 0x206D0000
    // under the mask, so both give an empty string.
    static const struct {
        DWORD code;
        const char* name;
    } kNames[] = {{0xC0000005u, "access violation"},
                  {0xC000001Du, "illegal instruction"},
                  {0xC0000094u, "integer division by zero"},
                  {0xC00000FDu, "stack overflow"},
                  {0xC0000374u, "heap corruption"},
                  {0xC0000409u, "stack buffer overrun"},
                  {0x80000003u, "breakpoint"}};
    char text[64];
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(exitCode));
    std::string crash = text;
    // A code that is not in the table still counts as a crash and is reported by its number alone.
    for (const auto& known : kNames) {
        if (known.code == exitCode)
            crash += std::string(" (") + known.name + ")";
    }
    return crash;
}

// Each failure returns early and leaves process_ unset, which is what Started() reports. There is
// no exception, so callers have to check.
Process::Process(const std::string& program,
                 const std::string& arguments,
                 const std::string& directory,
                 const std::string& errorFile,
                 bool suspended)
    : program_(program) {
    // The program's name is quoted so that a path with spaces stays one argument. The arguments
    // follow untouched, so their quoting is the caller's business.
    std::string commandLine = "\"" + program + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    ScopedHandle error;
    if (!errorFile.empty()) {
        // The child can write to the file only if it inherits the handle, which takes both this
        // inheritable flag and the TRUE passed to CreateProcessA below.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        error.Reset(CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!error)
            return;
        // This flag replaces all three standard handles at once, so input and output are filled
        // with the test's own. Otherwise the child would be left without them.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = error.Get();
    }
    PROCESS_INFORMATION info = {};
    // Handles are inherited only when there is an error file, so that a normal start does not keep
    // the test's inheritable handles open in the child.
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, error ? TRUE : FALSE,
                        suspended ? CREATE_SUSPENDED : 0, nullptr, directory.empty() ? nullptr : directory.c_str(),
                        &startup, &info))
        return;
    process_.Reset(info.hProcess);
    thread_.Reset(info.hThread);
    id_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
}

Process::~Process() {
    // A suspended process that was never resumed counts as running too, so it is ended here as
    // well.
    if (Running())
        Kill();
}

void Process::Resume() {
    if (thread_)
        ResumeThread(thread_.Get());
}

bool Process::Wait(DWORD timeoutMs, DWORD* exitCode) {
    if (!process_ || WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process_.Get(), &code);
    // Stored before the crash check, so that a caller gets the code even when a crash turns the
    // result into false.
    if (exitCode != nullptr)
        *exitCode = code;
    const std::string crash = CrashOf(code);
    if (!crash.empty()) {
        ADD_FAILURE() << program_ << " crashed: " << crash;
        return false;
    }
    return true;
}

bool Process::Running() {
    // A wait of 0 ms only asks: WAIT_TIMEOUT means that the process has not ended yet.
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

void Process::Kill() {
    if (process_) {
        // Termination is only requested by this call, hence the wait after it. CrashOf does not
        // take 255 for an exception, so a later Wait reports no crash for a killed program.
        TerminateProcess(process_.Get(), 255);
        WaitForSingleObject(process_.Get(), 5000);
    }
}

WatchedRun RunWatched(const std::string& program,
                      const std::string& arguments,
                      DWORD timeoutMs,
                      const std::string& directory,
                      const std::string& errorFile) {
    // The hook goes into every process of the desktop that gets a window
    // message and reports to the event of the process it runs in (see
    // ShownWindowHook.h). The program starts suspended, so that the watch is
    // in place before its first instruction.
    const ScopedLibrary library(LoadLibraryA(WinePath(KELVANE_SHOWN_WINDOW_HOOK).c_str()));
    const auto procedure = library ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(
                                         GetProcAddress(library.Get(), shown_window_hook::kProcedure)))
                                   : nullptr;
    if (procedure == nullptr)
        throw std::runtime_error("the window watch's hook library " + std::string(KELVANE_SHOWN_WINDOW_HOOK) +
                                 " does not load, error " + std::to_string(GetLastError()));
    WatchedRun run;
    // The event's name contains the process id, which exists only once the process does. Starting
    // it suspended leaves room to create the event and set the hook before Resume.
    Process process(program, arguments, directory, errorFile, true);
    run.started = process.Started();
    if (!run.started)
        return run;
    // A manual-reset event that starts unsignalled: once set, it stays set.
    const ScopedHandle shown(CreateEventW(nullptr, TRUE, FALSE, shown_window_hook::EventName(process.Id()).c_str()));
    // Thread id 0 hooks all threads of the desktop, which requires the procedure to lie in a DLL.
    // Locals are destroyed in reverse order, so the hook is removed before the library is
    // released.
    const ScopedWindowsHook hook(SetWindowsHookExW(WH_CALLWNDPROC, procedure, library.Get(), 0));
    // If this throws, the Process destructor ends the program, which is still suspended.
    if (!shown || !hook)
        throw std::runtime_error("the window watch cannot be set up, error " + std::to_string(GetLastError()));
    process.Resume();

    const HANDLE handles[] = {process.Handle(), shown.Get()};
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // The times are unsigned, so a deadline already passed must not be subtracted: with end
        // 5000 and now 5200 the rest is 0, not a huge number.
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        // Once a window was seen, only the end is waited for.
        if (WaitForMultipleObjects(run.windowSeen ? 1 : 2, handles, FALSE, left) != WAIT_OBJECT_0 + 1)
            break;
        run.windowSeen = true;
    }
    // A wait of 0 ms only collects the outcome. After a crash ended stays false, as it does after
    // a timeout, but exitCode then holds the exception's code.
    run.ended = process.Wait(0, &run.exitCode);
    return run;  // a program still running is ended with its Process
}

std::vector<DWORD> ProcessesNamed(const char* exeName) {
    // Compared without regard to case, as Windows treats file names: "CMD.EXE" matches "cmd.exe".
    return ProcessesWhere([&](const PROCESSENTRY32& entry) { return lstrcmpiA(entry.szExeFile, exeName) == 0; });
}

std::vector<DWORD> ProcessesStartedBy(DWORD parentId) {
    // Wine starts its own services (the desktop's explorer.exe for the first
    // window of a prefix, say) on behalf of whichever program needs them
    // first: those are Wine's, not the program's.
    static const char* const kWinesOwn[] = {"explorer.exe", "services.exe", "winedevice.exe",
                                            "plugplay.exe", "svchost.exe",  "rpcss.exe"};
    return ProcessesWhere([&](const PROCESSENTRY32& entry) {
        // Only direct children count; a process started by a child has that child's id as its
        // parent.
        if (entry.th32ParentProcessID != parentId)
            return false;
        for (const char* own : kWinesOwn) {
            if (lstrcmpiA(entry.szExeFile, own) == 0)
                return false;
        }
        return true;
    });
}

void EndInterpreters() {
    for (DWORD id : ProcessesNamed("cmd.exe")) {
        // An interpreter that ended since the snapshot cannot be opened any more and is skipped.
        // SYNCHRONIZE is needed for the wait below.
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process) {
            TerminateProcess(process.Get(), 0);
            WaitForSingleObject(process.Get(), 5000);
        }
    }
}

SelfRemoval AwaitSelfRemoval(const std::string& executable, const std::string& batchFile) {
    SelfRemoval result;
    // The clean-up moves both files into a folder of its own beside them and
    // runs the batch file there.
    const std::string folder = executable.substr(0, executable.rfind('\\'));
    std::string own;
    // A folder counts only if the batch file lies in it. If none does, own stays empty and the
    // files are looked for where the installation placed them.
    for (const DirectoryEntry& entry : ListDirectory(folder, "~Morrant-*")) {
        if (entry.IsDirectory() && FileExists(folder + "\\" + entry.name + "\\DelMorrant.bat"))
            own = folder + "\\" + entry.name;
    }
    const std::string ownExecutable = own.empty() ? executable : own + "\\Morrant.exe";
    const std::string ownBatchFile = own.empty() ? batchFile : own + "\\DelMorrant.bat";
    // Both places are checked, since the file may be gone from the first only because it was moved
    // to the second.
    result.executableGone = WaitUntil([&] { return !FileExists(executable) && !FileExists(ownExecutable); }, 5000);
    // Counted before EndInterpreters, which would leave nothing to count.
    result.interpreters = ProcessesNamed("cmd.exe").size();
    EndInterpreters();
    result.batchFileGone = WaitUntil([&] { return !FileExists(batchFile) && !FileExists(ownBatchFile); }, 5000);
    // Windows deletes the emptied folder at its next start, as Morrant
    // scheduled it: here, once the ended interpreter has let go of it.
    result.cleanUpFolderGone = own.empty() || WaitUntil([&] { return RemoveDirectoryA(own.c_str()) != 0; }, 5000);
    return result;
}

MorrantRemoval RemoveThroughMorrant(const std::string& program,
                                    DWORD timeoutMs,
                                    const std::function<void()>& atClosing) {
    MorrantRemoval removal;
    Process morrant(program, "");
    // An early return further down leaves the later fields at their defaults, and the Process
    // destructor then ends Morrant.
    HWND form = WaitForWindow(morrant.Id(), "TForm1", "Deinstallation von BDE", timeoutMs);
    HWND yes = form != nullptr ? WaitForChild(form, "Button", "Ja", timeoutMs) : nullptr;
    // FindChild does not look at visibility, so the "OK" button is found here while it is still
    // hidden. Its becoming visible is the sign of completion below.
    HWND ok = form != nullptr ? WaitForChild(form, "Button", "OK", timeoutMs) : nullptr;
    removal.asked = yes != nullptr && ok != nullptr;
    if (!removal.asked)
        return removal;
    removal.completed = ClickAndAwait(
        yes, "the closing text", [&] { return IsVisible(ok); }, timeoutMs);
    if (!removal.completed)
        return removal;
    if (atClosing)
        atClosing();
    // Posted, so that the time limit of the following Wait covers the handling of the click as
    // well as the program's end.
    PostClick(ok);
    removal.ended = morrant.Wait(timeoutMs, &removal.exitCode);
    return removal;
}

// ---- Windows ---------------------------------------------------------------

HWND WaitForWindow(DWORD processId, const std::string& className, const std::string& title, DWORD timeoutMs) {
    HWND found = nullptr;
    // The condition stores each attempt in found, so after a timeout it holds the nullptr of the
    // last one.
    WaitUntil([&] { return (found = FindTopLevel(processId, className, title)) != nullptr; }, timeoutMs);
    return found;
}

HWND FindChild(HWND parent, const std::string& className, const std::string& text) {
    // Goes through direct children only, hidden ones included, from the top of the Z order, and
    // returns the first match.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((className.empty() || ClassOf(child) == className) && (text.empty() || Text(child) == text))
            return child;
    }
    return nullptr;
}

HWND WaitForChild(HWND parent, const std::string& className, const std::string& text, DWORD timeoutMs) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindChild(parent, className, text)) != nullptr; }, timeoutMs);
    return found;
}

std::string Text(HWND window) {
    // WM_GETTEXT, unlike GetWindowText, also reads other processes' controls.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // WM_GETTEXT counts the terminator in the buffer size. For "Ja" the length is 2, the buffer 3
    // and the copied count 2 again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    // Cut to what was really copied, since the text can change between the two messages; this also
    // drops the terminator.
    text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
    return ui::Narrow(text);
}

bool IsVisible(HWND window) {
    // IsWindowVisible would also demand that all parents are visible; this asks for the control's
    // own flag alone.
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool IsEnabled(HWND window) {
    return IsWindowEnabled(window) != FALSE;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // GetFocus only knows the calling thread's windows, while this also works for another process.
    // It needs cbSize set beforehand.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// ---- Input -----------------------------------------------------------------

void Click(HWND button) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
}

void PostClick(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

testing::AssertionResult AwaitState(DWORD processId,
                                    const std::string& what,
                                    const std::function<bool()>& reached,
                                    DWORD timeoutMs) {
    ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Tested before the failures, so a state that is reached together with a message box or
        // with the program's end still counts as reached.
        if (reached())
            return testing::AssertionSuccess();
        if (HWND box = FindTopLevel(processId, "#32770", ""))
            return testing::AssertionFailure() << "stopped before " << what << ": the program shows a message box \""
                                               << Text(box) << "\": \"" << MessageBoxText(box) << "\"";
        if (process && WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) {
            DWORD exitCode = 0;
            GetExitCodeProcess(process.Get(), &exitCode);
            return testing::AssertionFailure()
                   << "stopped before " << what << ": the program ended, exit code " << exitCode;
        }
        // Checked last, so the state is tested at least once even with a timeout of 0.
        if (GetTickCount64() >= end)
            return testing::AssertionFailure()
                   << "stopped before " << what << ": not reached within " << timeoutMs << " ms";
        Sleep(20);
    }
}

testing::AssertionResult ClickAndAwait(HWND button,
                                       const std::string& what,
                                       const std::function<bool()>& reached,
                                       DWORD timeoutMs) {
    DWORD processId = 0;
    // Read before the click, because the click may destroy the button's window and its process id
    // could then no longer be found.
    GetWindowThreadProcessId(button, &processId);
    PostClick(button);
    return AwaitState(processId, what, reached, timeoutMs);
}

void PressEnter(HWND window) {
    PostKey(window, VK_RETURN);
}

void PressEscape(HWND window) {
    PostKey(window, VK_ESCAPE);
}

void PressCloseBox(HWND window) {
    // Takes the route of the title bar: the window gets SC_CLOSE first, and default handling turns
    // it into WM_CLOSE. PostClose skips that first step.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void PostClose(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

// ---- Message boxes ---------------------------------------------------------

HWND WaitForMessageBox(DWORD processId, DWORD timeoutMs) {
    // "#32770" is the class of every standard dialog, so a program's own dialog box of that class
    // is found as well.
    return WaitForWindow(processId, "#32770", "", timeoutMs);
}

std::string MessageBoxText(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);
    return text != nullptr ? Text(text) : std::string();
}

void PressMessageBoxOk(HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    // Posted, because the box may close and the program go on to its next box while the click is
    // being handled.
    if (ok != nullptr)
        PostMessageW(ok, BM_CLICK, 0, 0);
}

// ---- Pictures --------------------------------------------------------------

namespace {

// The window as seen on the screen as the content of a 24-bit .bmp, or empty.
std::string ScreenPicture(HWND window) {
    RECT frame;
    if (!GetWindowRect(window, &frame))
        return {};
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    if (width <= 0 || height <= 0)
        return {};
    // Copies from the screen and not from the window, so whatever covers the window is in the
    // picture too.
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return {};
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a .bmp stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ScopedGdiObject bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bool copied = false;
    if (bitmap && memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap.Get());
        copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != FALSE;
        // GDI may batch drawing calls. The flush makes sure that the copy has arrived in the
        // bitmap before its bits are read directly.
        GdiFlush();
        // The old object goes back in first, since a bitmap should not be deleted while it is
        // selected into a device context.
        SelectObject(memory, old);
    }
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied)
        return {};

    // Each row of a .bmp is padded to a multiple of 4 bytes: a width of 121 needs 363 bytes and
    // takes 364, a width of 120 takes exactly 360.
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;  // "BM"
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes. A window of 120 by 80
    // gives 28800 bytes of pixels and a file of 28854.
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + imageSize;
    info.bmiHeader.biSizeImage = imageSize;
    std::string content(reinterpret_cast<const char*>(&header), sizeof header);
    content.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    // The memory behind bits belongs to the bitmap, so it is copied while the bitmap still exists.
    content.append(static_cast<const char*>(bits), imageSize);
    return content;
}

}  // namespace

bool SaveScreenshot(HWND window, const std::string& bmpPath) {
    const std::string picture = ScreenPicture(window);
    // Without a picture no file is written, so an existing one at that path stays as it was.
    return !picture.empty() && WriteFile(bmpPath, picture);
}

bool SavePaintedScreenshot(HWND window, const std::string& bmpPath) {
    // Painted at once, by the window's thread.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Wine copies what a thread painted to the display when that thread next
    // waits for messages, and tells nobody when it did: the screen is read
    // until it stays the same across a round trip through the thread's
    // message loop.
    std::string picture, before;
    // At least two readings are needed, as the first is compared with an empty string. The test
    // for empty keeps two failed readings from passing as a settled picture.
    const bool settled = WaitUntil(
        [&] {
            before = std::move(picture);
            // WM_NULL does nothing, but SendMessageW returns only after the window's thread has
            // taken it, so that thread has been through its message loop between two readings.
            SendMessageW(window, WM_NULL, 0, 0);
            picture = ScreenPicture(window);
            return !picture.empty() && picture == before;
        },
        5000);
    // A picture that keeps changing for 5 s, such as an animation, counts as a failure, and
    // nothing is written.
    return settled && WriteFile(bmpPath, picture);
}

}  // namespace wine_test

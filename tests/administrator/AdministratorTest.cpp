// Deployment as administrators run it, with nobody at the screen: the
// unattended switches of both programs, their exit codes, one run at a time,
// and the log on request. Every test runs the delivered Kelvane.exe and the
// Morrant.exe it carries.
#include <windows.h>

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "core/layout/InstallLayout.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/EngineSetup.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "ui/Text.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;
constexpr DWORD kDone = 0;
constexpr DWORD kCancelled = 1602;
constexpr DWORD kFailed = 1603;
constexpr DWORD kAnotherRunning = 1618;

std::string Kelvane() {
    return WinePath(KELVANE_INSTALLER_IMAGE);
}

// Where an installation puts things on this kind of Windows.
struct Places {
    std::string installDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    std::string applet = SystemFolder() + "\\BDEADMIN.cpl";
    std::string morrant = WindowsFolder() + "\\Morrant.exe";
    std::string batch = WindowsFolder() + "\\delmorrant.bat";

    // What an installation left, empty if nothing.
    std::string Found() const {
        std::string found;
        for (const std::string& path : {installDir, applet, morrant}) {
            if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                found += " " + path;
        }
        if (KeyExists(kUninstallKey))
            found += " the uninstall key";
        // A fresh prefix has an engine key of Wine's own: only ours counts.
        if (lstrcmpiA(TextIn(kEngineKey, "DLLPATH").c_str(), installDir.c_str()) == 0)
            found += " DLLPATH";
        return found;
    }
    bool Installed() const {
        return FileExists(installDir + "IDAPI32.DLL") && FileExists(installDir + "IDAPI32.CFG") && FileExists(applet) &&
               FileExists(morrant) && FileExists(batch) && TextIn(kUninstallKey, "UninstallString") == morrant &&
               lstrcmpiA(TextIn(kEngineKey, "DLLPATH").c_str(), installDir.c_str()) == 0;
    }
};

WatchedRun RunUnattended(const std::string& program, const std::string& arguments, const std::string& errorFile = "") {
    return RunWatched(program, arguments, kTimeout, "", errorFile);
}

// The log's lines without their time stamps; every line must carry one.
std::vector<std::string> LogLines(const std::string& text) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch match;
        EXPECT_TRUE(std::regex_search(line, match, stamp)) << "no time stamp: " << line;
        lines.push_back(match.empty() ? line : line.substr(match.length()));
    }
    return lines;
}

// Each of `expected` is found in a line of `lines`, in this order.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& part : expected) {
        while (at < lines.size() && lines[at].find(part) == std::string::npos)
            ++at;
        if (at == lines.size()) {
            std::string all;
            for (const std::string& line : lines)
                all += "\n  " + line;
            ADD_FAILURE() << "not in the log (in this order): " << part << all;
            return;
        }
        ++at;
    }
}

// The verdict and the exit code are the log's last lines.
void ExpectEnding(const std::vector<std::string>& lines, const std::string& verdict, DWORD exitCode) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "verdict: " + verdict);
    EXPECT_EQ(lines.back(), "exit code " + std::to_string(exitCode));
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

TEST(Administrator, SilentInstallationAndRemovalWithTheirLogs) {
    const Places places;
    const std::string logs = MakeTempFolder("logs");
    const std::string installLog = logs + "\\kelvane.log";
    const std::string removalLog = logs + "\\morrant.log";

    const WatchedRun install = RunUnattended(Kelvane(), "/autoinstall " + Quoted("/log=" + installLog));
    ASSERT_TRUE(install.ended);
    EXPECT_FALSE(install.windowSeen);
    EXPECT_EQ(install.exitCode, kDone);
    ASSERT_TRUE(places.Installed());
    const std::vector<std::string> installed = LogLines(ReadFileText(installLog));
    ExpectInOrder(installed,
                  {
                      "Kelvane started, unattended",
                      "one run at a time: taken",
                      "installation started",
                      "create directory \"" + places.installDir + "\": ok",
                      "carve the unzip library and the payload archive out of",
                      "load the unzip library from \"" + places.installDir + "\": ok",
                      "extracted IDAPI32.DLL",
                      "extraction into \"" + places.installDir + kStagingFolderName + "\\\": 28 of 28 files written",
                      "Morrant.exe" + std::string(kPlacingSuffix) + "\" to \"" + places.morrant + "\": ok",
                      "write the engine configuration and the uninstall registration: ok",
                      "commit mark written",
                      "engine probe: the engine initialises",
                  });
    ExpectEnding(installed, "done", kDone);

    // As a deployment tool runs the removal: the registered program, its
    // switch; the uninstaller marked read-only, as copying tools may leave it.
    ASSERT_TRUE(SetFileAttributesA(places.morrant.c_str(), FILE_ATTRIBUTE_READONLY));
    pending::Clear();
    const WatchedRun removal = RunUnattended(places.morrant, "/autouninstall " + Quoted("/log=" + removalLog));
    ASSERT_TRUE(removal.ended);
    EXPECT_FALSE(removal.windowSeen);
    EXPECT_EQ(removal.exitCode, kDone);
    EXPECT_FALSE(DirectoryExists(places.installDir));
    EXPECT_FALSE(FileExists(places.applet));
    EXPECT_FALSE(KeyExists(kEngineKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    const SelfRemoval self = AwaitSelfRemoval(places.morrant, places.batch);
    EXPECT_TRUE(self.executableGone) << "Morrant.exe still there";
    EXPECT_TRUE(self.batchFileGone);
    // A removal that ends 0 leaves nothing for the next start: other
    // installers would see a restart pending.
    EXPECT_EQ(pending::Deletions(), std::vector<std::string>());

    const std::vector<std::string> removed = LogLines(ReadFileText(removalLog));
    ExpectInOrder(removed, {
                               "Morrant started, unattended",
                               "removal started",
                               "\\bdeadmin.cpl\": ok",
                               "delete the configuration file \"" + places.installDir + "IDAPI32.CFG\": ok",
                               "remove the DLL directory \"" + places.installDir + "\": ok",
                               "delete the engine key with its subkeys: ok",
                               "delete the uninstall key with its subkeys: ok",
                               "removal completed",
                               "start the clean-up batch file",
                           });
    ExpectEnding(removed, "done", kDone);
}

TEST(Administrator, FailuresEndIn1603AndTheLogNamesTheCause) {
    const Places places;
    const std::string logs = MakeTempFolder("logs");
    {
        SCOPED_TRACE("Kelvane: a file where the install directory's first level belongs");
        const std::string blocker = ProgramFilesFolder() + "\\Gemeinsame Dateien";
        ASSERT_TRUE(WriteFile(blocker, "in the way"));
        const std::string log = logs + "\\kelvane.log";
        const WatchedRun run = RunUnattended(Kelvane(), "/autoinstall " + Quoted("/log=" + log));
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(run.windowSeen);
        EXPECT_EQ(run.exitCode, kFailed);
        const std::vector<std::string> lines = LogLines(ReadFileText(log));
        ExpectInOrder(lines, {
                                 "create directory \"" + blocker + "\\\": failed, error 183: ",
                                 "carving failed: file, ",
                                 "cause of the failure: carving, file, ",
                             });
        // The cause carries the system's code and text.
        EXPECT_TRUE(std::regex_search(lines.at(lines.size() - 3),
                                      std::regex("^cause of the failure: carving, file, .*, error [1-9][0-9]*: .+")))
            << lines.at(lines.size() - 3);
        ExpectEnding(lines, "failed", kFailed);
        ASSERT_TRUE(DeleteFileA(blocker.c_str()));
    }
    {
        SCOPED_TRACE("Morrant: a configuration-file value of another type than text");
        ASSERT_TRUE(WriteFile(places.applet, "applet"));
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), places.morrant.c_str(), FALSE));
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), places.batch.c_str(), FALSE));
        const DWORD number = 42;
        ASSERT_TRUE(SetValue(kEngineKey, "CONFIGFILE01", REG_DWORD, &number, sizeof number));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", places.morrant));
        const std::string log = logs + "\\morrant.log";
        const WatchedRun run = RunUnattended(places.morrant, "/autouninstall " + Quoted("/log=" + log));
        ASSERT_TRUE(run.ended);
        // The standard error box is recorded, never shown.
        EXPECT_FALSE(run.windowSeen);
        EXPECT_EQ(run.exitCode, kFailed);
        EXPECT_FALSE(FileExists(places.applet));
        EXPECT_TRUE(KeyExists(kEngineKey));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        // A removal that stopped leaves Morrant to try again: no clean-up. Morrant
        // has ended, so an interpreter it started would be running now.
        EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
        EXPECT_TRUE(FileExists(places.morrant));
        const std::vector<std::string> lines = LogLines(ReadFileText(log));
        ExpectInOrder(lines, {"Morrant started, unattended", "removal started",
                              "cause of the failure: registry, Invalid data type for 'CONFIGFILE01', error " +
                                  std::to_string(ERROR_INVALID_DATATYPE) + ": "});
        ExpectEnding(lines, "failed", kFailed);
    }
}

TEST(Administrator, OnlyAnExactFirstArgumentRemovesUnattended) {
    const std::string morrant = MakeTempFolder("morrant") + "\\Morrant.exe";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
    for (const char* arguments :
         {"/AUTOUNINSTALL", "-autouninstall", "\"/autouninstall \"", "/log=x.log /autouninstall", "/autoinstall"}) {
        SCOPED_TRACE(arguments);
        Process run(morrant, arguments);
        const HWND form = WaitForWindow(run.Id(), "TForm1", "Deinstallation von BDE", kTimeout);
        ASSERT_NE(form, nullptr) << "no question asked";
        const HWND no = WaitForChild(form, "Button", "Nein", kTimeout);
        ASSERT_NE(no, nullptr);
        Click(no);
        DWORD exitCode = 99;
        ASSERT_TRUE(run.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
    }
}

// The main thread of a started program, stopped while it lives.
class Suspended {
  public:
    explicit Suspended(DWORD threadId) : thread_(OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId)) {
        suspended_ = thread_ && SuspendThread(thread_.Get()) != static_cast<DWORD>(-1);
    }
    ~Suspended() {
        if (suspended_)
            ResumeThread(thread_.Get());
    }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;
    bool Done() const { return suspended_; }

  private:
    ScopedHandle thread_;
    bool suspended_ = false;
};

TEST(Administrator, OneRunAtATime) {
    const Places places;
    const std::string logs = MakeTempFolder("logs");
    {
        SCOPED_TRACE("while Morrant asks its question");
        const std::string morrant = MakeTempFolder("morrant") + "\\Morrant.exe";
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
        Process asking(morrant, "");
        const HWND form = WaitForWindow(asking.Id(), "TForm1", "Deinstallation von BDE", kTimeout);
        ASSERT_NE(form, nullptr);
        const HWND no = WaitForChild(form, "Button", "Nein", kTimeout);
        ASSERT_NE(no, nullptr);

        ASSERT_EQ(places.Found(), "");
        const std::string log = logs + "\\blocked.log";
        const WatchedRun blocked = RunUnattended(Kelvane(), "/autoinstall " + Quoted("/log=" + log));
        ASSERT_TRUE(blocked.ended);
        EXPECT_FALSE(blocked.windowSeen);
        EXPECT_EQ(blocked.exitCode, kAnotherRunning);
        EXPECT_EQ(places.Found(), "");
        const std::vector<std::string> lines = LogLines(ReadFileText(log));
        ExpectInOrder(lines, {"one run at a time: held by another Kelvane or Morrant"});
        ExpectEnding(lines, "another Kelvane or Morrant is running", kAnotherRunning);

        // A second Morrant, unattended, too.
        const WatchedRun second = RunUnattended(morrant, "/autouninstall");
        EXPECT_EQ(second.exitCode, kAnotherRunning);
        EXPECT_FALSE(second.windowSeen);

        // Someone at the screen who starts Kelvane is shown the running
        // Morrant, also from the taskbar, where it was minimised.
        PostMessageW(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(form); }, kTimeout));
        Process interactive(Kelvane(), "");
        DWORD exitCode = 99;
        ASSERT_TRUE(interactive.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kAnotherRunning);
        EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(form) && GetForegroundWindow() == form; }, 5000))
            << "Morrant's window is not in front";
        EXPECT_EQ(places.Found(), "");

        Click(no);
        ASSERT_TRUE(asking.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
    }
    {
        SCOPED_TRACE("two Kelvane, the second started while the first installs");
        Process first(Kelvane(), "/autoinstall");
        ASSERT_TRUE(first.Started());
        // Held in the middle of its installation: the install directory is there.
        ASSERT_TRUE(WaitUntil([&] { return DirectoryExists(places.installDir); }, kTimeout));
        {
            const Suspended held(first.ThreadId());
            ASSERT_TRUE(held.Done());
            const WatchedRun second = RunUnattended(Kelvane(), "/autoinstall");
            ASSERT_TRUE(second.ended);
            EXPECT_FALSE(second.windowSeen);
            EXPECT_EQ(second.exitCode, kAnotherRunning);
        }
        DWORD exitCode = 99;
        ASSERT_TRUE(first.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kDone);
        EXPECT_TRUE(places.Installed());
    }
}

// Runs a command line given in wide characters and returns the exit code.
DWORD RunWide(std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 99;
    const ScopedHandle process(info.hProcess);
    const ScopedHandle thread(info.hThread);
    if (WaitForSingleObject(process.Get(), kTimeout) != WAIT_OBJECT_0)
        return 99;
    DWORD code = 99;
    GetExitCodeProcess(process.Get(), &code);
    // A crash is named where it happens; the callers compare the code.
    const std::string crash = CrashOf(code);
    EXPECT_TRUE(crash.empty()) << crash;
    return code;
}

// A log asked for that cannot be created: the run ends with 1622 before it
// changes anything, as the Windows Installer does, in both programs and both
// modes; someone at the screen is told in a box.
TEST(Administrator, ALogThatCannotBeCreatedEndsTheRunWith1622) {
    constexpr DWORD kLogNotCreated = 1622;
    const Places places;
    const std::string logs = MakeTempFolder("logs");
    struct Case {
        const char* what;
        std::string log;
        DWORD error;  // what standard error and the box name
    };
    const Case cases[] = {
        {"a missing folder", "C:\\no such folder\\kelvane.log", ERROR_PATH_NOT_FOUND},
        {"a path that names a folder", logs, ERROR_DIRECTORY},
        {"a path that ends in a separator", logs + "/", ERROR_DIRECTORY},
        {"an empty path", "", ERROR_INVALID_NAME},
    };
    const std::string errors = logs + "\\stderr.txt";
    // Runs `program` unattended with the log of `c`; nothing may change.
    const auto stopped = [&](const Case& c, const std::string& program, const char* unattendedSwitch) {
        SCOPED_TRACE(std::string(c.what) + ", " + program);
        const std::string before = places.Found();
        const WatchedRun run =
            RunUnattended(program, std::string(unattendedSwitch) + " " + Quoted("/log=" + c.log), errors);
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(run.windowSeen);
        EXPECT_EQ(run.exitCode, kLogNotCreated);
        EXPECT_EQ(places.Found(), before);
        const std::string said = ReadFileText(errors);
        EXPECT_NE(said.find("The log \"" + c.log + "\" cannot be created (error " + std::to_string(c.error) + ": "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("the run ends with 1622 and changes nothing."), std::string::npos) << said;
    };
    for (const Case& c : cases)
        stopped(c, Kelvane(), "/autoinstall");
    EXPECT_EQ(NamesIn(logs), std::vector<std::string>{"stderr.txt"});

    // Someone at the screen: a box says so, and no window of the program opens.
    const auto told = [&](const std::string& program) {
        SCOPED_TRACE("interactive, " + program);
        const std::string before = places.Found();
        Process started(program, Quoted("/log=" + cases[0].log));
        const HWND box = WaitForMessageBox(started.Id(), kTimeout);
        ASSERT_NE(box, nullptr);
        const std::string text = MessageBoxText(box);
        const std::string head = "Das Protokoll \"" + cases[0].log + "\" kann nicht angelegt werden (Fehler 3: ";
        const std::string end = ").\r\rEs wurde nichts verändert.";
        EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
        EXPECT_TRUE(text.size() > head.size() + end.size() &&
                    text.compare(text.size() - end.size(), end.size(), end) == 0)
            << text;
        PressMessageBoxOk(box);
        DWORD exitCode = 99;
        ASSERT_TRUE(started.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kLogNotCreated);
        EXPECT_EQ(places.Found(), before);
    };
    told(Kelvane());

    // Morrant the same, the installation kept whole.
    ASSERT_EQ(RunUnattended(Kelvane(), "/autoinstall").exitCode, kDone);
    ASSERT_TRUE(places.Installed());
    stopped(cases[0], places.morrant, "/autouninstall");
    told(places.morrant);
    EXPECT_TRUE(places.Installed());
}

// A log path outside the code page, anywhere on the command line.
TEST(Administrator, ALogPathOutsideTheCodePage) {
    const std::string logs = MakeTempFolder("logs");
    const std::wstring log = ui::Widen(logs) + L"\\Protokoll J\u00fcrgen \u03a9\u03bc\u03ad\u03b3\u03b1.log";
    const std::wstring command = L"\"" + ui::Widen(Kelvane()) + L"\" /autoinstall other \"/log=" + log + L"\" x";
    EXPECT_EQ(RunWide(command), kDone);
    const ScopedHandle file(CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "no log";
    char buffer[65536];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr));
    ExpectEnding(LogLines(std::string(buffer, read)), "done", kDone);
}

// The log usually lies where every user may write (the Windows folder's
// Temp): a standard user who plants a file at its path must neither have the
// elevated run write into the file it leads to nor stop the deployment. The
// file is left alone and the log goes to a fresh file beside it, which
// standard error and the log's first line name. Wine reports every file as
// the prefix's one user's, so a file of another account is not shown here
// (SafeWrite's rules refuse it as they refuse these); a file the run cannot
// open at all (a standard user's, held without sharing) stands in for one
// whose access list shuts the run out. Where the folder itself is refused
// (a link), nothing is written there and the run goes on without a log.
TEST(Administrator, APlantedLogIsLeftAloneAndTheLogGoesBesideIt) {
    const Places places;
    const std::string protectedFolder = MakeTempFolder("protected");
    const std::string system = protectedFolder + "\\system.ini";
    const std::string content = "[the system's own]\r\n";
    ASSERT_TRUE(WriteFile(system, content));
    struct Case {
        const char* what;
        std::function<bool(const std::string& log)> plant;
        const char* reason;  // as standard error gives it
        bool beside;         // a fresh log beside it (else none)
    };
    ScopedHandle holder;
    const Case cases[] = {
        {"a hard link to a file of the system",
         [&](const std::string& log) { return CreateHardLinkA(log.c_str(), system.c_str(), nullptr) != FALSE; },
         "the file has more than one name (a hard link)", true},
        // Wine lists a symbolic link to a file as a plain file: the path the
        // system reaches gives it away, where Windows sees the reparse point.
        {"a symbolic link to a file of the system",
         [&](const std::string& log) { return MakeSymbolicLink(system, log); }, "", true},
        {"a file held open without sharing",
         [&](const std::string& log) {
             holder.Reset(
                 CreateFileA(log.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
             return holder.IsValid();
         },
         "it cannot be opened (error 32: ", true},
        {"a log in a folder that is a link",
         [&](const std::string& log) {
             return MakeSymbolicLink(protectedFolder, log.substr(0, log.find_last_of('\\')));
         },
         "", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logs = MakeTempFolder("logs-" + std::to_string(index++));
        const std::string folder = c.beside ? logs : logs + "\\linked";
        const std::string log = folder + "\\Kelvane.log";
        ASSERT_TRUE(c.plant(log));
        const std::vector<std::string> planted = NamesIn(folder);
        const std::string errors = logs + "-stderr.txt";
        const WatchedRun run = RunUnattended(Kelvane(), "/autoinstall " + Quoted("/log=" + log), errors);
        holder.Reset();
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(run.windowSeen);
        EXPECT_EQ(run.exitCode, kDone);
        EXPECT_TRUE(places.Installed());
        EXPECT_TRUE(FileHolds(system, content));
        EXPECT_EQ(NamesIn(protectedFolder), std::vector<std::string>{"system.ini"});
        const std::string said = ReadFileText(errors);
        EXPECT_NE(said.find("The log \"" + log + "\" is refused, " + c.reason), std::string::npos) << said;
        if (!c.beside) {
            EXPECT_NE(said.find("nothing is written there, the run goes on without a log."), std::string::npos) << said;
            continue;
        }
        // One file more, beside the planted one: "Kelvane-<16 hex digits>.log".
        std::vector<std::string> names = NamesIn(folder);
        ASSERT_EQ(names.size(), planted.size() + 1);
        std::string fresh;
        for (const std::string& name : names) {
            if (std::find(planted.begin(), planted.end(), name) == planted.end())
                fresh = name;
        }
        EXPECT_TRUE(std::regex_match(fresh, std::regex("Kelvane-[0-9a-f]{16}\\.log"))) << fresh;
        const std::string note = "this run's log is \"" + folder + "\\" + fresh + "\" instead.";
        EXPECT_NE(said.find(note), std::string::npos) << said;
        const std::vector<std::string> lines = LogLines(ReadFileText(folder + "\\" + fresh));
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find("The log \"" + log + "\" is refused, " + c.reason), std::string::npos)
            << lines.front();
        EXPECT_NE(lines.front().find(note), std::string::npos) << lines.front();
        ExpectEnding(lines, "done", kDone);
    }
}

// Any user could create the one-run-at-a-time mutex's name first, had it a
// name in the global namespace that anybody may create. Wine has no private
// namespaces, so here the programs use the global name, and an object there
// that none of their runs made (one not owned by the Administrators, one
// that denies them access, one of another kind) hides whether a run of ours
// works: the run ends with 1603 before it changes anything (not 1618, which
// tools retry), and the log says whose the object is. What Wine cannot show:
// that only administrators can create the private namespace that Windows
// gives the mutex, and an object made under another account (every process
// here runs as the prefix's one elevated user, so the holder stands in with
// an object no run of ours would make).
TEST(Administrator, AForeignMarkEndsTheRunBeforeAnythingChanges) {
    const Places places;
    const std::string logs = MakeTempFolder("logs");
    const wchar_t* const name = L"Global\\Kelvane-Morrant-OneAtATime";
    struct Case {
        const char* what;
        const wchar_t* access;  // the holder's security descriptor; null: the default one
        const char* said;       // whose the log says it is
    };
    const Case cases[] = {
        // Wine gives such a mutex no owner that can be read.
        {"a mutex of the global name, with default security, held", nullptr, "held by a mutex of "},
        {"the same, open to nobody", L"D:P", "held by "},
        {"the same, open to everybody, owned by another account", L"O:WDD:(A;;GA;;;WD)",
         "held by a mutex of the account "},
    };
    // Squats the name as `c` says, then runs `program`; the run must stop
    // before anything changes.
    int index = 0;
    const auto refused = [&](const Case& c, const std::string& program, const char* unattendedSwitch) {
        SCOPED_TRACE(c.what);
        ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
        if (c.access != nullptr) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.access, SDDL_REVISION_1,
                                                                             descriptor.Receive(), nullptr));
        }
        SECURITY_ATTRIBUTES security = {sizeof security, descriptor.Get(), FALSE};
        const ScopedHandle held(CreateMutexW(c.access != nullptr ? &security : nullptr, TRUE, name));
        ASSERT_TRUE(held) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(held.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));

        const std::string before = places.Found();
        const std::string log = logs + "\\squatted-" + std::to_string(index++) + ".log";
        const WatchedRun run = RunUnattended(program, std::string(unattendedSwitch) + " " + Quoted("/log=" + log));
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(run.windowSeen);
        EXPECT_EQ(run.exitCode, kFailed);
        EXPECT_EQ(places.Found(), before);
        const std::vector<std::string> lines = LogLines(ReadFileText(log));
        ExpectInOrder(lines, {std::string("one run at a time: the global name is ") + c.said});
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("held by another Kelvane or Morrant"), std::string::npos) << line;
        ExpectEnding(lines, "failed", kFailed);
    };
    for (const Case& c : cases)
        refused(c, Kelvane(), "/autoinstall");
    EXPECT_EQ(places.Found(), "");

    // A removal stops the same way, the installation kept whole.
    ASSERT_EQ(RunUnattended(Kelvane(), "/autoinstall").exitCode, kDone);
    ASSERT_TRUE(places.Installed());
    refused(cases[0], places.morrant, "/autouninstall");
    EXPECT_TRUE(places.Installed());
}

// Kelvane's welcome, started by an administrator: a registered engine in a
// place that is not a folder of this machine by its drive letter is never
// loaded (its entry code would run with the administrator's rights); the
// welcome counts it as absent and the log says why. Under Wine every run has
// administrator rights; what else decides (owner, access list) is shown by
// the probe's own tests.
TEST(Administrator, TheElevatedWelcomeLoadsNoEngineFromAShareOrDevicePath) {
    const std::string folder = engine_setup::InstallLibrary(KELVANE_ENGINE_V500, "engine");
    const std::string logs = MakeTempFolder("logs");
    struct Case {
        std::string dllPath;
        const char* sentence;
    };
    const Case cases[] = {
        {folder + "\\", "Sie besitzen bereits die gleiche, funktionsfähige Version."},
        {"\\\\?\\" + folder + "\\", "Sie besitzen noch keine funktionsfähige Version."},
        {"\\\\localhost\\C$" + folder.substr(2) + "\\", "Sie besitzen noch keine funktionsfähige Version."},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dllPath);
        ASSERT_TRUE(engine_setup::Register(c.dllPath, KELVANE_PAYLOAD_CFG));
        const std::string log = logs + "\\welcome-" + std::to_string(index++) + ".log";
        Process kelvane(Kelvane(), Quoted("/log=" + log));
        const HWND form = WaitForWindow(kelvane.Id(), "TMainForm", "Installation von BDE", kTimeout);
        ASSERT_NE(form, nullptr);
        const HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
        const HWND cancel = WaitForChild(form, "Button", "Abbrechen", kTimeout);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(cancel, nullptr);
        EXPECT_NE(Text(label).find("Information: " + std::string(c.sentence)), std::string::npos) << Text(label);
        Click(cancel);
        DWORD exitCode = 99;
        ASSERT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
        const std::vector<std::string> lines = LogLines(ReadFileText(log));
        const std::string refusal = "engine probe: nothing loaded from \"" + c.dllPath +
                                    "\" in this run with administrator rights: it names no folder by a drive letter";
        const bool refused =
            std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(refusal) == 0; });
        EXPECT_EQ(refused, c.dllPath.rfind("\\\\", 0) == 0);
        ExpectEnding(lines, "cancelled by the user", kCancelled);
    }
}

}  // namespace

// Morrant under Wine, driven through its window: each test lays out what an
// installation leaves behind, runs the real program and inspects the files
// and the registry afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/Scoped.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

const char kCaption[] = "Deinstallation von BDE";
const char kQuestion[] =
    "Möchten Sie Borland Database Engine wirklich vom System entfernen?\r\rSie haben danach nicht mehr die "
    "Möglichkeit, bestimmte Datenbank-\ranwendungen zu nutzen. Die Deinstallation wird daher nicht empfohlen.";
const char kClosing[] =
    "Borland Database Engine wurde erfolgreich von Ihrem System entfernt.\r\rSie können nun keine "
    "BDE-Basierenden Datenbankanwendungen\rmehr nutzen. Sie können jedoch zu einem späteren Zeitpunkt BDE\rwieder "
    "von " KELVANE_WEB_ADDRESS " beziehen.";

// Added below the closing text when a file in use goes at the next start.
const char kRestartFinishes[] = "\rEin Neustart des Rechners schließt die Deinstallation ab.";

const DWORD kTimeout = 10000;
// The exit codes: the user cancelled before anything changed; the removal
// failed; it is done once Windows has restarted.
const DWORD kCancelled = 1602;
const DWORD kFailed = 1603;
const DWORD kRestartRequired = 3010;

std::string UnixToWine(const char* path) {
    return WinePath(path);
}

// What an installation leaves behind.
struct Installation {
    std::string windows = WindowsFolder();
    std::string system = SystemFolder();
    std::string installDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    std::string applet = system + "\\BDEADMIN.cpl";
    std::string configFile = installDir + "IDAPI32.CFG";
    std::string morrant = windows + "\\Morrant.exe";
    std::string batch = windows + "\\delmorrant.bat";
    std::vector<std::string> engineFiles = {"IDAPI32.DLL", "BLW32.DLL", "USA.BTL", "BDEADMIN.EXE"};

    // Lays out files and registry; over an earlier layout it renews both.
    void LayOut() {
        for (const std::string& folder : {ProgramFilesFolder() + "\\Gemeinsame Dateien",
                                          ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared", installDir}) {
            CreateDirectoryA(folder.c_str(), nullptr);
        }
        ASSERT_TRUE(DirectoryExists(installDir));
        for (const std::string& name : engineFiles)
            ASSERT_TRUE(WriteFile(installDir + name, "engine file " + name));
        ASSERT_TRUE(WriteFile(configFile, "configuration"));
        ASSERT_TRUE(WriteFile(applet, "applet"));
        ASSERT_TRUE(CopyFileA(UnixToWine(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
        ASSERT_TRUE(CopyFileA(UnixToWine(KELVANE_DELMORRANT_BAT).c_str(), batch.c_str(), FALSE));

        DeleteTree(kEngineKey);
        const std::string engine = kEngineKey;
        ASSERT_TRUE(SetText(engine, "CONFIGFILE01", configFile));
        ASSERT_TRUE(SetText(engine, "DLLPATH", installDir));
        ASSERT_TRUE(SetText(engine, "SAVECONFIG", "WIN32"));
        ASSERT_TRUE(SetText(engine + "\\Settings\\SYSTEM\\INIT", "SHAREDMEMLOCATION", ""));
        ASSERT_TRUE(SetText(engine + "\\Settings\\SYSTEM\\INIT", "LANGDRIVER", "DBWINWE0"));
        ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\PARADOX\\INIT", "VERSION", "4.0"));
        ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\PARADOX\\INIT", "TYPE", "FILE"));
        ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\PARADOX\\TABLE CREATE", "LEVEL", "4"));
        ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\DBASE\\INIT", "VERSION", "4.0"));
        ASSERT_TRUE(SetText("Software\\Borland\\Delphi", "Kept", "yes"));
        ASSERT_TRUE(SetText(kUninstallKey, "DisplayName", "Borland Database Engine"));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", morrant));
    }

    bool EngineFilesPresent() const {
        for (const std::string& name : engineFiles) {
            if (!FileExists(installDir + name))
                return false;
        }
        return true;
    }
};

// Morrant started, with its window and controls found.
struct MorrantRun {
    explicit MorrantRun(const std::string& exe, const std::string& directory = "") : process(exe, "", directory) {
        if (!process.Started())
            return;
        form = WaitForWindow(process.Id(), "TForm1", kCaption, kTimeout);
        if (form == nullptr)
            return;
        label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
        no = WaitForChild(form, "Button", "Nein", kTimeout);
        yes = WaitForChild(form, "Button", "Ja", kTimeout);
        ok = WaitForChild(form, "Button", "OK", kTimeout);
    }
    // Where the start stopped, if it did.
    testing::AssertionResult Ready() const {
        if (!process.Started())
            return testing::AssertionFailure() << "Morrant did not start";
        if (form == nullptr)
            return testing::AssertionFailure() << "no window \"" << kCaption << "\" within " << kTimeout << " ms";
        if (label == nullptr || no == nullptr || yes == nullptr || ok == nullptr)
            return testing::AssertionFailure() << "the window lacks its label or one of its three buttons";
        return testing::AssertionSuccess();
    }
    bool Ended() { return process.Wait(kTimeout); }

    Process process;
    HWND form = nullptr;
    HWND label = nullptr;
    HWND no = nullptr;
    HWND yes = nullptr;
    HWND ok = nullptr;
};

// A picture of the window once it has painted what it shows now.
void Screenshot(HWND form, const char* name) {
    EXPECT_TRUE(SavePaintedScreenshot(form, UnixToWine(KELVANE_SCREENSHOT_DIR) + "\\" + name));
}

// After Morrant has ended: it started no batch file, its executable stays.
// No waiting needed: Morrant would start the batch file before it ends, and a
// start returns only once the new process exists, so a started interpreter is
// in the process list now; and one that has ended already has deleted the
// executable first (its loop ends only after that).
void ExpectNothingStarted(MorrantRun& run, const Installation& installation) {
    ASSERT_FALSE(run.process.Running());
    EXPECT_TRUE(ProcessesStartedBy(run.process.Id()).empty());
    EXPECT_TRUE(ProcessesNamed("cmd.exe").empty());
    EXPECT_TRUE(FileExists(installation.morrant));
}

// After "OK": both files leave the Windows folder for a folder of the
// clean-up's own, scheduled for the next start with them only where a restart
// is due anyway (3010: an entry waiting for the next start makes other
// installers refuse to run); Morrant's executable goes there once Morrant has
// ended, then the batch file once its interpreter has ended.
void ExpectSelfRemoval(MorrantRun& run, const Installation& installation, DWORD expectedExit = 0) {
    DWORD exitCode = 99;
    ASSERT_TRUE(run.process.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, expectedExit);
    EXPECT_FALSE(FileExists(installation.morrant));
    EXPECT_FALSE(FileExists(installation.batch));
    const std::vector<DirectoryEntry> folders = ListDirectory(installation.windows, "~Morrant-*");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(pending::PlaceOf(installation.windows + "\\" + folders[0].name) >= 0, expectedExit == kRestartRequired);
    const SelfRemoval removal = AwaitSelfRemoval(installation.morrant, installation.batch);
    EXPECT_TRUE(removal.executableGone) << "Morrant.exe still there";
    EXPECT_EQ(removal.interpreters, 1u);  // started exactly once
    EXPECT_TRUE(removal.batchFileGone) << "batch file still there";
    EXPECT_TRUE(removal.cleanUpFolderGone) << "the clean-up's folder is not empty";
}

TEST(Morrant, YesThenOkRemovesTheInstallationAndItself) {
    Installation installation;
    installation.LayOut();
    ASSERT_TRUE(KeyExists(kEngineKey));

    // Started from elsewhere: the batch file is looked for beside the executable.
    MorrantRun run(installation.morrant, MakeTempFolder("elsewhere"));
    ASSERT_TRUE(run.Ready());

    // The window as designed.
    EXPECT_EQ(Text(run.label), kQuestion);
    RECT client;
    GetClientRect(run.form, &client);
    EXPECT_EQ(client.right, 353);
    EXPECT_EQ(client.bottom, 121);
    const LONG_PTR style = GetWindowLongPtrW(run.form, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(IsVisible(run.no) && IsEnabled(run.no));
    EXPECT_TRUE(IsVisible(run.yes) && IsEnabled(run.yes));
    EXPECT_FALSE(IsVisible(run.ok));
    Screenshot(run.form, "morrant-question.bmp");

    ASSERT_TRUE(ClickAndAwait(
        run.yes, "the closing text", [&] { return IsVisible(run.ok); }, kTimeout));
    EXPECT_EQ(Text(run.label), kClosing);
    EXPECT_FALSE(IsVisible(run.no));
    EXPECT_FALSE(IsVisible(run.yes));
    EXPECT_FALSE(IsEnabled(run.yes));
    Screenshot(run.form, "morrant-closing.bmp");

    EXPECT_FALSE(FileExists(installation.applet));
    EXPECT_FALSE(FileExists(installation.configFile));
    EXPECT_FALSE(DirectoryExists(installation.installDir));
    EXPECT_TRUE(DirectoryExists(ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared"));
    EXPECT_FALSE(KeyExists(kEngineKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_TRUE(KeyExists("Software\\Borland"));
    EXPECT_TRUE(KeyExists("Software\\Borland\\Delphi"));
    EXPECT_TRUE(KeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    // Both are still needed until Morrant has ended.
    EXPECT_TRUE(FileExists(installation.morrant));
    EXPECT_TRUE(FileExists(installation.batch));

    PostClick(run.ok);
    ExpectSelfRemoval(run, installation);
}

// A program holds the engine library with the loader's sharing (read and
// delete). Windows refuses to delete a loaded library but renames it (the
// in-process removal tests reproduce that); Wine deletes it once the program
// lets go of it. Either way its name is never scheduled, which would delete a
// new installation's library at the restart: only its folder waits for the
// next start, and Windows removes a folder then only if it is empty.
TEST(Morrant, AnEngineFileInUseGoesAtTheNextStart) {
    Installation installation;
    installation.LayOut();
    pending::Clear();
    const std::string held = installation.installDir + "IDAPI32.DLL";
    {
        ScopedHandle library(CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(library);
        MorrantRun run(installation.morrant);
        ASSERT_TRUE(run.Ready());
        ASSERT_TRUE(ClickAndAwait(
            run.yes, "the closing text", [&] { return IsVisible(run.ok); }, kTimeout));
        EXPECT_EQ(Text(run.label), std::string(kClosing) + kRestartFinishes);
        Screenshot(run.form, "morrant-restart.bmp");
        // The folder goes at the next start; everything else is gone now, the
        // keys too.
        EXPECT_EQ(pending::PlaceOf(held), -1) << "scheduled under the name a new installation uses";
        EXPECT_GE(pending::PlaceOf(installation.installDir.substr(0, installation.installDir.size() - 1)), 0);
        EXPECT_FALSE(FileExists(installation.configFile));
        EXPECT_FALSE(FileExists(installation.installDir + "BLW32.DLL"));
        EXPECT_FALSE(KeyExists(kEngineKey));
        EXPECT_FALSE(KeyExists(kUninstallKey));
        PostClick(run.ok);
        ExpectSelfRemoval(run, installation, kRestartRequired);
    }
    // What Windows would do at its next start.
    EXPECT_FALSE(FileExists(held));
    EXPECT_TRUE(RemoveDirectoryA(installation.installDir.c_str()));
    pending::Clear();
}

TEST(Morrant, ClosingWhileAskingTouchesNothing) {
    Installation installation;
    installation.LayOut();
    const std::pair<const char*, std::function<void(MorrantRun&)>> ways[] = {
        {"Nein", [](MorrantRun& run) { PostClick(run.no); }},
        {"Escape", [](MorrantRun& run) { PressEscape(run.form); }},
        {"close box", [](MorrantRun& run) { PressCloseBox(run.form); }},
    };
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        MorrantRun run(installation.morrant);
        ASSERT_TRUE(run.Ready());
        ASSERT_TRUE(WaitUntil([&] { return Text(run.label) == kQuestion; }, kTimeout));
        close(run);
        DWORD exitCode = 99;
        ASSERT_TRUE(run.process.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kCancelled);
        ExpectNothingStarted(run, installation);
        EXPECT_TRUE(FileExists(installation.applet));
        EXPECT_TRUE(FileExists(installation.configFile));
        EXPECT_TRUE(installation.EngineFilesPresent());
        EXPECT_TRUE(KeyExists(std::string(kEngineKey) + "\\Settings\\DRIVERS\\PARADOX\\INIT"));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        EXPECT_TRUE(FileExists(installation.batch));
    }
}

// After a completed removal Escape and the close box close the window as
// "OK" does: the clean-up starts once and takes Morrant and itself away.
TEST(Morrant, EscapeOrTheCloseBoxAfterTheRemovalStartTheCleanUp) {
    const std::pair<const char*, void (*)(HWND)> ways[] = {{"Escape", PressEscape}, {"close box", PressCloseBox}};
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        Installation installation;
        installation.LayOut();
        MorrantRun run(installation.morrant);
        ASSERT_TRUE(run.Ready());
        ASSERT_TRUE(ClickAndAwait(
            run.yes, "the closing text", [&] { return IsVisible(run.ok); }, kTimeout));
        ASSERT_TRUE(FileExists(installation.batch));
        close(run.form);
        ExpectSelfRemoval(run, installation);
    }
}

TEST(Morrant, ApplicationWindowNamesTheTaskbarEntryAndMinimisesTheForm) {
    MorrantRun run(UnixToWine(KELVANE_MORRANT_EXE));
    ASSERT_TRUE(run.Ready());
    // The taskbar shows the window that owns the form, titled with the application title.
    const HWND application = GetWindow(run.form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    DWORD processId = 0;
    GetWindowThreadProcessId(application, &processId);
    EXPECT_EQ(processId, run.process.Id());
    EXPECT_EQ(Text(application), "Morrant");
    EXPECT_TRUE(IsWindowVisible(application));

    // The form's minimise box takes the whole application to the taskbar, and
    // the taskbar entry brings the form back.
    PostMessageW(run.form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(WaitUntil([&] { return IsIconic(application) && !IsWindowVisible(run.form); }, kTimeout));
    PostMessageW(application, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(application) && IsWindowVisible(run.form); }, kTimeout));

    PostClick(run.no);
    EXPECT_TRUE(run.Ended());
}

// One run of the removal for an unusual registry: `prepare` changes the laid
// out installation, `check` inspects the result once the closing text shows.
struct RegistryCase {
    const char* name;
    std::function<void(Installation&)> prepare;
    std::function<void(const Installation&)> check;
};

TEST(Morrant, UnusualEngineValues) {
    const std::string engine = kEngineKey;
    const std::string literal = "C:\\lit%WINDIR%dir\\";
    const RegistryCase cases[] = {
        {"engine key absent", [](Installation&) { ASSERT_TRUE(DeleteTree(kEngineKey)); },
         [](const Installation& i) {
             EXPECT_TRUE(FileExists(i.configFile));
             EXPECT_TRUE(i.EngineFilesPresent());
         }},
        // Read as the probe reads it: the engine's folder goes, the Windows folder stays.
        {"DLLPath with semicolons",
         [&](Installation& i) {
             ASSERT_TRUE(WriteFile(i.windows + "\\marker.txt", "stays"));
             ASSERT_TRUE(SetText(engine, "DLLPath", i.installDir + ";" + i.windows + "\\"));
         },
         [](const Installation& i) {
             EXPECT_FALSE(FileExists(i.configFile));
             EXPECT_FALSE(DirectoryExists(i.installDir));
             EXPECT_TRUE(FileExists(i.windows + "\\marker.txt"));
         }},
        {"DLLPath expandable, not expanded",
         [&](Installation&) {
             ASSERT_TRUE(SetText(engine, "DLLPath", "%ProgramFiles%\\Gemeinsame Dateien\\Borland Shared\\BDE\\",
                                 REG_EXPAND_SZ));
         },
         [](const Installation& i) { EXPECT_TRUE(i.EngineFilesPresent()); }},
        {"DLLPath expandable, naming a directory literally",
         [&](Installation&) {
             ASSERT_TRUE(CreateDirectoryA(literal.c_str(), nullptr));
             ASSERT_TRUE(WriteFile(literal + "IDAPI32.DLL", "engine"));
             ASSERT_TRUE(SetText(engine, "DLLPath", literal, REG_EXPAND_SZ));
         },
         [&](const Installation& i) {
             EXPECT_FALSE(DirectoryExists(literal));
             EXPECT_TRUE(i.EngineFilesPresent());
         }},
        // Not the engine's own: it may serve others.
        {"configuration file outside the DLL directory stays",
         [&](Installation& i) {
             i.configFile = i.windows + "\\Temp\\IDAPI32.CFG";
             ASSERT_TRUE(WriteFile(i.configFile, "configuration"));
             ASSERT_TRUE(SetText(engine, "CONFIGFILE01", i.configFile));
         },
         [](const Installation& i) {
             EXPECT_TRUE(FileExists(i.configFile));
             EXPECT_FALSE(DirectoryExists(i.installDir));
             DeleteFileA(i.configFile.c_str());
         }},
        {"DLLPath naming the drive root",
         [&](Installation&) {
             ASSERT_TRUE(WriteFile("C:\\marker.txt", "stays"));
             ASSERT_TRUE(SetText(engine, "DLLPath", "C:\\"));
         },
         [](const Installation& i) {
             EXPECT_TRUE(FileExists("C:\\marker.txt"));
             EXPECT_TRUE(i.EngineFilesPresent());
         }},
        {"DLLPath naming the Windows folder",
         [&](Installation& i) {
             ASSERT_TRUE(WriteFile(i.windows + "\\marker.txt", "stays"));
             ASSERT_TRUE(SetText(engine, "DLLPath", i.windows));
         },
         [](const Installation& i) {
             EXPECT_TRUE(FileExists(i.windows + "\\marker.txt"));
             EXPECT_TRUE(FileExists(i.morrant));
         }},
        {"DLLPath naming the other folder of a pair on 64-bit Windows (SysWOW64 or system32, "
         "the other program-files folder)",
         [&](Installation& i) {
             // 32-bit Windows has neither: the system folder and the program-files
             // folder stand in, which are protected there in any case.
             char folder[MAX_PATH] = {};
             if (GetSystemWow64DirectoryA(folder, MAX_PATH) == 0)
                 lstrcpynA(folder, i.system.c_str(), MAX_PATH);
             i.configFile = std::string(folder) + "\\marker.txt";  // kept: read as the file to check
             ASSERT_TRUE(WriteFile(i.configFile, "stays"));
             ASSERT_TRUE(SetText(engine, "CONFIGFILE01", ""));
             ASSERT_TRUE(SetText(engine, "DLLPath", folder));
         },
         [](const Installation& i) { EXPECT_TRUE(FileExists(i.configFile)); }},
        {"DLLPath naming the program-files folder of 64-bit programs",
         [&](Installation& i) {
             char folder[MAX_PATH] = {};
             if (GetEnvironmentVariableA("ProgramW6432", folder, MAX_PATH) == 0)
                 lstrcpynA(folder, ProgramFilesFolder().c_str(), MAX_PATH);
             i.configFile = std::string(folder) + "\\marker.txt";
             ASSERT_TRUE(WriteFile(i.configFile, "stays"));
             ASSERT_TRUE(SetText(engine, "CONFIGFILE01", ""));
             ASSERT_TRUE(SetText(engine, "DLLPath", folder));
         },
         [](const Installation& i) { EXPECT_TRUE(FileExists(i.configFile)); }},
        {"DLLPath naming the program-files folder by its short name",
         [&](Installation&) {
             char shortName[MAX_PATH] = {};
             ASSERT_GT(GetShortPathNameA(ProgramFilesFolder().c_str(), shortName, MAX_PATH), 0u);
             ASSERT_STRCASENE(shortName, ProgramFilesFolder().c_str());
             ASSERT_TRUE(DirectoryExists(shortName));
             ASSERT_TRUE(SetText(engine, "DLLPath", std::string(shortName) + "\\"));
         },
         [](const Installation& i) { EXPECT_TRUE(i.EngineFilesPresent()); }},
    };

    Installation installation;
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Installation each = installation;
        each.LayOut();
        c.prepare(each);
        // Without the batch file nothing is started on closing, and the
        // executable stays for the next case.
        ASSERT_TRUE(DeleteFileA(each.batch.c_str()));

        MorrantRun run(each.morrant);
        ASSERT_TRUE(run.Ready());
        ASSERT_TRUE(ClickAndAwait(
            run.yes, "the closing text", [&] { return IsVisible(run.ok); }, kTimeout));
        EXPECT_EQ(Text(run.label), kClosing);
        EXPECT_FALSE(FileExists(each.applet));
        EXPECT_FALSE(KeyExists(kEngineKey));
        EXPECT_FALSE(KeyExists(kUninstallKey));
        c.check(each);
        PressEscape(run.form);  // Escape presses "OK" now
        ASSERT_TRUE(run.Ended());
        ExpectNothingStarted(run, each);
    }
}

TEST(Morrant, ValueOfAnotherTypeStopsTheRemoval) {
    const DWORD number = 42;
    const struct {
        const char* value;
        DWORD type;
        bool configFileDeleted;
    } cases[] = {
        {"CONFIGFILE01", REG_DWORD, false},
        // Both values are read before anything of the engine goes.
        {"DLLPath", REG_BINARY, false},
    };
    Installation installation;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        installation.LayOut();
        ASSERT_TRUE(DeleteValue(kEngineKey, "DLLPATH"));
        ASSERT_TRUE(SetValue(kEngineKey, c.value, c.type, &number, sizeof number));

        MorrantRun run(installation.morrant);
        ASSERT_TRUE(run.Ready());
        PostClick(run.yes);
        HWND box = WaitForMessageBox(run.process.Id(), kTimeout);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), std::string("Invalid data type for '") + c.value + "'.");
        EXPECT_EQ(Text(box), "Morrant");
        EXPECT_FALSE(FileExists(installation.applet));
        EXPECT_EQ(FileExists(installation.configFile), !c.configFileDeleted);
        EXPECT_TRUE(installation.EngineFilesPresent());
        EXPECT_TRUE(KeyExists(kEngineKey));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        PressMessageBoxOk(box);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kTimeout));

        // Stopped: question text, "Nein" and "Ja" disabled, no "OK"; Escape
        // does nothing, only the close box ends the program.
        EXPECT_EQ(Text(run.label), kQuestion);
        EXPECT_TRUE(IsVisible(run.no) && !IsEnabled(run.no));
        EXPECT_TRUE(IsVisible(run.yes) && !IsEnabled(run.yes));
        EXPECT_FALSE(IsVisible(run.ok));
        PressEscape(run.form);
        EXPECT_FALSE(run.process.Wait(500));
        PressCloseBox(run.form);
        DWORD exitCode = 99;
        ASSERT_TRUE(run.process.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, kFailed);
        ExpectNothingStarted(run, installation);
        EXPECT_TRUE(KeyExists(kEngineKey));
    }
}

TEST(Morrant, VersionResourceAndManifest) {
    const std::string exe = UnixToWine(KELVANE_MORRANT_EXE);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0407);
    EXPECT_EQ(translation[1], 1252);

    const std::pair<const char*, const char*> entries[] = {
        {"CompanyName", KELVANE_MAKER},
        {"FileDescription", "Der Uninstaller zu BDE..."},
        {"FileVersion", "1.1.0.0"},
        {"InternalName", "Morrant"},
        {"LegalCopyright", KELVANE_LEGAL_NOTICE},
        {"LegalTrademarks", "Keine"},
        {"OriginalFilename", "Morrant.exe"},
        {"ProductName", "Borland Database Engine"},
        {"ProductVersion", "5.0.0.0"},
        {"Webseite", KELVANE_WEB_ADDRESS},
    };
    for (const auto& [key, expected] : entries) {
        char* value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040704E4\\") + key;
        ASSERT_TRUE(VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << key;
        EXPECT_STREQ(value, expected) << key;
    }

    ScopedLibrary image(LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(image);
    HRSRC manifest = FindResourceA(image.Get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(image.Get(), manifest))),
                           SizeofResource(image.Get(), manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
}

}  // namespace

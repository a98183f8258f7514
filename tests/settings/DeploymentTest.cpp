// Deployment with engine settings: values the table leaves empty kept,
// "/set=" and "/unset=" given to the delivered Kelvane.exe, and what they
// leave in the registry, the uninstall entry and the configuration file; and
// "/verify", which checks an installation against the program's payload.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/engine_config_file/EngineConfigFile.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;
constexpr DWORD kFailed = 1603;

const std::string kSettings = std::string(kEngineKey) + "\\Settings";
const std::string kInit = kSettings + "\\SYSTEM\\INIT";
const std::string kParadox = kSettings + "\\DRIVERS\\PARADOX\\INIT";
constexpr char kRecord[] = "EngineSettings";
const std::string kNetDir = "\\\\server\\bde\\netdir";

std::string InstallDir() {
    return ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
}

struct KelvaneRun {
    DWORD exitCode = 99;
    bool windowSeen = false;
    std::string log;
};

// `first`, the log's argument, then `rest` (a malformed last argument may
// swallow what follows it).
KelvaneRun Kelvane(const std::string& first, const std::string& rest = "") {
    static int runs = 0;
    const std::string log = MakeTempFolder("log" + std::to_string(++runs)) + "\\kelvane.log";
    const WatchedRun run =
        RunWatched(WinePath(KELVANE_INSTALLER_IMAGE), first + " \"/log=" + log + "\" " + rest, kTimeout);
    EXPECT_TRUE(run.ended) << rest;
    return {run.exitCode, run.windowSeen, ReadFileText(log)};
}

bool Has(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

// Whether a line of `log` holds `first` and after it `second`.
bool HasLine(const std::string& log, const std::string& first, const std::string& second) {
    for (size_t at = log.find(first); at != std::string::npos; at = log.find(first, at + 1)) {
        const size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find(second) != std::string::npos)
            return true;
    }
    return false;
}

// The value's type and raw data, or type REG_NONE when it is absent.
struct Value {
    DWORD type = REG_NONE;
    std::vector<wchar_t> data;
};
Value Read(const std::string& key, const char* name) {
    Value value;
    const ScopedKey opened = OpenMachineKey(key);
    DWORD size = 0;
    if (!opened || RegQueryValueExW(opened.Get(), std::wstring(name, name + strlen(name)).c_str(), nullptr, &value.type,
                                    nullptr, &size) != ERROR_SUCCESS)
        return {};
    value.data.resize(size / sizeof(wchar_t) + 1);
    RegQueryValueExW(opened.Get(), std::wstring(name, name + strlen(name)).c_str(), nullptr, &value.type,
                     reinterpret_cast<BYTE*>(value.data.data()), &size);
    value.data.resize(size / sizeof(wchar_t));
    return value;
}

// The record's lines, ASCII in these tests.
std::vector<std::string> RecordLines() {
    const Value value = Read(kUninstallKey, kRecord);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_MULTI_SZ));
    std::vector<std::string> lines;
    std::string line;
    for (const wchar_t c : value.data) {
        if (c != 0) {
            line += static_cast<char>(c);
        } else if (!line.empty()) {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

Bytes PayloadConfig() {
    return ReadBytes(WinePath(KELVANE_PAYLOAD_CFG));
}

// The payload's configuration file with its NET DIR ("C:\") replaced by `netDir`.
Bytes PayloadConfigWith(const std::string& netDir) {
    Bytes file = PayloadConfig();
    const std::string from = std::string("NET DIR") + '\0' + '\4' + '\0' + "C:\\" + '\0';
    const auto at = std::search(file.begin(), file.end(), from.begin(), from.end());
    EXPECT_NE(at, file.end());
    const auto value = at + static_cast<std::ptrdiff_t>(from.size()) - 4;
    const size_t offset = static_cast<size_t>(value - file.begin());
    file.erase(value, value + 3);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(offset), netDir.begin(), netDir.end());
    return file;
}

std::string InstalledNetDir() {
    const Bytes file = ReadBytes(InstallDir() + "IDAPI32.CFG");
    const engine_config_file::ParseResult parsed = engine_config_file::Parse(file.data(), file.size());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    const engine_config_file::Entry* netDir =
        engine_config_file::Find(parsed.sections, {"DRIVERS", "PARADOX", "INIT", "NET DIR"});
    return netDir != nullptr ? netDir->value : "<none>";
}

TEST(Deployment, ValuesTheTableLeavesEmptyAreKeptByEveryRun) {
    // Wine's own default, where this view lacks it, and an administrator's
    // query mode; one empty, one absent.
    ASSERT_TRUE(SetText(kInit, "SHAREDMEMLOCATION", "9000"));
    ASSERT_TRUE(SetText(kInit, "SQLQRYMODE", "SERVER"));
    ASSERT_TRUE(SetText(kInit, "DATA REPOSITORY", ""));
    DeleteValue(kSettings + "\\DRIVERS\\MSACCESS\\DB OPEN", "USER NAME");
    for (const char* run : {"first installation", "reinstallation"}) {
        SCOPED_TRACE(run);
        const KelvaneRun install = Kelvane("/autoinstall");
        ASSERT_EQ(install.exitCode, 0u) << install.log;
        EXPECT_EQ(TextIn(kInit, "SHAREDMEMLOCATION"), "9000");
        EXPECT_EQ(TextIn(kInit, "SQLQRYMODE"), "SERVER");
        EXPECT_EQ(Read(kInit, "DATA REPOSITORY").type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(Read(kSettings + "\\DRIVERS\\MSACCESS\\DB OPEN", "USER NAME").type, static_cast<DWORD>(REG_SZ));
        EXPECT_TRUE(
            Has(install.log, "keep Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT\\SHAREDMEMLOCATION"))
            << install.log;
        EXPECT_TRUE(Has(install.log, "keep Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT\\SQLQRYMODE"));
        EXPECT_FALSE(Has(install.log, "DATA REPOSITORY: it holds data"));
    }
}

TEST(Deployment, MalformedSettingsEndTheRunBeforeAnythingChanges) {
    const std::string name64(64, 'N');
    const struct {
        std::string argument;  // as typed, quoted where it holds blanks
        std::string shown;     // as the log names it
        const char* why;
    } cases[] = {
        {"\"/set=SYSTEM\\INIT\\LOCAL SHARE\"", "/set=SYSTEM\\INIT\\LOCAL SHARE", "it has no =DATA"},
        {"/set=DRIVERS\\ORACLE\\INIT\\X=1", "/set=DRIVERS\\ORACLE\\INIT\\X=1",
         "is not one of the engine's settings keys"},
        {"/set=SYSTEM\\INIT\\" + name64 + "=1", "/set=SYSTEM\\INIT\\" + name64 + "=1", "longer than 63"},
        {"\"/set=SYSTEM\\INIT\\X=a\tb\"", "/set=SYSTEM\\INIT\\X=a<0x09>b", "control character"},
        {"\"/set=DRIVERS\\PARADOX\\INIT\\NET DIR=\\\\server\\bde\\\"",
         "/set=DRIVERS\\PARADOX\\INIT\\NET DIR=\\\\server\\bde\"", "quotation mark"},
        {"/set=SYSTEM\\..\\SYSTEM\\INIT\\X=1", "/set=SYSTEM\\..\\SYSTEM\\INIT\\X=1", "level . or .."},
        {"/SET=\\SYSTEM\\INIT\\X=1", "/SET=\\SYSTEM\\INIT\\X=1", "absolute"},
        {"/Unset=SYSTEM\\INIT\\X=1", "/Unset=SYSTEM\\INIT\\X=1", "takes no =DATA"},
    };
    const std::string longData = "/set=SYSTEM\\INIT\\X=" + std::string(256, 'd');
    for (const auto& c : cases) {
        // After a good one: nothing of that one is written either.
        const KelvaneRun run = Kelvane("/autoinstall", "/set=SYSTEM\\INIT\\MEMSIZE=32 " + c.argument);
        EXPECT_EQ(run.exitCode, kFailed) << c.argument;
        EXPECT_FALSE(run.windowSeen) << c.argument;
        EXPECT_TRUE(HasLine(run.log, "the argument \"" + c.shown + "\" is refused: ", c.why)) << c.argument << "\n"
                                                                                              << run.log;
        EXPECT_FALSE(Has(run.log, "installation started")) << c.argument;
        EXPECT_FALSE(DirectoryExists(InstallDir())) << c.argument;
        EXPECT_FALSE(KeyExists(kUninstallKey)) << c.argument;
        EXPECT_EQ(Read(kInit, "MEMSIZE").type, static_cast<DWORD>(REG_NONE)) << c.argument;
    }
    const KelvaneRun tooLong = Kelvane("/autoinstall", longData);
    EXPECT_EQ(tooLong.exitCode, kFailed);
    EXPECT_TRUE(Has(tooLong.log, "longer than 255")) << tooLong.log;
    EXPECT_FALSE(KeyExists(kUninstallKey));

    // Someone at the screen is told in a box; closing it ends the run so.
    Process interactive(WinePath(KELVANE_INSTALLER_IMAGE), "\"/set=SYSTEM\\INIT\\LOCAL SHARE\"");
    ASSERT_TRUE(interactive.Started());
    const HWND box = WaitForMessageBox(interactive.Id(), kTimeout);
    ASSERT_NE(box, nullptr) << "no box";
    EXPECT_TRUE(Has(MessageBoxText(box), "is refused: it has no =DATA")) << MessageBoxText(box);
    PressMessageBoxOk(box);
    DWORD exitCode = 99;
    ASSERT_TRUE(interactive.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, kFailed);
    EXPECT_FALSE(DirectoryExists(InstallDir()));
}

TEST(Deployment, SettingsStickUntilUnset) {
    const std::string share = "SYSTEM\\INIT\\LOCAL SHARE=TRUE", netDir = "DRIVERS\\PARADOX\\INIT\\NET DIR=" + kNetDir;
    {
        SCOPED_TRACE("given, the switch in another letter case");
        const KelvaneRun run = Kelvane("/autoinstall", "\"/set=" + share + "\" \"/Set=" + netDir + "\"");
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_TRUE(Has(run.log, "set " + share)) << run.log;
    }
    for (const char* trace : {"after the run that gave them", "a later run without them"}) {
        SCOPED_TRACE(trace);
        EXPECT_EQ(TextIn(kInit, "LOCAL SHARE"), "TRUE");  // the table's is FALSE
        EXPECT_EQ(TextIn(kParadox, "NET DIR"), kNetDir);
        EXPECT_EQ(RecordLines(), (std::vector<std::string>{share, netDir}));
        EXPECT_EQ(InstalledNetDir(), kNetDir);
        // The rest of the file byte for byte.
        EXPECT_EQ(ReadBytes(InstallDir() + "IDAPI32.CFG"), PayloadConfigWith(kNetDir));
        const KelvaneRun again = Kelvane("/autoinstall");
        ASSERT_EQ(again.exitCode, 0u) << again.log;
    }
    {
        SCOPED_TRACE("a value the table has, unset");
        const KelvaneRun run = Kelvane("/autoinstall", "\"/unset=system\\init\\local share\"");
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_EQ(TextIn(kInit, "LOCAL SHARE"), "FALSE");
        EXPECT_EQ(RecordLines(), (std::vector<std::string>{netDir}));
        EXPECT_EQ(InstalledNetDir(), kNetDir);
    }
    {
        SCOPED_TRACE("a value the table does not have, unset");
        const KelvaneRun run = Kelvane("/autoinstall", "\"/unset=DRIVERS\\PARADOX\\INIT\\NET DIR\"");
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_EQ(Read(kParadox, "NET DIR").type, static_cast<DWORD>(REG_NONE));
        EXPECT_EQ(RecordLines(), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(InstallDir() + "IDAPI32.CFG"), PayloadConfig());
    }
}

// ---- Verify ------------------------------------------------------------------

constexpr DWORD kAnotherRunning = 1618;

std::string Applet() {
    return SystemFolder() + "\\BDEADMIN.cpl";
}

// The places an installation or a check could write: every file's name,
// size and last write below them, and the registry below HKLM\Software.
std::string Digest() {
    std::string digest;
    for (const std::string& folder : {WindowsFolder(), ProgramFilesFolder() + "\\Gemeinsame Dateien"}) {
        for (const DirectoryEntry& entry : WalkTree(folder)) {
            // The system's own folders change by themselves; the engine's
            // places there are listed below.
            if (folder == WindowsFolder() && entry.name.find('\\') != std::string::npos &&
                entry.name.rfind("Temp\\", 0) != 0)
                continue;
            digest += entry.name + "|" + std::to_string(entry.size) + "|" + std::to_string(entry.written) + "\n";
        }
    }
    for (const std::string& file : {Applet()}) {
        const std::vector<DirectoryEntry> found = ListDirectory(SystemFolder(), "BDEADMIN.cpl");
        for (const DirectoryEntry& entry : found)
            digest += file + "|" + std::to_string(entry.size) + "|" + std::to_string(entry.written) + "\n";
    }
    registry_snapshot::Snapshot registry;
    registry_snapshot::Collect("Software", registry);
    for (const auto& [name, value] : registry)
        digest += name + "|" + std::to_string(value.type) + "|" + value.data + "\n";
    return digest;
}

// An installation with settings and a kept value, as a site deploys it.
void InstallWithSettings() {
    ASSERT_TRUE(SetText(kInit, "SQLQRYMODE", "SERVER"));
    const KelvaneRun install =
        Kelvane("/autoinstall",
                "\"/set=SYSTEM\\INIT\\LOCAL SHARE=TRUE\" \"/set=DRIVERS\\PARADOX\\INIT\\NET DIR=" + kNetDir + "\"");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
}

TEST(Verify, AnIntactInstallationAnswers0AndTheCheckWritesNothing) {
    // No check has run on this machine before: a write it makes every time
    // would be there before the digest otherwise.
    InstallWithSettings();
    // A kept value may hold anything: the engine's working setting; and the
    // engine's count of the programs that use it, which other installers raise.
    ASSERT_TRUE(SetText(kInit, "SHAREDMEMLOCATION", "5000"));
    ASSERT_TRUE(SetText(kEngineKey, "UseCount", "3"));
    const std::string before = Digest();
    const WatchedRun verify = RunWatched(WinePath(KELVANE_INSTALLER_IMAGE), "/verify", kTimeout);
    ASSERT_TRUE(verify.ended);
    EXPECT_EQ(verify.exitCode, 0u);
    EXPECT_FALSE(verify.windowSeen);
    const std::string after = Digest();
    // The first line that differs, not the whole listing.
    size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at])
        ++at;
    const size_t line = before.rfind('\n', at) == std::string::npos ? 0 : before.rfind('\n', at) + 1;
    EXPECT_TRUE(after == before) << "before: " << before.substr(line, 200) << "\nafter: " << after.substr(line, 200);
    // The settings given once more are what the installation holds; others are not.
    EXPECT_EQ(Kelvane("/verify", "\"/set=system\\init\\local share=TRUE\"").exitCode, 0u);
    const KelvaneRun other = Kelvane("/verify", "\"/set=SYSTEM\\INIT\\LOCAL SHARE=FALSE\"");
    EXPECT_EQ(other.exitCode, kFailed);
    EXPECT_TRUE(Has(other.log, "SYSTEM\\INIT\\LOCAL SHARE differs, it should be FALSE")) << other.log;
    EXPECT_TRUE(Has(other.log, "EngineSettings of the uninstall entry does not hold the settings")) << other.log;
}

TEST(Verify, NoInstallationAnswers1603AndOneWithoutSettings0) {
    const KelvaneRun none = Kelvane("/verify");
    EXPECT_EQ(none.exitCode, kFailed);
    EXPECT_TRUE(Has(none.log, "IDAPI32.DLL\" is missing")) << none.log;
    const KelvaneRun plain = Kelvane("/autoinstall");
    ASSERT_EQ(plain.exitCode, 0u) << plain.log;
    const KelvaneRun verify = Kelvane("/verify");
    EXPECT_EQ(verify.exitCode, 0u) << verify.log;
    EXPECT_FALSE(verify.windowSeen);
    EXPECT_TRUE(Has(verify.log, "Kelvane started, verify")) << verify.log;
    EXPECT_TRUE(Has(verify.log, "verify: the installation is intact")) << verify.log;
}

TEST(Verify, EachDifferenceAnswers1603AndIsNamed) {
    InstallWithSettings();
    const std::string engine = InstallDir() + "IDAPI32.DLL";
    const Bytes original = ReadBytes(engine);
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> named;  // parts of the log's lines
    } cases[] = {
        {"one byte of an engine file",
         [&] {
             Bytes changed = original;
             changed[changed.size() / 2] ^= 1;
             WriteBytes(engine, changed);
         },
         {"IDAPI32.DLL\" differs from the payload's (size or CRC-32)"}},
        {"the applet missing", [] { DeleteFileA(Applet().c_str()); }, {"BDEADMIN.cpl\" is missing"}},
        {"the configuration file's NET DIR",
         [] { WriteBytes(InstallDir() + "IDAPI32.CFG", PayloadConfigWith("\\\\other\\share")); },
         {"IDAPI32.CFG\" differs in content"}},
        {"the configuration file as the payload holds it, without the setting",
         [] { WriteBytes(InstallDir() + "IDAPI32.CFG", PayloadConfig()); },
         {"IDAPI32.CFG\" differs in content"}},
        {"a value of the table and a setting",
         [] {
             SetText(kInit, "VERSION", "3.0");
             SetText(kInit, "LOCAL SHARE", "FALSE");
         },
         {"SYSTEM\\INIT\\VERSION differs, it should be 4.0", "SYSTEM\\INIT\\LOCAL SHARE differs, it should be TRUE"}},
        {"the engine's count of its programs",
         [] { SetText(kEngineKey, "UseCount", "0"); },
         {"Database Engine\\UseCount holds no count of 1 or more"}},
        // The record says what the settings are: one taken out of it leaves
        // the configuration file's NET DIR without its setting.
        {"the record of the settings",
         [] {
             const char record[] = "SYSTEM\\INIT\\LOCAL SHARE=TRUE\0";
             SetValue(kUninstallKey, kRecord, REG_MULTI_SZ, record, sizeof record);
         },
         {"IDAPI32.CFG\" differs in content"}},
        // Without the entry the settings are unknown too: the table's values are expected.
        {"the uninstall entry",
         [] { DeleteTree(kUninstallKey); },
         {"Borland Database Engine\\DisplayName is missing", "Borland Database Engine\\UninstallString is missing",
          "LOCAL SHARE differs, it should be FALSE"}},
        {"a journal of a run that was not settled",
         [] { WriteFile(WindowsFolder() + "\\~Kelvane-journal.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}", "x"); },
         {"~Kelvane-journal.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}\": a journal of a run that was not settled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const KelvaneRun verify = Kelvane("/verify");
        EXPECT_EQ(verify.exitCode, kFailed);
        EXPECT_FALSE(verify.windowSeen);
        for (const std::string& part : c.named)
            EXPECT_TRUE(Has(verify.log, "verify: ") && HasLine(verify.log, "verify: ", part)) << part << "\n"
                                                                                              << verify.log;
        EXPECT_TRUE(Has(verify.log, "differences")) << verify.log;
        // The check undid nothing; a reinstallation mends it.
        DeleteFileA((WindowsFolder() + "\\~Kelvane-journal.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}").c_str());
        ASSERT_EQ(Kelvane("/autoinstall").exitCode, 0u);
        ASSERT_EQ(Kelvane("/verify").exitCode, 0u) << "mended";
    }
}

TEST(Verify, AnotherRunHoldingTheMarkAnswers1618) {
    ASSERT_EQ(Kelvane("/autoinstall").exitCode, 0u);
    Process welcome(WinePath(KELVANE_INSTALLER_IMAGE), "");
    const HWND form = WaitForWindow(welcome.Id(), "TMainForm", "", kTimeout);
    ASSERT_NE(form, nullptr);
    // Minimised: a check brings no window to the front.
    PostMessageW(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(form); }, kTimeout));
    const KelvaneRun verify = Kelvane("/verify");
    EXPECT_EQ(verify.exitCode, kAnotherRunning) << verify.log;
    EXPECT_FALSE(verify.windowSeen);
    Sleep(500);
    EXPECT_FALSE(IsWindowVisible(form)) << "the welcome was brought to the front";
    welcome.Kill();
}

}  // namespace

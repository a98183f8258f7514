// The installation as one transaction, in-process: every act of a fresh
// installation and of an upgrade over an older engine fails in turn (the
// registry's included), and the machine is then as it was before the run;
// every act is the moment a run is killed (this test program run again,
// ending itself at that act), and the next runs roll it back, or, after the
// commit mark, finish it. The moments are hit through the transaction's own
// seam: a table whose act is never reached fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "core/layout/InstallLayout.h"
#include "installer/InstallSequence.h"
#include "installer/SharedFiles.h"
#include "tests/carving/RecordedImage.h"
#include "tests/faults/FaultSupport.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/registry/RegistryLinks.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "transaction/InstallTransaction.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace faults;
using Places = faults::InstallPlaces;
using namespace wine_test;
using wine_test::kEngineKey;
using wine_test::kUninstallKey;

constexpr char kBorlandKey[] = "Software\\Borland";
constexpr char kKillAt[] = "KELVANE_KILL_AT_ACT";
constexpr char kKillAtUndo[] = "KELVANE_KILL_AT_UNDO";
// How a run of this program that ends itself at an act ends.
constexpr DWORD kKilledBeforeMark = 75, kKilledAfterMark = 76;
constexpr DWORD kTimeout = 120000;

InstallOutcome Install() {
    return InstallFrom(wine_test::WinePath(KELVANE_INSTALLER_IMAGE));
}

// ---- The seam ----------------------------------------------------------------

int g_failAt = 0;  // 0: no act fails
bool g_failed = false;
int g_lastBeforeMark = 0;

void FailAtAct(int act, bool afterMark) {
    if (afterMark)
        return;
    g_lastBeforeMark = act;
    if (act == g_failAt) {
        g_failed = true;
        throw std::runtime_error("act " + std::to_string(act) + " fails");
    }
}

void FailBeforeTheInPlaceCheck() {
    throw std::runtime_error("the run fails once every file is placed");
}

// One run in-process that settles what a run before left, installs every
// file and then fails (before its registry acts): all of it is undone.
InstallOutcome InstallFailingOnceAllIsPlaced() {
    SetBeforeInPlaceCheck(FailBeforeTheInPlaceCheck);
    InstallOutcome outcome = Install();
    SetBeforeInPlaceCheck(nullptr);
    return outcome;
}

// One run in-process whose act `failAt` fails (0: none); whether that act was reached.
InstallOutcome InstallFailingAt(int failAt, bool& reached) {
    g_failAt = failAt;
    g_failed = false;
    SetActHook(FailAtAct);
    InstallOutcome outcome = Install();
    SetActHook(nullptr);
    reached = g_failed;
    return outcome;
}

// ---- The machine -------------------------------------------------------------

std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string Journal() {
    return wine_test::WindowsFolder() + "\\" + kJournalName;
}

// What an installation may change, as comparable data: every file below the
// program-files folder's "Gemeinsame Dateien" and every placed file (with
// its backup and temporary names) byte for byte, the names in the Windows
// folder and its Temp (the journal, the working copy), and the registry
// below the Borland key and the uninstall key.
struct Machine {
    std::map<std::string, std::string> entries;  // upper-case path -> content, "<folder>" for a folder

    bool operator==(const Machine& o) const { return entries == o.entries; }
};

void CollectTree(const std::string& folder, Machine& m) {
    for (const std::string& name : wine_test::NamesIn(folder)) {
        const std::string path = folder + "\\" + name;
        if (wine_test::DirectoryExists(path)) {
            m.entries[Upper(path)] = "<folder>";
            CollectTree(path, m);
        } else {
            const Bytes bytes = wine_test::ReadBytes(path);
            m.entries[Upper(path)] = std::string(bytes.begin(), bytes.end());
        }
    }
}

Machine Capture() {
    Machine m;
    const std::string shared = wine_test::ProgramFilesFolder() + "\\Gemeinsame Dateien";
    if (wine_test::DirectoryExists(shared)) {
        m.entries[Upper(shared)] = "<folder>";
        CollectTree(shared, m);
    }
    const Places places;
    for (const std::string& placed : places.placed) {
        for (const std::string& path : {placed, placed + kBackupSuffix, placed + kPlacingSuffix}) {
            if (wine_test::FileExists(path)) {
                const Bytes bytes = wine_test::ReadBytes(path);
                m.entries[Upper(path)] = std::string(bytes.begin(), bytes.end());
            }
        }
    }
    for (const std::string& folder : {places.windows, places.windows + "\\Temp"}) {
        for (const std::string& name : wine_test::NamesIn(folder)) {
            if (Upper(name).find("KELVANE") != std::string::npos)
                m.entries[Upper(folder + "\\" + name)] = "<there>";
        }
    }
    registry_snapshot::Snapshot keys;
    registry_snapshot::Collect(kBorlandKey, keys);
    registry_snapshot::Collect(kUninstallKey, keys);
    for (const auto& [name, value] : keys)
        m.entries["HKLM\\" + Upper(name)] = std::to_string(value.type) + ":" + value.data;
    return m;
}

// The first few entries in which `now` differs from `before`.
std::string Difference(const Machine& before, const Machine& now) {
    std::string text;
    int shown = 0;
    for (const auto& [path, content] : before.entries) {
        const auto found = now.entries.find(path);
        if (found == now.entries.end())
            text += "  gone: " + path + "\n";
        else if (found->second != content)
            text += "  changed: " + path + " (" + std::to_string(content.size()) + " bytes before, " +
                    std::to_string(found->second.size()) + " now)\n";
        else
            continue;
        if (++shown == 8)
            return text;
    }
    for (const auto& [path, content] : now.entries) {
        if (before.entries.count(path) == 0) {
            text += "  added: " + path + "\n";
            if (++shown == 8)
                return text;
        }
    }
    return text;
}

// Where an installation puts the payload file `name`.
std::string PathOf(const Places& places, const std::string& name) {
    const char* const placedNames[] = {"BDEADMIN.CPL", "MORRANT.EXE", "DELMORRANT.BAT"};
    for (size_t i = 0; i < 3; ++i) {
        if (Upper(name) == placedNames[i])
            return places.placed[i];
    }
    return places.installDir + name;
}

// No engine at all: a machine it was never installed on.
void Clear() {
    const Places places;
    RemoveTree(wine_test::ProgramFilesFolder() + "\\Gemeinsame Dateien");
    for (const std::string& placed : places.placed) {
        for (const std::string& path : {placed, placed + kBackupSuffix, placed + kPlacingSuffix})
            RemoveTree(path);
    }
    RemoveTree(Journal());
    RemoveTree(places.temporaryCopy);
    wine_test::DeleteTree(kBorlandKey);
    wine_test::DeleteTree(kUninstallKey);
    // A key the first run made and the next one finds: every run starts alike.
    wine_test::DeleteTree(kSharedDllsKey);
}

// An older engine: every payload file where an installation puts it, with
// other bytes, a file of the user's own beside it, and registry values an
// administrator changed, a value of his own among them.
void LayOutOlderEngine() {
    Clear();
    const Places places;
    const std::string programFiles = wine_test::ProgramFilesFolder();
    for (const std::string& folder : {programFiles + "\\Gemeinsame Dateien",
                                      programFiles + "\\Gemeinsame Dateien\\Borland Shared", places.installDir})
        CreateDirectoryA(folder.c_str(), nullptr);
    for (const auto& [name, data] : InstallerImage::Get().files)
        ASSERT_TRUE(wine_test::WriteFile(PathOf(places, name), "older " + name));
    ASSERT_TRUE(wine_test::WriteFile(places.installDir + "MY-ALIASES.TXT", "the user's own file"));
    ASSERT_TRUE(wine_test::SetText(kEngineKey, "DLLPATH", places.installDir, REG_SZ));
    ASSERT_TRUE(wine_test::SetText(kEngineKey, "CONFIGFILE01", "\\\\server\\bde\\IDAPI32.CFG", REG_SZ));
    ASSERT_TRUE(wine_test::SetText(kEngineKey, "ADMINISTRATORS OWN", "kept", REG_EXPAND_SZ));
    ASSERT_TRUE(wine_test::SetText(kUninstallKey, "UninstallString", places.placed[1], REG_SZ));
}

struct Scenario {
    const char* what;
    void (*prepare)();
};
const Scenario kFresh{"a fresh installation", Clear};
const Scenario kUpgrade{"an upgrade over an older engine", LayOutOlderEngine};

// Every payload file in place with the payload's bytes, the engine
// registered, and nothing of the swap, the carving or the journal left.
void ExpectNewInstallation(const std::string& when) {
    const Places places;
    for (const auto& [name, data] : InstallerImage::Get().files) {
        const std::string path = PathOf(places, name);
        EXPECT_TRUE(wine_test::ReadBytes(path) == data) << when << ": " << path << " is not the new file";
    }
    EXPECT_EQ(Upper(wine_test::TextIn(kEngineKey, "DLLPATH")), Upper(places.installDir)) << when;
    EXPECT_TRUE(wine_test::KeyExists(kUninstallKey)) << when;
    EXPECT_FALSE(wine_test::FileExists(Journal())) << when;
    EXPECT_FALSE(wine_test::DirectoryExists(places.installDir + kStagingFolderName)) << when;
    EXPECT_FALSE(wine_test::DirectoryExists(places.installDir + kBackupFolderName)) << when;
    for (const std::string& placed : places.placed) {
        EXPECT_FALSE(wine_test::FileExists(placed + kBackupSuffix)) << when << ": " << placed;
        EXPECT_FALSE(wine_test::FileExists(placed + kPlacingSuffix)) << when << ": " << placed;
    }
    EXPECT_FALSE(wine_test::FileExists(places.temporaryCopy)) << when;
    for (const char* carved : {kCarvedArchiveName, kCarvedLibraryName})
        EXPECT_FALSE(wine_test::FileExists(places.installDir + carved)) << when << ": " << carved;
}

// The number of acts before the commit mark (the mark's own included).
int ActsBeforeTheMark(const Scenario& scenario) {
    scenario.prepare();
    bool reached = false;
    const InstallOutcome outcome = InstallFailingAt(0, reached);
    EXPECT_FALSE(outcome.failure.has_value());
    return g_lastBeforeMark;
}

// ---- Every act fails -----------------------------------------------------------

// The log of the in-process runs, opened once for this program.
std::string g_log;
void OpenTheLog() {
    if (!g_log.empty())
        return;
    g_log = wine_test::MakeTempFolder("log") + "\\kelvane.log";
    ASSERT_TRUE(run_log::Open(std::wstring(g_log.begin(), g_log.end())));
}

void EveryActFails(const Scenario& scenario) {
    ASSERT_NO_FATAL_FAILURE(OpenTheLog());
    int act = 1;
    for (;; ++act) {
        SCOPED_TRACE(std::string(scenario.what) + ", act " + std::to_string(act) + " fails");
        ASSERT_NO_FATAL_FAILURE(scenario.prepare());
        const Machine before = Capture();
        bool reached = false;
        const InstallOutcome outcome = InstallFailingAt(act, reached);
        if (!reached) {
            // Past the last act before the mark: the run succeeds.
            ASSERT_FALSE(outcome.failure.has_value()) << outcome.failure->message;
            ExpectNewInstallation("after the run");
            break;
        }
        ASSERT_TRUE(outcome.failure.has_value()) << "the run went on after its act failed";
        const Machine after = Capture();
        ASSERT_TRUE(after == before) << "the machine is not as it was:\n" << Difference(before, after);
    }
    // A registry key, a value per table row, a file placed: far more acts than that.
    EXPECT_GT(act, 40) << "too few acts were recorded";
    std::printf("[ note     ] %s: %d acts failed in turn\n", scenario.what, act - 1);
}

TEST(InstallTransaction, EveryActOfAFreshInstallationFailsAndLeavesNothing) {
    EveryActFails(kFresh);
}

TEST(InstallTransaction, EveryActOfAnUpgradeFailsAndLeavesTheOlderEngine) {
    EveryActFails(kUpgrade);
}

// ---- Every act is the moment of a kill ------------------------------------------

// This test program again, ending itself at act `act` of an installation
// (or at record `undo` of the undo a run before left); its exit code.
DWORD RunKilledAt(int act, int undo = 0) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    SetEnvironmentVariableA(kKillAt, std::to_string(act).c_str());
    SetEnvironmentVariableA(kKillAtUndo, std::to_string(undo).c_str());
    wine_test::Process child(
        self, "--gtest_filter=InstallTransaction.DISABLED_KilledAtAnAct --gtest_also_run_disabled_tests");
    SetEnvironmentVariableA(kKillAt, nullptr);
    SetEnvironmentVariableA(kKillAtUndo, nullptr);
    EXPECT_TRUE(child.Started());
    DWORD exitCode = 99;
    EXPECT_TRUE(child.Wait(kTimeout, &exitCode)) << "the killed run did not end";
    return exitCode;
}

int EnvironmentNumber(const char* name) {
    char value[16] = {};
    return GetEnvironmentVariableA(name, value, sizeof value) > 0 ? std::atoi(value) : 0;
}

// Run by RunKilledAt only.
TEST(InstallTransaction, DISABLED_KilledAtAnAct) {
    SetActHook([](int act, bool afterMark) {
        if (act == EnvironmentNumber(kKillAt))
            TerminateProcess(GetCurrentProcess(), afterMark ? kKilledAfterMark : kKilledBeforeMark);
    });
    SetUndoHook([](int record) {
        if (record == EnvironmentNumber(kKillAtUndo))
            TerminateProcess(GetCurrentProcess(), kKilledBeforeMark);
    });
    const InstallOutcome outcome = Install();
    EXPECT_FALSE(outcome.failure.has_value());
}

void EveryActIsKilled(const Scenario& scenario) {
    int act = 1;
    bool markPassed = false;
    for (;; ++act) {
        SCOPED_TRACE(std::string(scenario.what) + ", killed at act " + std::to_string(act));
        ASSERT_NO_FATAL_FAILURE(scenario.prepare());
        const Machine before = Capture();
        const DWORD killed = RunKilledAt(act);
        if (killed == 0) {
            // Past the last act: the run ended as it should.
            ExpectNewInstallation("after the run");
            break;
        }
        ASSERT_TRUE(killed == kKilledBeforeMark || killed == kKilledAfterMark)
            << "the run was not killed at its act, it ended with " << killed;
        const bool afterMark = killed == kKilledAfterMark;
        ASSERT_FALSE(markPassed && !afterMark) << "an act before the mark came after it";
        markPassed = afterMark;
        ASSERT_TRUE(wine_test::FileExists(Journal())) << "the killed run left no journal";
        // The next run fails: what the killed one did is settled all the same.
        bool reached = false;
        const InstallOutcome failing = InstallFailingOnceAllIsPlaced();
        ASSERT_TRUE(failing.failure.has_value());
        EXPECT_EQ(failing.failure->step, "swap") << failing.failure->message;
        if (afterMark) {
            ExpectNewInstallation("after the failing run");
        } else {
            const Machine after = Capture();
            ASSERT_TRUE(after == before) << "after the failing run, the machine is not as before the killed one:\n"
                                         << Difference(before, after);
        }
        const InstallOutcome good = InstallFailingAt(0, reached);
        ASSERT_FALSE(good.failure.has_value()) << good.failure->message;
        ExpectNewInstallation("after the good run");
        if (testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(markPassed) << "no kill came after the commit mark";
    EXPECT_GT(act, 40) << "too few acts were recorded";
    std::printf("[ note     ] %s: killed at each of %d acts\n", scenario.what, act - 1);
}

TEST(InstallTransaction, AFreshInstallationKilledAtEveryAct) {
    EveryActIsKilled(kFresh);
}

TEST(InstallTransaction, AnUpgradeKilledAtEveryAct) {
    EveryActIsKilled(kUpgrade);
}

// ---- The undo itself cut short ---------------------------------------------------

// An upgrade killed at its commit mark, every earlier file in its backup and
// every value written; the rollback of the next run cannot put the earlier
// engine library back (a program holds its backup), or is killed half-way.
// Either leaves the journal, and the run after that goes on with the rollback.
TEST(InstallTransaction, ARollbackCutShortIsFinishedByTheNextRun) {
    const int mark = ActsBeforeTheMark(kUpgrade);
    const Places places;
    const std::string heldBackup = places.installDir + kBackupFolderName + "\\IDAPI32.DLL";
    struct Case {
        const char* what;
        bool held;
        int killAtUndo;
    };
    const Case cases[] = {
        {"the engine library's backup held", true, 0},
        {"killed at the first undone act", false, 1},
        {"killed half-way through the rollback", false, 40},
    };
    ASSERT_NO_FATAL_FAILURE(OpenTheLog());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(LayOutOlderEngine());
        const Machine before = Capture();
        ASSERT_EQ(RunKilledAt(mark), kKilledBeforeMark);
        ASSERT_TRUE(wine_test::FileExists(heldBackup));
        bool reached = false;
        if (c.held) {
            ScopedHandle holder(CreateFileA(heldBackup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder.IsValid());
            const InstallOutcome stopped = InstallFailingAt(0, reached);
            ASSERT_TRUE(stopped.failure.has_value());
            EXPECT_EQ(stopped.failure->step, "cut-short run");
            EXPECT_NE(stopped.failure->message.find(heldBackup), std::string::npos) << stopped.failure->message;
            EXPECT_FALSE(reached) << "the run went on after its rollback stopped";
        } else {
            ASSERT_EQ(RunKilledAt(0, c.killAtUndo), kKilledBeforeMark) << "the rollback was not killed";
        }
        ASSERT_TRUE(wine_test::FileExists(Journal())) << "the journal went before the rollback ended";
        // The rollback goes on, then this run fails: the older engine, whole.
        const InstallOutcome failing = InstallFailingOnceAllIsPlaced();
        ASSERT_TRUE(failing.failure.has_value());
        EXPECT_EQ(failing.failure->step, "swap") << failing.failure->message;
        const Machine after = Capture();
        ASSERT_TRUE(after == before) << "the machine is not as before:\n" << Difference(before, after);
        const InstallOutcome good = InstallFailingAt(0, reached);
        ASSERT_FALSE(good.failure.has_value()) << good.failure->message;
        ExpectNewInstallation("after the good run");
    }
}

// ---- Across volumes ---------------------------------------------------------------

// The engine folder, and with it the staging folder, on a volume of its own
// (a tmpfs mounted at a folder of the prefix's drive C: is another volume to
// Wine, as a second disk is to Windows), the Windows and system folders on
// another: each placed file is copied beside its target, flushed, and only
// then renamed onto it. Every act of an upgrade fails in turn as above.
TEST(InstallTransaction, AcrossVolumesEveryActOfAnUpgradeFailsAndLeavesTheOlderEngine) {
    std::string why;
    const std::string small = SmallDisk(why);
    if (small.empty())
        GTEST_SKIP() << "no small file system for the case: " << why;
    const std::string programFiles = small + "\\Programme";
    CreateDirectoryA(programFiles.c_str(), nullptr);
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        for (const char* value : {"ProgramFilesDir", "ProgramFilesDir (x86)"})
            ASSERT_TRUE(SetText("Software\\Microsoft\\Windows\\CurrentVersion", value, programFiles, REG_SZ, view));
    }
    ASSERT_EQ(Upper(ProgramFilesFolder()), Upper(programFiles));
    EveryActFails(kUpgrade);
    const std::string log = ReadFileText(g_log);
    EXPECT_NE(log.find("Morrant.exe\" to \"" + Places().placed[1] + kPlacingSuffix + "\" and flush it: ok"),
              std::string::npos)
        << "the uninstaller was not copied across the volumes";
}

// ---- Morrant -----------------------------------------------------------------------

// An upgrade killed before its commit mark, then removed: Morrant rolls the
// journal back first and removes the engine it finds, journal and backups
// included.
TEST(InstallTransaction, MorrantRollsBackAnUpgradeCutShortBeforeItRemoves) {
    const int mark = ActsBeforeTheMark(kUpgrade);
    ASSERT_NO_FATAL_FAILURE(LayOutOlderEngine());
    ASSERT_EQ(RunKilledAt(mark), kKilledBeforeMark);
    ASSERT_TRUE(FileExists(Journal()));
    const std::string folder = MakeTempFolder("morrant");
    const std::string morrant = folder + "\\Morrant.exe";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
    const UnattendedRemoval removal = RemoveUnattended(morrant, folder, kTimeout);
    ASSERT_TRUE(removal.ended);
    EXPECT_EQ(removal.exitCode, 0u) << removal.log;
    EXPECT_NE(removal.log.find("did not reach its commit mark"), std::string::npos) << removal.log;
    EXPECT_FALSE(FileExists(Journal()));
    const Places places;
    EXPECT_FALSE(DirectoryExists(places.installDir)) << removal.log;
    for (const std::string& placed : places.placed) {
        EXPECT_FALSE(FileExists(placed + kBackupSuffix)) << placed;
        EXPECT_FALSE(FileExists(placed + kPlacingSuffix)) << placed;
    }
    EXPECT_FALSE(KeyExists(kEngineKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// The rollback over an uninstaller that runs: Windows refuses to delete a
// running program's file and lets it be renamed (Wine deletes it), which the
// file operations are told to reproduce for the new Morrant.exe. The
// rollback renames it aside, schedules that name for the next start, and
// puts the earlier uninstaller back: the older engine, whole.
TEST(InstallTransaction, ARollbackOverTheRunningUninstallerPutsItAside) {
    const int mark = ActsBeforeTheMark(kUpgrade);
    ASSERT_NO_FATAL_FAILURE(LayOutOlderEngine());
    const Machine before = Capture();
    ASSERT_EQ(RunKilledAt(mark), kKilledBeforeMark);
    const Places places;
    pending::Clear();
    RefuseDeletionForTest(std::wstring(places.placed[1].begin(), places.placed[1].end()), ERROR_ACCESS_DENIED);
    const InstallOutcome failing = InstallFailingOnceAllIsPlaced();
    ClearRefusalsForTest();
    ASSERT_TRUE(failing.failure.has_value());
    EXPECT_EQ(failing.failure->step, "swap") << failing.failure->message;
    const Machine after = Capture();
    EXPECT_TRUE(after == before) << "the machine is not as before:\n" << Difference(before, after);
    const std::vector<DirectoryEntry> aside = ListDirectory(places.windows, "old*.tmp");
    ASSERT_FALSE(aside.empty()) << "the running uninstaller was not put aside";
    for (const DirectoryEntry& entry : aside) {
        EXPECT_GE(pending::PlaceOf(places.windows + "\\" + entry.name), 0) << entry.name << " is not scheduled";
        DeleteFileA((places.windows + "\\" + entry.name).c_str());
    }
    EXPECT_EQ(pending::PlaceOf(places.placed[1]), -1) << "the uninstaller itself would go at the next start";
    pending::Clear();
}

// A journal that names another place than the installation's: Morrant
// removes nothing, ends 1603 and says why; the journal stays.
TEST(InstallTransaction, MorrantActsOnNoJournalNamingOtherPlaces) {
    ASSERT_NO_FATAL_FAILURE(LayOutOlderEngine());
    const std::string victim = WindowsFolder() + "\\victim.ini";
    ASSERT_TRUE(wine_test::WriteFile(victim, "somebody's"));
    journal::Record r;
    r.act = journal::Act::Carved;
    r.path = victim;
    ASSERT_TRUE(wine_test::WriteFile(Journal(), std::string(journal::kJournalHeader) + journal::Encode(r)));
    const Machine before = Capture();
    const std::string folder = MakeTempFolder("morrant-untrusted");
    const std::string morrant = folder + "\\Morrant.exe";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
    const UnattendedRemoval removal = RemoveUnattended(morrant, folder, kTimeout);
    ASSERT_TRUE(removal.ended);
    EXPECT_EQ(removal.exitCode, 1603u) << removal.log;
    EXPECT_NE(removal.log.find("is not trusted"), std::string::npos) << removal.log;
    EXPECT_NE(removal.log.find(victim), std::string::npos) << removal.log;
    EXPECT_EQ(ReadFileText(victim), "somebody's");
    const Machine after = Capture();
    EXPECT_TRUE(after == before) << "the removal went on:\n" << Difference(before, after);
    DeleteFileA(Journal().c_str());
    DeleteFileA(victim.c_str());
}

// ---- The registry --------------------------------------------------------------

// A registry link planted below the engine key on a machine without the
// engine: the run fails at it, and leaves no value and no key of its own;
// the link and what it leads to stay as they were.
TEST(InstallTransaction, ARegistryLinkBelowTheEngineKeyLeavesNoValueAndNoKey) {
    Clear();
    const std::string link = std::string(kEngineKey) + "\\Settings";
    ASSERT_TRUE(MakeVictim());
    ASSERT_TRUE(wine_test::SetText(kEngineKey, "ADMINISTRATORS OWN", "kept", REG_SZ));
    ASSERT_TRUE(MakeRegistryLink(link, kVictimNativeName));
    const Machine before = Capture();
    bool reached = false;
    const InstallOutcome outcome = InstallFailingAt(0, reached);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->step, "registry");
    EXPECT_TRUE(IsRegistryLink(link));
    EXPECT_TRUE(VictimIntact());
    EXPECT_EQ(wine_test::TextIn(kEngineKey, "DLLPATH"), "<none>") << "a value of the run stays";
    EXPECT_FALSE(wine_test::KeyExists(kUninstallKey));
    const Machine after = Capture();
    EXPECT_TRUE(after == before) << Difference(before, after);
    EXPECT_TRUE(RemoveRegistryLink(link));
}

// ---- A journal not to be trusted -------------------------------------------------

TEST(InstallTransaction, AJournalNamingOtherPlacesIsNotActedOn) {
    Clear();
    const std::string victim = wine_test::WindowsFolder() + "\\victim.ini";
    ASSERT_TRUE(wine_test::WriteFile(victim, "somebody's"));
    journal::Record r;
    r.act = journal::Act::Carved;
    r.path = victim;
    const std::string bytes = std::string(journal::kJournalHeader) + journal::Encode(r);
    ASSERT_TRUE(wine_test::WriteFile(Journal(), bytes));
    bool reached = false;
    const InstallOutcome outcome = InstallFailingAt(0, reached);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->step, "cut-short run");
    EXPECT_NE(outcome.failure->message.find("not trusted"), std::string::npos) << outcome.failure->message;
    EXPECT_NE(outcome.failure->message.find(victim), std::string::npos) << outcome.failure->message;
    EXPECT_EQ(wine_test::ReadFileText(victim), "somebody's");
    EXPECT_TRUE(wine_test::FileExists(Journal())) << "an untrusted journal is kept for the administrator";
    EXPECT_FALSE(wine_test::DirectoryExists(Places().installDir)) << "the run went on";
    DeleteFileA(Journal().c_str());
    DeleteFileA(victim.c_str());
}

}  // namespace

// The shared-file counts and the engine's UseCount as the delivered
// Kelvane.exe and the Morrant.exe it carries keep them, run unattended as
// deployment tools run them: a first installation, a reinstall, a removal, a
// failed installation, and a removal of an installation that added none.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "payload/PayloadEntries.h"
#include "tests/registry/RegistryLinks.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;
constexpr char kCounts[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr char kCountsAdded[] = "SharedDllCountsAdded";
// What Count answers for a value that is not there.
constexpr long long kNone = -1;

const std::string kInstallDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
const std::string kApplet = SystemFolder() + "\\BDEADMIN.cpl";
const std::string kEngineLibrary = kInstallDir + "IDAPI32.DLL";
const std::string kMorrant = WindowsFolder() + "\\Morrant.exe";
const std::string kBatch = WindowsFolder() + "\\delmorrant.bat";

// Every file the installation counts, by its full path as the programs see it:
// the engine's files and the applet, not the uninstaller and its batch file.
std::vector<std::string> CountedFiles() {
    std::vector<std::string> files;
    for (const PayloadEntry& e : kPayloadEntries) {
        if (e.source == PayloadSource::Uninstaller || e.source == PayloadSource::BatchFile)
            continue;
        files.push_back(e.name == "BDEADMIN.CPL" ? kApplet : kInstallDir + std::string(e.name));
    }
    return files;
}

// The REG_DWORD `name` of `key`, or kNone; a value of another type fails the test.
long long Number(const std::string& key, const std::string& name) {
    const ScopedKey opened = OpenMachineKey(key);
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (!opened || RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                    &size) != ERROR_SUCCESS)
        return kNone;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << key << "|" << name;
    return value;
}

long long Count(const std::string& path) {
    return Number(kCounts, path);
}

bool SetCount(const std::string& path, DWORD count) {
    return SetValue(kCounts, path.c_str(), REG_DWORD, &count, sizeof count);
}

// Every counted file's count, and the uninstaller's and batch file's.
std::map<std::string, long long> Counts() {
    std::map<std::string, long long> counts;
    for (const std::string& file : CountedFiles())
        counts[file] = Count(file);
    for (const std::string& own : {kMorrant, kBatch})
        counts[own] = Count(own);
    return counts;
}

// Where `counts` differs from `expected`, one line per file.
std::vector<std::string> Differences(const std::map<std::string, long long>& counts,
                                     const std::map<std::string, long long>& expected) {
    std::vector<std::string> lines;
    for (const auto& [file, count] : counts) {
        const auto wanted = expected.find(file);
        if (wanted == expected.end() || wanted->second != count)
            lines.push_back(file + ": " + std::to_string(count) + ", expected " +
                            (wanted == expected.end() ? "nothing" : std::to_string(wanted->second)));
    }
    return lines;
}

// Kelvane or Morrant unattended, with a log; the log's text.
struct Ran {  // how a run ended
    DWORD exitCode = 99;
    std::string log;
};
Ran RunUnattended(const std::string& program, const char* mode, const std::string& logName) {
    const std::string log = WindowsFolder() + "\\Temp\\" + logName;
    DeleteFileA(log.c_str());
    const WatchedRun run = RunWatched(program, std::string(mode) + " \"/log=" + log + "\"", kTimeout);
    EXPECT_TRUE(run.ended) << program;
    EXPECT_FALSE(run.windowSeen) << program;
    return {run.exitCode, ReadFileText(log)};
}

Ran Install(const std::string& logName) {
    return RunUnattended(WinePath(KELVANE_INSTALLER_IMAGE), "/autoinstall", logName);
}

// The removal as a deployment tool runs it, and the clean-up batch file's end.
Ran Remove(const std::string& logName) {
    const Ran run = RunUnattended(kMorrant, "/autouninstall", logName);
    AwaitSelfRemoval(kMorrant, kBatch);
    return run;
}

TEST(SharedFileCounts, FirstInstallationCountsReinstallAddsNothingRemovalTakesItsOwnOff) {
    // Before: the applet there without a count (a file of unknown origin),
    // the engine library counted by two other programs, and the engine's
    // UseCount raised by another installer of the engine.
    ASSERT_TRUE(WriteFile(kApplet, "an applet someone else placed"));
    ASSERT_TRUE(SetCount(kEngineLibrary, 2));
    ASSERT_TRUE(SetText(kEngineKey, "UseCount", "2"));

    Ran run = Install("first.log");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    std::map<std::string, long long> expected;
    for (const std::string& file : CountedFiles())
        expected[file] = 1;
    expected[kApplet] = 2;
    expected[kEngineLibrary] = 3;
    expected[kMorrant] = kNone;
    expected[kBatch] = kNone;
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});
    EXPECT_EQ(Number(kUninstallKey, kCountsAdded), 1);
    EXPECT_EQ(TextIn(kEngineKey, "UseCount"), "3");
    for (const std::string& line : {"count of \"" + kApplet + "\": 2, the file was there without a count",
                                    "count of \"" + kEngineLibrary + "\": 3, was 2"})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;

    // Another program raises the library's count meanwhile; a reinstall, and
    // an upgrade alike, adds nothing and keeps what the others added.
    ASSERT_TRUE(SetCount(kEngineLibrary, 4));
    expected[kEngineLibrary] = 4;
    run = Install("again.log");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});
    EXPECT_EQ(TextIn(kEngineKey, "UseCount"), "3");

    // The removal takes its own 1 off each, deletes what reaches 0, and names
    // what others still count on; the engine goes all the same.
    run = Remove("removal.log");
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    for (const std::string& file : CountedFiles())
        expected[file] = kNone;
    expected[kApplet] = 1;
    expected[kEngineLibrary] = 3;
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});
    EXPECT_FALSE(FileExists(kEngineLibrary));
    EXPECT_FALSE(FileExists(kApplet));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    for (const std::string& file : {kApplet, kEngineLibrary})
        EXPECT_NE(run.log.find("count of \"" + file + "\": 1 taken off, " + std::to_string(expected[file]) +
                               " left: other programs still count on it"),
                  std::string::npos)
            << file << "\n"
            << run.log;
}

// An installation made before the counts were kept has no record of them:
// its removal takes nothing off, whoever else counts on the files.
TEST(SharedFileCounts, RemovalOfAnInstallationWithoutCountsLeavesOthersCountsAlone) {
    const Ran run = Install("install.log");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    ASSERT_TRUE(DeleteValue(kUninstallKey, kCountsAdded));
    std::map<std::string, long long> expected = Counts();
    for (auto& [file, count] : expected) {
        if (count != kNone) {
            ASSERT_TRUE(SetCount(file, 5));
            count = 5;
        }
    }
    const Ran removal = Remove("removal.log");
    EXPECT_EQ(removal.exitCode, 0u) << removal.log;
    EXPECT_FALSE(FileExists(kEngineLibrary));
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});
    EXPECT_NE(removal.log.find("shared-file counts: the installation added none, none taken off"), std::string::npos)
        << removal.log;
}

// A removal that keeps the engine's files keeps their counts; one whose
// files went but whose keys stay takes the counts off, and when it is run
// again it takes nothing off twice.
TEST(SharedFileCounts, ARemovalRunAgainTakesEachCountOffOnce) {
    const Ran run = Install("install.log");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    ASSERT_TRUE(SetCount(kEngineLibrary, 3));
    std::map<std::string, long long> expected = Counts();

    // A file that stays for good: nothing of the counts changes.
    ASSERT_TRUE(SetFileAttributesA(kEngineLibrary.c_str(), FILE_ATTRIBUTE_READONLY));
    Ran removal = RunUnattended(kMorrant, "/autouninstall", "kept.log");
    EXPECT_EQ(removal.exitCode, 1603u) << removal.log;
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});

    // The files go, a key that cannot be deleted keeps the entry.
    ASSERT_TRUE(SetFileAttributesA(kEngineLibrary.c_str(), FILE_ATTRIBUTE_NORMAL));
    const std::string locked = std::string(kEngineKey) + "\\Settings\\Gesperrt";
    ASSERT_TRUE(LockAgainstDeletion(locked, true));
    removal = RunUnattended(kMorrant, "/autouninstall", "locked.log");
    EXPECT_EQ(removal.exitCode, 1603u) << removal.log;
    ASSERT_TRUE(KeyExists(kUninstallKey));
    for (auto& [file, count] : expected)
        count = count > 1 ? count - 1 : kNone;
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});

    ASSERT_TRUE(LockAgainstDeletion(locked, false));
    removal = Remove("again.log");
    EXPECT_EQ(removal.exitCode, 0u) << removal.log;
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_EQ(Differences(Counts(), expected), std::vector<std::string>{});
}

// A failed installation leaves every count, and UseCount, as they were. Here
// the run fails at the swap, before anything of the registry is written; a
// failure while the registry is written is for the installation's
// transaction to undo.
TEST(SharedFileCounts, AFailedInstallationLeavesEveryCountAsItWas) {
    ASSERT_TRUE(WriteFile(kApplet, "an applet someone else placed"));
    ASSERT_TRUE(SetCount(kEngineLibrary, 2));
    ASSERT_TRUE(SetText(kEngineKey, "UseCount", "2"));
    // A folder where the uninstaller belongs: its placement fails.
    ASSERT_TRUE(CreateDirectoryA(kMorrant.c_str(), nullptr));
    const std::map<std::string, long long> before = Counts();

    const Ran run = Install("failed.log");
    EXPECT_EQ(run.exitCode, 1603u) << run.log;
    EXPECT_EQ(Differences(Counts(), before), std::vector<std::string>{});
    EXPECT_EQ(Number(kUninstallKey, kCountsAdded), kNone);
    EXPECT_EQ(TextIn(kEngineKey, "UseCount"), "2");
}

// The counts' key is never entered through a registry link: the installation
// fails rather than write its counts into the key the link names, and the
// removal takes nothing off there.
TEST(SharedFileCounts, ARegistryLinkAtTheCountsKeyIsNotFollowed) {
    ASSERT_TRUE(CreateSubkey(kVictimKey, kVictimView));
    DeleteTree(kCounts);  // a fresh prefix has none
    ASSERT_TRUE(MakeRegistryLink(kCounts, kVictimNativeName));

    const Ran run = Install("linked.log");
    EXPECT_EQ(run.exitCode, 1603u) << run.log;
    EXPECT_NE(run.log.find("SharedDLLs"), std::string::npos) << run.log;
    const ScopedKey victim = OpenMachineKey(kVictimKey, KEY_READ, kVictimView);
    ASSERT_TRUE(victim);
    DWORD values = 99;
    ASSERT_EQ(RegQueryInfoKeyA(victim.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
}

}  // namespace

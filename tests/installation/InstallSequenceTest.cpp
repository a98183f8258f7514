// Kelvane.exe as delivered (the assembled image), run in a fresh prefix: the
// whole installation as a user or a deployment script sees it, installations
// over earlier ones, failures, and the round trip through Morrant.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "core/image/ImageLayout.h"
#include "core/image/PayloadRecord.h"
#include "core/zip/FileSource.h"
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipReader.h"
#include "installer/EngineConfiguration.h"
#include "installer/InstallSequence.h"
#include "tests/carving/RecordedImage.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace wine_test;
using namespace registry_snapshot;

constexpr DWORD kTimeout = 60000;

// Where a fresh prefix puts things; written out so that the folders the
// installer resolves are checked too. On 64-bit Windows a 32-bit program is
// told the 32-bit program-files folder, and the 64-bit twin asks for it; a
// 32-bit program's system32 lies in SysWOW64, the twin's is the real one.
const bool kOn64BitWindows = On64BitWindows();
constexpr char kWindows[] = "C:\\windows";
constexpr char kSystem[] = "C:\\windows\\system32";
const std::string kProgramFiles = kOn64BitWindows ? "C:\\Program Files (x86)" : "C:\\Program Files";
const std::string kInstallDir = kProgramFiles + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
const std::string kLevels[] = {kProgramFiles + "\\Gemeinsame Dateien",
                               kProgramFiles + "\\Gemeinsame Dateien\\Borland Shared",
                               kProgramFiles + "\\Gemeinsame Dateien\\Borland Shared\\BDE"};
const std::string kApplet = std::string(kSystem) + "\\BDEADMIN.cpl";
const std::string kMorrant = "C:\\windows\\Morrant.exe";
const std::string kBatch = "C:\\windows\\delmorrant.bat";
const std::string kTemporaryCopy = "C:\\windows\\Temp\\~Kelvane.tmp";

const std::string kSuccessHead =
    "Installation erfolgreich!\r"
    "\r"
    "Borland Database Engine wurde erfolgreich installiert.\r"
    "\r"
    "Sie können nun Datenbankanwendungen mit Borland Database\r"
    "Engine nutzen.\r"
    "\r";
const std::string kSuccess = kSuccessHead + "Eine Deinstallation ist jederzeit möglich, wird jedoch nicht empfohlen.";
// When a file in use was replaced, the restart sentence closes the text instead.
const std::string kSuccessAfterRestart = kSuccessHead + "Ein Neustart des Rechners schließt die Installation ab.";
const std::string kFailure =
    "Fehler bei der Installation!\r"
    "\r"
    "Borland Database Engine konnte leider nicht auf Ihrem System\r"
    "installiert werden.\r"
    "\r"
    "Versuchen Sie gegebenenfalls den Treiber neu\r"
    "von " KELVANE_WEB_ADDRESS
    " zu beziehen oder setzen Sie sich mit\r"
    "dem Entwickler in Verbindung (" KELVANE_CONTACT_EMAIL ").";

// ---- Files -----------------------------------------------------------------

// The name as the file system stores it (letter case included), or empty.
std::string StoredName(const std::string& path) {
    WIN32_FIND_DATAA data;
    ScopedFind find(FindFirstFileA(path.c_str(), &data));
    return find ? data.cFileName : "";
}

// Names of everything in a directory, as stored.
std::set<std::string> Listing(const std::string& directory) {
    const std::vector<std::string> names = NamesIn(directory);
    return {names.begin(), names.end()};
}

// ---- Registry --------------------------------------------------------------

std::vector<zip::ZipEntry> PayloadEntries();

// Puts the two keys back as the snapshot holds them.
void RestoreOurKeys(const Snapshot& snapshot) {
    DeleteTree(kEngineKey);
    DeleteTree(kUninstallKey);
    for (const auto& [name, value] : snapshot) {
        const size_t bar = name.find('|');
        ScopedKey key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.substr(0, bar).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kProgramsView,
                        nullptr, key.Receive(), nullptr);
        if (bar + 1 < name.size())
            RegSetValueExA(key.Get(), name.substr(bar + 1).c_str(), 0, value.type,
                           reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
    }
}

// The day as the list of installed software takes it, yyyymmdd, local time.
std::string Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[40];
    std::snprintf(text, sizeof text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    return text;
}

// What an installation of the delivered image on this machine writes into the
// table's values. The day is the one the run started on, or the next when it
// ran past midnight.
InstallFacts ExpectedFacts(const std::string& dayBefore) {
    std::uint64_t bytes = 0;
    for (const zip::ZipEntry& entry : PayloadEntries())
        bytes += entry.size;
    const std::string written = TextIn(kUninstallKey, "InstallDate");
    return {kInstallDir, kWindows, written == dayBefore ? dayBefore : Today(),
            static_cast<std::uint32_t>((bytes + 1023) / 1024)};
}

// ---- The payload -------------------------------------------------------------

std::string InstallerImage() {
    return WinePath(KELVANE_INSTALLER_IMAGE);
}

std::vector<zip::ZipEntry> PayloadEntries() {
    std::unique_ptr<zip::FileSource> source = zip::FileSource::Open(WinePath(KELVANE_PAYLOAD_ARCHIVE).c_str());
    zip::ZipArchive archive;
    if (source == nullptr || archive.Open(*source) != zip::ZipError::None)
        ADD_FAILURE() << "payload archive unreadable: " << KELVANE_PAYLOAD_ARCHIVE;
    return archive.Entries();
}

// The three entries that the installation moves out of the install directory.
bool IsMovedOut(const std::string& name) {
    return lstrcmpiA(name.c_str(), "BDEADMIN.CPL") == 0 || lstrcmpiA(name.c_str(), "Morrant.exe") == 0 ||
           lstrcmpiA(name.c_str(), "DelMorrant.bat") == 0;
}

const zip::ZipEntry* EntryNamed(const std::vector<zip::ZipEntry>& entries, const char* name) {
    for (const zip::ZipEntry& entry : entries) {
        if (lstrcmpiA(entry.name.c_str(), name) == 0)
            return &entry;
    }
    return nullptr;
}

// The file holds exactly the entry's data.
void ExpectExtracted(const std::string& path, const zip::ZipEntry& entry) {
    const std::string content = ReadFileText(path);
    EXPECT_EQ(content.size(), entry.size) << path;
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())), entry.crc)
        << path;
}

// The install directory holds exactly the engine files of the archive (but
// those named in `missing`), each with the archive's data.
void ExpectEngineFiles(const std::vector<zip::ZipEntry>& entries, const std::set<std::string>& missing = {}) {
    std::set<std::string> expected;
    for (const zip::ZipEntry& entry : entries) {
        if (!IsMovedOut(entry.name) && missing.count(entry.name) == 0) {
            expected.insert(entry.name);
            ExpectExtracted(kInstallDir + entry.name, entry);
        }
    }
    EXPECT_EQ(Listing(kInstallDir), expected);
}

// The applet, Morrant and the batch file at their destinations, named exactly so.
void ExpectPlacedFiles(const std::vector<zip::ZipEntry>& entries) {
    EXPECT_EQ(StoredName(kApplet), "BDEADMIN.cpl");
    EXPECT_EQ(StoredName(kMorrant), "Morrant.exe");
    EXPECT_EQ(StoredName(kBatch), "delmorrant.bat");
    ExpectExtracted(kApplet, *EntryNamed(entries, "BDEADMIN.CPL"));
    EXPECT_TRUE(FileHolds(kMorrant, ReadFileText(WinePath(KELVANE_MORRANT_EXE))));
    EXPECT_TRUE(FileHolds(kBatch, ReadFileText(WinePath(KELVANE_DELMORRANT_BAT))));
}

void ExpectNothingPlaced() {
    EXPECT_FALSE(FileExists(kApplet));
    EXPECT_FALSE(FileExists(kMorrant));
    EXPECT_FALSE(FileExists(kBatch));
}

// A copy of the installer image, changed by `change`, in a folder of its own.
std::string ImageCopy(const std::string& name, const std::function<void(std::string&)>& change) {
    std::string image = ReadFileText(InstallerImage());
    EXPECT_GT(image.size(), PayloadOffset);
    change(image);
    const std::string path = MakeTempFolder("images") + "\\" + name;
    EXPECT_TRUE(WriteFile(path, image)) << path;
    return path;
}

// ---- Running Kelvane -----------------------------------------------------------

struct Outcome {
    bool ended = false;
    DWORD exitCode = 99;
    std::string welcome;             // interactive: the label on the welcome screen
    std::string text;                // interactive: the label at the end
    bool onlyOk = false;             // interactive: only "OK" shown at the end
    std::vector<std::string> boxes;  // the message boxes' texts, each dismissed with "OK"
    bool windowSeen = false;         // unattended: a window at any moment
};

// Starts the installation on the welcome screen with Enter, dismisses and
// records every message box, and ends the program with "OK" on the last screen.
Outcome RunInteractive(const std::string& image, const char* screenshot = nullptr, const std::string& arguments = "") {
    Outcome outcome;
    Process kelvane(image, arguments);
    HWND form = WaitForWindow(kelvane.Id(), "TMainForm", "Installation von BDE", kTimeout);
    if (form == nullptr) {
        ADD_FAILURE() << "no welcome window";
        return outcome;
    }
    HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
    HWND cancel = WaitForChild(form, "Button", "Abbrechen", kTimeout);
    HWND next = WaitForChild(form, "Button", "Weiter >>", kTimeout);
    HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
    if (label == nullptr || cancel == nullptr || next == nullptr || ok == nullptr ||
        !WaitUntil([&] { return FocusOf(form) == next; }, kTimeout)) {
        ADD_FAILURE() << "welcome screen incomplete";
        return outcome;
    }
    outcome.welcome = Text(label);
    PressEnter(form);
    const bool finished = WaitUntil(
        [&] {
            if (HWND box = WaitForMessageBox(kelvane.Id(), 0)) {
                outcome.boxes.push_back(MessageBoxText(box));
                PressMessageBoxOk(box);
                WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kTimeout);
            }
            return IsVisible(ok);
        },
        kTimeout);
    if (!finished) {
        ADD_FAILURE() << "the installation did not finish";
        return outcome;
    }
    outcome.text = Text(label);
    outcome.onlyOk = IsVisible(ok) && !IsVisible(cancel) && !IsVisible(next);
    if (screenshot != nullptr) {
        EXPECT_TRUE(SavePaintedScreenshot(form, WinePath(KELVANE_SCREENSHOT_DIR) + "\\" + screenshot));
    }
    Click(ok);
    outcome.ended = kelvane.Wait(kTimeout, &outcome.exitCode);
    return outcome;
}

// With `errorFile`, the program's standard error goes there.
Outcome RunUnattended(const std::string& image, const std::string& errorFile = "") {
    const WatchedRun run = RunWatched(image, "/autoinstall", kTimeout, "", errorFile);
    Outcome outcome;
    outcome.ended = run.ended;
    outcome.exitCode = run.exitCode;
    outcome.windowSeen = run.windowSeen;
    return outcome;
}

void ExpectSucceeded(const Outcome& outcome, bool interactive) {
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_TRUE(outcome.boxes.empty()) << outcome.boxes.front();
    EXPECT_FALSE(outcome.windowSeen);
    if (interactive) {
        EXPECT_EQ(outcome.text, kSuccess);
        EXPECT_TRUE(outcome.onlyOk);
    }
}

// ---- Tests -------------------------------------------------------------------

TEST(Installation, FirstInstallationInteractiveAndUnattended) {
    const std::vector<zip::ZipEntry> entries = PayloadEntries();
    ASSERT_EQ(entries.size(), 28u);
    ASSERT_EQ(ProgramFilesFolder(), kProgramFiles);
    ASSERT_EQ(Listing(kProgramFiles).count("Gemeinsame Dateien"), 0u);
    const Snapshot before = OurKeys();
    // Wine's own default for the engine, which the installation keeps. A
    // 64-bit prefix holds it in the 64-bit view only, where the programs do
    // not look.
    const auto wineDefault = before.find(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT|SHAREDMEMLOCATION");
    if (wineDefault != before.end()) {
        EXPECT_EQ(wineDefault->second, SzValue("9000"));
    }

    const std::string dayBefore = Today();
    // Phase times change nothing but what goes to standard error.
    enum class Mode { Interactive, Unattended, UnattendedWithPhaseTimes };
    const std::string report = MakeTempFolder("phases") + "\\phases.txt";
    for (const Mode mode : {Mode::Interactive, Mode::Unattended, Mode::UnattendedWithPhaseTimes}) {
        const bool interactive = mode == Mode::Interactive;
        const bool phaseTimes = mode == Mode::UnattendedWithPhaseTimes;
        SCOPED_TRACE(interactive ? "interactive" : phaseTimes ? "unattended, phase times" : "unattended");
        SetEnvironmentVariableA("KELVANE_PHASE_TIMES", phaseTimes ? "1" : nullptr);
        const Outcome outcome = interactive ? RunInteractive(InstallerImage(), "install-success.bmp")
                                            : RunUnattended(InstallerImage(), report);
        SetEnvironmentVariableA("KELVANE_PHASE_TIMES", nullptr);
        ExpectSucceeded(outcome, interactive);
        if (!interactive) {
            const std::string phases = ReadFileText(report);
            if (!phaseTimes) {
                EXPECT_EQ(phases, "");
            } else {
                for (const char* phase :
                     {"start-up", "window layer", "image copy", "carving", "library load", "extract IDAPI32.CFG",
                      "extract Morrant.exe", "clean-up", "room", "swap", "registry", "commit", "probe", "(sum)"})
                    EXPECT_NE(phases.find(std::string("phase ") + phase + " "), std::string::npos) << phase << "\n"
                                                                                                   << phases;
            }
        }

        for (const std::string& level : kLevels)
            EXPECT_TRUE(DirectoryExists(level)) << level;
        ExpectEngineFiles(entries);
        ExpectPlacedFiles(entries);
        EXPECT_FALSE(FileExists(kTemporaryCopy));
        EXPECT_FALSE(FileExists(std::string(kInstallDir) + "files.zip"));
        EXPECT_FALSE(FileExists(std::string(kInstallDir) + "unzdll.dll"));

        const Snapshot written = OurKeys();
        const InstallFacts facts = ExpectedFacts(dayBefore);
        // The same, checked against the listing written out by hand: every value
        // there as listed, and no value written that it does not list.
        size_t valueRows = 0;
        Snapshot golden = GoldenListing(WinePath(KELVANE_REGISTRY_GOLDEN), facts, valueRows);
        EXPECT_EQ(valueRows, 82u);
        // Beside the table's values, the entry's record that the shared-file counts were added.
        golden[std::string(kUninstallKey) + "|SharedDllCountsAdded"] = DwordValue(1);
        EXPECT_EQ(written, WithListingWritten(before, golden));
        for (const auto& [name, value] : golden) {
            // A kept value is what was there: compared above.
            if (value.kept && before.count(name) != 0)
                continue;
            const auto found = written.find(name);
            EXPECT_TRUE(found != written.end() && found->second == value) << name;
        }
        for (const auto& [name, value] : written) {
            if (value.type != 0) {
                EXPECT_EQ(golden.count(name), 1u) << "not in the golden listing: " << name;
            }
        }
        // The values that others read back, spelled out.
        EXPECT_EQ(written.at(std::string(kEngineKey) + "|DLLPATH"), SzValue(kInstallDir));
        EXPECT_EQ(written.at(std::string(kEngineKey) + "|CONFIGFILE01"),
                  SzValue(std::string(kInstallDir) + "IDAPI32.CFG"));
        EXPECT_EQ(written.at(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT|SHAREDMEMLOCATION"),
                  SzValue(wineDefault != before.end() ? "9000" : ""));
        // The uninstall entry as the list of installed software and deployment
        // tools read it, each value with its type.
        const std::pair<const char*, Stored> entry[] = {
            {"DisplayName", SzValue("Borland Database Engine")},
            {"DisplayVersion", SzValue("5.0")},
            {"UninstallString", SzValue(kMorrant)},
            {"Publisher", SzValue(KELVANE_MAKER)},
            {"DisplayIcon", SzValue(kMorrant + ",0")},
            {"InstallLocation", SzValue(kInstallDir)},
            {"EstimatedSize", DwordValue(facts.installedKiB)},
            {"InstallDate", SzValue(facts.date)},
            {"URLInfoAbout", SzValue(KELVANE_WEB_ADDRESS)},
            {"NoModify", DwordValue(1)},
            {"NoRepair", DwordValue(1)},
            {"QuietUninstallString", SzValue("\"" + kMorrant + "\" /autouninstall")},
        };
        for (const auto& [name, value] : entry) {
            const auto found = written.find(std::string(kUninstallKey) + "|" + name);
            EXPECT_TRUE(found != written.end() && found->second == value) << name;
        }

        // The next mode starts from a machine without the installation.
        RemoveTree(kLevels[0]);
        for (const std::string& file : {kApplet, kMorrant, kBatch})
            DeleteFileA(file.c_str());
        RestoreOurKeys(before);
    }
}

// The shipped programs are 32-bit. On 64-bit Windows they are told the 32-bit
// program-files folder, their system32 is SysWOW64 on disk, and their view of
// HKLM\Software is Software\Wow6432Node, where the engine probe finds the
// installation again; nothing lands in the 64-bit places. Elsewhere there is
// one system folder and one view.
// The install sequence in-process, as the main form drives it, on the archive
// component it is handed: freed once the payload is extracted, left in place
// by a run that fails before the extraction.
TEST(Installation, SequenceRunsInProcessOnTheComponentItIsHanded) {
    struct RecordingHost : ZipMasterHost {
        std::vector<std::string> boxes;
        void ShowMessage(const std::string& text) override { boxes.push_back(text); }
        void PumpMessages() override {}
        void SetBusyCursor(bool) override {}
    };
    struct Case {
        const char* situation;
        ImageToCarve image;
        bool failed;
        bool componentFreed;
        std::vector<std::string> boxes;
        std::set<std::string> leftInInstallDir;  // what a failed run leaves in the install directory
        // The failure carried up: the step, the kind of error, the system's code.
        const char* step = "";
        FailureKind kind = FailureKind::Error;
        DWORD code = 0;
    };
    const std::vector<zip::ZipEntry> entries = PayloadEntries();
    const std::string notAZip = ImageCopy("not-a-zip.exe", [](std::string& image) {
        image.resize(PayloadOffset);
        image += std::string(4000, 'x');
    });
    const ImageToCarve delivered = RecordedImage(InstallerImage());
    // The failures first: each leaves the machine without an installation.
    // Another archive than the recorded one is never opened: no box.
    const Case cases[] = {
        {"no image to carve",
         {L"C:\\nowhere\\Kelvane.exe", delivered.record},
         true,
         false,
         {},
         {},
         "carving",
         FailureKind::File,
         ERROR_PATH_NOT_FOUND},
        {"another archive in the image",
         RecordedImage(notAZip),
         true,
         false,
         {},
         {},
         "carving",
         FailureKind::File,
         ERROR_HANDLE_EOF},
        {"the delivered image", delivered, false, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        RecordingHost host;
        auto component = std::make_unique<TZipMaster>(host);
        component->SetExtrOptions({ExtrOverWrite});
        const InstallOutcome outcome = RunInstallSteps(component, c.image);
        EXPECT_FALSE(outcome.restartRequired);
        const std::optional<InstallFailure>& failure = outcome.failure;
        ASSERT_EQ(failure.has_value(), c.failed);
        if (failure) {
            EXPECT_EQ(failure->step, c.step);
            EXPECT_EQ(failure->kind, c.kind);
            EXPECT_EQ(failure->code, c.code) << failure->message;
            EXPECT_FALSE(failure->message.empty());
        }
        EXPECT_EQ(component == nullptr, c.componentFreed);
        EXPECT_EQ(host.boxes, c.boxes);
        // The working copy of a failed carving is the carving's to delete.
        if (!c.failed) {
            EXPECT_FALSE(FileExists(kTemporaryCopy));
        }
        if (c.failed) {
            EXPECT_EQ(Listing(kInstallDir), c.leftInInstallDir);
            ExpectNothingPlaced();
            for (const std::string& name : c.leftInInstallDir)
                DeleteFileA((kInstallDir + name).c_str());
            DeleteFileA(kTemporaryCopy.c_str());
        } else {
            ExpectEngineFiles(entries);
            ExpectPlacedFiles(entries);
            EXPECT_EQ(TextIn(kUninstallKey, "UninstallString"), kMorrant);
        }
    }
}

// On 64-bit Windows the shipped 32-bit programs land in the registry's 32-bit
// view (Software\Wow6432Node, the uninstall entry too) and below "Program Files
// (x86)", which deployment tools and the detection of an installed engine
// look at; the 64-bit twin lands there as well, and nothing of it in the 64-bit
// view or in the 64-bit program-files folder.
TEST(Installation, LandsInThePlacesOfItsKindOfWindows) {
    ExpectSucceeded(RunUnattended(InstallerImage()), false);
    const std::string wow64 = "Software\\Wow6432Node\\";
    const std::string engine64 = std::string(kEngineKey), uninstall64 = std::string(kUninstallKey);
    const std::string engine32 = wow64 + std::string(kEngineKey).substr(9);
    const std::string uninstall32 = wow64 + std::string(kUninstallKey).substr(9);
    char wow64System[MAX_PATH] = {};
    const UINT wow64Length = GetSystemWow64DirectoryA(wow64System, MAX_PATH);
    if (kOn64BitWindows) {
        // Read through the 64-bit view, in which the 32-bit one lies below
        // Wow6432Node.
        EXPECT_EQ(TextIn(engine32, "DLLPATH", KEY_WOW64_64KEY), kInstallDir);
        EXPECT_EQ(TextIn(uninstall32, "UninstallString", KEY_WOW64_64KEY), kMorrant);
        EXPECT_EQ(TextIn(engine64, "DLLPATH", KEY_WOW64_64KEY), kNoText);
        EXPECT_FALSE(KeyExists(uninstall64, KEY_WOW64_64KEY));
        EXPECT_STRCASEEQ(kProgramFiles.c_str(), "C:\\Program Files (x86)");
        char programFiles64[MAX_PATH] = {};
        ASSERT_GT(GetEnvironmentVariableA("ProgramW6432", programFiles64, MAX_PATH), 0u);
        EXPECT_STRCASENE(programFiles64, kProgramFiles.c_str());
        EXPECT_FALSE(DirectoryExists(std::string(programFiles64) + "\\Gemeinsame Dateien"));
        EXPECT_TRUE(DirectoryExists(kInstallDir));
        ASSERT_GT(wow64Length, 0u);
        UnredirectedFileSystem unredirected;
        if (sizeof(void*) == 4) {
            EXPECT_TRUE(FileExists(std::string(wow64System) + "\\BDEADMIN.cpl"));
            EXPECT_FALSE(FileExists(kApplet)) << "the 64-bit system folder";
        } else {
            // The one place where the twin differs: it is told the real
            // system32, where a 64-bit applet belongs; the shipped 32-bit
            // program's applet lands in SysWOW64.
            EXPECT_TRUE(FileExists(kApplet));
            EXPECT_FALSE(FileExists(std::string(wow64System) + "\\BDEADMIN.cpl"));
        }
    } else {
        EXPECT_EQ(TextIn(engine64, "DLLPATH"), kInstallDir);
        EXPECT_EQ(TextIn(engine32, "DLLPATH"), kNoText);
        EXPECT_EQ(TextIn(uninstall32, "UninstallString"), kNoText);
        EXPECT_TRUE(FileExists(kApplet));
        // 32-bit Windows has no folder for 32-bit programs apart.
        EXPECT_EQ(wow64Length, 0u);
    }

    const Outcome again = RunInteractive(InstallerImage());
    EXPECT_NE(again.welcome.find("Information: Sie besitzen bereits die gleiche, funktionsfähige Version."),
              std::string::npos)
        << again.welcome;
    ExpectSucceeded(again, true);
}

TEST(Installation, OverAnEarlierOneReplacesWithoutAQuestion) {
    const std::vector<zip::ZipEntry> entries = PayloadEntries();
    ASSERT_EQ(entries.size(), 28u);
    ExpectSucceeded(RunUnattended(InstallerImage()), false);
    const Snapshot once = OurKeys();

    // What users and other programs changed since, and what an interrupted
    // earlier run left behind.
    const std::string engine = kEngineKey;
    ASSERT_TRUE(SetText(engine, "Kept", "unlisted value"));
    ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\ORACLE\\INIT", "TYPE", "SERVER"));
    ASSERT_TRUE(SetText(engine + "\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES", "999"));
    ASSERT_TRUE(SetText(kUninstallKey, "Comments", "unlisted value"));
    ASSERT_TRUE(WriteFile(std::string(kInstallDir) + "USA.BTL", "changed engine file"));
    ASSERT_TRUE(WriteFile(kMorrant, "older uninstaller"));
    ASSERT_TRUE(WriteFile(kBatch, "older batch file"));
    // Hidden: on Windows, creating a file anew over a hidden one fails, so there
    // the carving succeeds only when they were deleted before it (Wine replaces
    // them either way).
    for (const char* stale : {"files.zip", "unzdll.dll"}) {
        const std::string path = std::string(kInstallDir) + stale;
        ASSERT_TRUE(WriteFile(path, "stale"));
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
    ASSERT_TRUE(WriteFile(kTemporaryCopy, "stale copy"));
    // A read-only applet of an earlier installation (copied from a CD, say).
    ASSERT_TRUE(WriteFile(kApplet, "older applet"));
    ASSERT_TRUE(SetFileAttributesA(kApplet.c_str(), FILE_ATTRIBUTE_READONLY));

    ExpectSucceeded(RunInteractive(InstallerImage()), true);

    Snapshot expected = once;
    expected[engine + "|Kept"] = SzValue("unlisted value");
    expected[engine + "\\Settings\\DRIVERS\\ORACLE|"] = {0, ""};
    expected[engine + "\\Settings\\DRIVERS\\ORACLE\\INIT|"] = {0, ""};
    expected[engine + "\\Settings\\DRIVERS\\ORACLE\\INIT|TYPE"] = SzValue("SERVER");
    expected[std::string(kUninstallKey) + "|Comments"] = SzValue("unlisted value");
    EXPECT_EQ(OurKeys(), expected);

    // The read-only applet is replaced too.
    ExpectEngineFiles(entries);
    ExpectExtracted(kApplet, *EntryNamed(entries, "BDEADMIN.CPL"));
    EXPECT_TRUE(FileHolds(kMorrant, ReadFileText(WinePath(KELVANE_MORRANT_EXE))));
    EXPECT_TRUE(FileHolds(kBatch, ReadFileText(WinePath(KELVANE_DELMORRANT_BAT))));
    EXPECT_FALSE(FileExists(kTemporaryCopy));
}

// One way for the installation to fail: the image to run, the archive
// component's boxes that the interactive run shows, and what stays afterwards.
struct FailureCase {
    const char* name;
    std::function<std::string()> prepare;
    std::vector<std::string> boxes;
    std::function<void(const Snapshot& before)> check;
};

// Over an engine that a running database program holds loaded: Windows
// cannot replace the library but can rename it, and a restart finishes the
// installation, which the final text says. Wine would replace a loaded
// library, so the test holds the engine file the way Windows holds a mapped
// image: shared for reading and renaming, not for writing.
TEST(Installation, OverAnEngineInUseSaysThatARestartFinishesIt) {
    ExpectSucceeded(RunUnattended(InstallerImage()), false);
    const std::string engine = std::string(kInstallDir) + "IDAPI32.DLL";
    const std::string installed = ReadFileText(engine);
    // An older engine in its place (the same one would stay where it is).
    const std::string older = "an older engine library";
    ASSERT_TRUE(WriteFile(engine, older));
    ScopedHandle held(CreateFileA(engine.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.IsValid());
    const Outcome outcome = RunInteractive(InstallerImage());
    held.Reset();
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 3010u) << "done, a restart finishes it";
    EXPECT_TRUE(outcome.boxes.empty()) << outcome.boxes.front();
    EXPECT_EQ(outcome.text, kSuccessAfterRestart);
    EXPECT_TRUE(outcome.onlyOk);
    EXPECT_TRUE(FileHolds(engine, installed));
    // The engine that was in use lies aside, to be deleted at the next start.
    const std::vector<DirectoryEntry> aside = ListDirectory(kInstallDir, "old*.tmp");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(FileHolds(std::string(kInstallDir) + aside[0].name, older));
    DeleteFileA((std::string(kInstallDir) + aside[0].name).c_str());
}

// The welcome screen loads the engine it finds; the installation frees it
// before it replaces the engine's files, and the final check loads the file
// just installed. Wine would replace a loaded library and let a kept one
// answer unnoticed, so the older engine here is a variant that holds its own
// file as Windows holds a loaded library's: for as long as it is loaded,
// replacing the file fails and renaming it works. Kept loaded by Kelvane, it
// would be renamed aside (exit 3010) and asked again (version 499 in the log).
TEST(Installation, InteractiveUpgradeChecksTheEngineItInstalled) {
    ExpectSucceeded(RunUnattended(InstallerImage()), false);
    const std::string engine = kInstallDir + "IDAPI32.DLL";
    const std::string installed = ReadFileText(engine);
    struct Case {
        const char* situation;
        bool heldByAnotherProgram;
        DWORD exitCode;
        const std::string& text;
        size_t setAside;  // older engines renamed aside in the install directory
    };
    const Case cases[] = {
        {"no other program holds the older engine", false, 0, kSuccess, 0},
        {"a database program holds the older engine", true, 3010, kSuccessAfterRestart, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_ENGINE_V499_HELD).c_str(), engine.c_str(), FALSE));
        // This test program stands in for the database program.
        ScopedLibrary databaseProgram;
        if (c.heldByAnotherProgram) {
            databaseProgram.Reset(LoadLibraryA(engine.c_str()));
            ASSERT_TRUE(databaseProgram.IsValid());
        }
        const std::string log = MakeTempFolder("logs") + "\\kelvane.log";
        const Outcome outcome = RunInteractive(InstallerImage(), nullptr, "\"/log=" + log + "\"");
        databaseProgram.Reset();
        EXPECT_NE(outcome.welcome.find("Sie besitzen bereits eine ältere, funktionsfähige Version."), std::string::npos)
            << outcome.welcome;
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_TRUE(outcome.boxes.empty()) << outcome.boxes.front();
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_TRUE(outcome.onlyOk);
        EXPECT_TRUE(FileHolds(engine, installed));
        const std::vector<DirectoryEntry> aside = ListDirectory(kInstallDir, "old*.tmp");
        EXPECT_EQ(aside.size(), c.setAside);
        for (const DirectoryEntry& file : aside)
            DeleteFileA((kInstallDir + file.name).c_str());
        const std::string lines = ReadFileText(log);
        EXPECT_NE(lines.find("engine of the welcome screen shut down and unloaded"), std::string::npos) << lines;
        EXPECT_NE(lines.find("engine probe: the engine initialises, \"" + engine + "\", version 500"),
                  std::string::npos)
            << lines;
    }
}

// Whether Windows' list of files to rename or delete at its next start holds
// the deletion of `path`.
bool DeletionScheduled(const std::string& path) {
    std::vector<char> pending(1 << 16);
    DWORD size = static_cast<DWORD>(pending.size() - 2);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager",
                     "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, pending.data(),
                     &size) != ERROR_SUCCESS)
        return false;
    // Pairs of the NT path and the target, empty for a deletion.
    for (const char* text = pending.data(); *text != '\0' && text < pending.data() + size;) {
        const std::string source = text;
        text += source.size() + 1;
        const std::string target = text;
        text += target.size() + 1;
        if (lstrcmpiA(source.c_str(), ("\\??\\" + path).c_str()) == 0 && target.empty())
            return true;
    }
    return false;
}

// The applet is a library that the control panel loads: Windows cannot
// replace it while it is loaded but can rename it. Wine would replace it, so
// the test holds the file as Windows holds a loaded library's: shared for
// reading and renaming, not for writing: the older one is renamed into the
// backup, and once the swap is done it goes aside and is deleted at the next
// start. A file held without any sharing cannot be renamed either, and a
// folder where the uninstaller belongs cannot be replaced at all: the
// installation fails, every new file goes, and the log says where.
TEST(Installation, PlacementInUseIsFinishedAtTheNextStartOrFails) {
    const std::vector<zip::ZipEntry> entries = PayloadEntries();
    ExpectSucceeded(RunUnattended(InstallerImage()), false);
    const std::string newApplet = ReadFileText(kApplet);
    const std::string older = "an older applet";
    constexpr DWORD kRenameable = FILE_SHARE_READ | FILE_SHARE_DELETE;
    struct Case {
        const char* situation;
        const std::string& destination;
        std::string content;  // empty: a folder in its place
        DWORD sharing;        // how the destination is held open
        DWORD exitCode;
        const std::string& text;
        std::string logged;
    };
    const Case cases[] = {
        {"an older applet in use", kApplet, older, kRenameable, 3010, kSuccessAfterRestart,
         "in use: the earlier \"" + kApplet + "\""},
        {"the same applet in use", kApplet, newApplet, kRenameable, 0, kSuccess,
         "in place already: \"" + kApplet + "\" holds the new file"},
        {"an applet held without sharing", kApplet, older, 0, 1603, kFailure,
         "cause of the failure: swap, file, cannot take " + kApplet + " aside"},
        {"a folder where the uninstaller belongs", kMorrant, "", 0, 1603, kFailure,
         "cause of the failure: swap, file, cannot move "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::vector<DirectoryEntry> asideBefore = ListDirectory(kSystem, "old*.tmp");
        DeleteFileA(c.destination.c_str());
        ScopedHandle holder;
        if (c.content.empty()) {
            ASSERT_TRUE(CreateDirectoryA(c.destination.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFile(c.destination, c.content));
            holder.Reset(CreateFileA(c.destination.c_str(), GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder.IsValid());
        }
        const std::string log = MakeTempFolder("logs") + "\\kelvane.log";
        const Outcome outcome = RunInteractive(InstallerImage(), nullptr, "\"/log=" + log + "\"");
        holder.Reset();
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_TRUE(outcome.boxes.empty()) << outcome.boxes.front();
        EXPECT_EQ(outcome.text, c.text);
        const std::string lines = ReadFileText(log);
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;

        std::vector<DirectoryEntry> aside = ListDirectory(kSystem, "old*.tmp");
        EXPECT_EQ(aside.size(), asideBefore.size() + (c.exitCode == 3010 ? 1 : 0));
        if (c.exitCode != 1603) {
            // The new applet in its place and nowhere else.
            ExpectEngineFiles(entries);
            ExpectPlacedFiles(entries);
        } else if (c.destination == kApplet) {
            // Everything as it was, and no new file anywhere.
            EXPECT_TRUE(FileHolds(kApplet, older));
            ExpectEngineFiles(entries);
        } else {
            EXPECT_TRUE(DirectoryExists(c.destination));
            RemoveDirectoryA(c.destination.c_str());
            ExpectEngineFiles(entries);
        }
        for (const DirectoryEntry& file : aside) {
            const std::string path = std::string(kSystem) + "\\" + file.name;
            if (c.exitCode == 3010) {
                // The older applet, deleted at the next start, under the
                // name 64-bit Windows has it by (SysWOW64 for this program).
                EXPECT_TRUE(FileHolds(path, older));
                const std::string onDisk = SystemFolderOnDisk() + "\\" + file.name;
                EXPECT_TRUE(DeletionScheduled(onDisk)) << onDisk;
            }
            DeleteFileA(path.c_str());
        }
    }
}

TEST(Installation, FailuresShowTheFailureTextAndExitWith1603) {
    const std::vector<zip::ZipEntry> entries = PayloadEntries();
    const zip::ZipEntry* damaged = EntryNamed(entries, "USA.BTL");
    ASSERT_NE(damaged, nullptr);
    const std::string blocker = std::string(kProgramFiles) + "\\Gemeinsame Dateien";
    // The failed run takes away what it made: the folders, the carved parts
    // and the working copy.
    const auto refusedAtCarving = [](const Snapshot& before) {
        EXPECT_FALSE(DirectoryExists(kLevels[0]));
        EXPECT_FALSE(FileExists(kTemporaryCopy));
        ExpectNothingPlaced();
        EXPECT_EQ(OurKeys(), before);
    };

    const FailureCase cases[] = {
        {"image cut short inside the unzip library",
         [] { return ImageCopy("short.exe", [](std::string& bytes) { bytes.resize(600000); }); },
         {},
         [](const Snapshot& before) {
             // The carving stopped in the library: what it wrote of it goes, nothing after it ran.
             EXPECT_FALSE(DirectoryExists(kLevels[0]));
             EXPECT_FALSE(FileExists(kTemporaryCopy));
             ExpectNothingPlaced();
             EXPECT_EQ(OurKeys(), before);
         }},
        // An archive that is not the recorded one is never extracted: the
        // carving stops at it, before the library is loaded.
        {"image cut short inside the payload",
         [&] {
             return ImageCopy("cut.exe", [&](std::string& bytes) {
                 bytes.resize(PayloadOffset + (bytes.size() - PayloadOffset) / 2);
             });
         },
         {},
         refusedAtCarving},
        {"payload entry changed after the build",
         [&] {
             return ImageCopy("damaged.exe", [&](std::string& bytes) {
                 // Into the middle of the entry's deflated data, behind its local header.
                 const size_t header = PayloadOffset + damaged->localHeaderOffset;
                 const size_t data = header + zip::kLocalHeaderSize +
                                     zip::Get16(reinterpret_cast<const unsigned char*>(&bytes[header + 26])) +
                                     zip::Get16(reinterpret_cast<const unsigned char*>(&bytes[header + 28]));
                 for (size_t at = data + damaged->compressedSize / 2; at < data + damaged->compressedSize / 2 + 16;
                      ++at)
                     bytes[at] = static_cast<char>(~bytes[at]);
             });
         },
         {},
         refusedAtCarving},
        {"install directory that cannot be created",
         [&] {
             EXPECT_TRUE(WriteFile(blocker, "in the way"));
             return InstallerImage();
         },
         {},
         [&](const Snapshot& before) {
             EXPECT_TRUE(FileHolds(blocker, "in the way"));
             EXPECT_FALSE(FileExists(kTemporaryCopy));
             ExpectNothingPlaced();
             EXPECT_EQ(OurKeys(), before);
         }},
    };

    const Snapshot before = OurKeys();
    for (const FailureCase& c : cases) {
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (interactive ? ", interactive" : ", unattended"));
            const std::string run = c.prepare();
            const Outcome outcome = interactive ? RunInteractive(run) : RunUnattended(run);
            EXPECT_TRUE(outcome.ended);
            // Failed, in both modes.
            EXPECT_EQ(outcome.exitCode, 1603u);
            if (interactive) {
                EXPECT_EQ(outcome.text, kFailure);
                EXPECT_TRUE(outcome.onlyOk);
                EXPECT_EQ(outcome.boxes, c.boxes);
            } else {
                EXPECT_FALSE(outcome.windowSeen);
            }
            c.check(before);

            RemoveTree(kLevels[0]);
            for (const std::string& file : {kApplet, kMorrant, kBatch, kTemporaryCopy})
                DeleteFileA(file.c_str());
            RestoreOurKeys(before);
        }
    }
}

// Everything on drive C: and below HKEY_LOCAL_MACHINE\Software but its Classes.
struct MachineState {
    std::map<std::string, long long> files;  // size, -1 for a directory
    Snapshot registry;
};

// The entries in which two snapshots differ, readably: "+ key|name" only in
// `now`, "- key|name" only in `wanted`, "~ key|name" in both with other data.
std::vector<std::string> Differences(const Snapshot& now, const Snapshot& wanted) {
    std::vector<std::string> differences;
    for (const auto& [name, value] : now) {
        const auto other = wanted.find(name);
        if (other == wanted.end())
            differences.push_back("+ " + name);
        else if (!(other->second == value))
            differences.push_back("~ " + name);
    }
    for (const auto& [name, value] : wanted) {
        if (now.count(name) == 0)
            differences.push_back("- " + name);
    }
    return differences;
}

MachineState TakeMachineState() {
    MachineState state;
    {
        // SysWOW64 once, as itself, not also as system32.
        UnredirectedFileSystem unredirected;
        for (const DirectoryEntry& entry : WalkTree("C:"))
            state.files["C:\\" + entry.name] = entry.IsDirectory() ? -1 : static_cast<long long>(entry.size);
    }
    // Both views: the 64-bit one holds the 32-bit one below Wow6432Node. The
    // file associations: four fifths of the keys and seconds to read, and
    // nothing that either program touches.
    Collect("Software", state.registry, {"Software\\Classes", "Software\\Wow6432Node\\Classes"}, KEY_WOW64_64KEY);
    return state;
}

// An image cut short inside its payload makes the installation wait on the
// archive component's boxes: moments inside the install sequence at which the
// test tries every way of closing the program (the close box, the system
// menu's Close and Alt+F4 end in WM_SYSCOMMAND SC_CLOSE, the taskbar entry's
// Close in the same on the application window). Each would end the program at
// once; while the sequence runs, none does. On the finished screen the close
// box works again. The greyed menu items are checked in-process (FormsTest):
// Wine cannot read another process's system menu.
TEST(Installation, ClosingDoesNothingWhileTheInstallationRuns) {
    // The archive cut in half and recorded so, as if built that way: the
    // carving lets it pass and the archive component stops on it with boxes.
    const std::string image = ImageCopy("cut.exe", [](std::string& bytes) {
        bytes.resize(PayloadOffset + (bytes.size() - PayloadOffset) / 2);
        std::vector<std::uint8_t> program(bytes.begin(), bytes.begin() + UnzipLibraryOffset);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        WritePayloadRecord(program, RecordParts(data + UnzipLibraryOffset, UnzipLibrarySize, data + PayloadOffset,
                                                bytes.size() - PayloadOffset));
        std::copy(program.begin(), program.end(), bytes.begin());
    });
    Process kelvane(image, "");
    const HWND form = WaitForWindow(kelvane.Id(), "TMainForm", "Installation von BDE", kTimeout);
    ASSERT_NE(form, nullptr);
    const HWND label = WaitForChild(form, "BdeSetupLabel", "", kTimeout);
    const HWND next = WaitForChild(form, "Button", "Weiter >>", kTimeout);
    const HWND ok = WaitForChild(form, "Button", "OK", kTimeout);
    ASSERT_TRUE(label != nullptr && next != nullptr && ok != nullptr);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(form) == next; }, kTimeout));
    const HWND application = GetWindow(form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    PressEnter(form);

    for (int boxes = 0; boxes < 2; ++boxes) {
        const HWND box = WaitForMessageBox(kelvane.Id(), kTimeout);
        ASSERT_NE(box, nullptr) << "box " << boxes;
        EXPECT_EQ(MessageBoxText(box), "This archive is not a valid Zip archive");
        for (const HWND window : {form, application}) {
            PressCloseBox(window);
            PostClose(window);
        }
        // Posted behind the attempts to close, to the same thread: handled after them.
        PressMessageBoxOk(box);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }, kTimeout));
    }
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(ok); }, kTimeout));
    EXPECT_TRUE(kelvane.Running());
    EXPECT_TRUE(IsWindowVisible(form));
    EXPECT_EQ(Text(label), kFailure);

    // The close box works again and ends the run with its result: failed.
    PressCloseBox(form);
    DWORD exitCode = 99;
    EXPECT_TRUE(kelvane.Wait(kTimeout, &exitCode));
    EXPECT_EQ(exitCode, 1603u);
}

TEST(Installation, RoundTripThroughMorrantLeavesTheMachineAsBefore) {
    const MachineState before = TakeMachineState();
    ExpectSucceeded(RunUnattended(InstallerImage()), false);

    const Snapshot written = OurKeys();
    const auto uninstall = written.find(std::string(kUninstallKey) + "|UninstallString");
    ASSERT_NE(uninstall, written.end());
    const std::string command = uninstall->second.data.c_str();
    const MorrantRemoval run = RemoveThroughMorrant(command, kTimeout);
    ASSERT_TRUE(run.asked && run.completed && run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    const SelfRemoval removal = AwaitSelfRemoval(command, kBatch);
    EXPECT_TRUE(removal.executableGone) << command << " still there";
    EXPECT_EQ(removal.interpreters, 1u);
    EXPECT_TRUE(removal.batchFileGone);

    // What stays by design: the folders above the install directory, the keys
    // Software\Borland, the list of installed software's (a fresh 64-bit
    // prefix lacks it in the 32-bit view) and the shared-file counts' (a fresh
    // prefix has none), which Windows always has, in the programs' view;
    // Wine's own default below the engine key goes with it.
    MachineState expected = before;
    expected.files[kLevels[0]] = -1;
    expected.files[kLevels[1]] = -1;
    for (const char* key : {"Software\\Borland", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                            "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"})
        expected.registry[InTheWholeRegistry(key) + "|"] = {0, ""};
    const std::string engineKey = InTheWholeRegistry(kEngineKey);
    for (auto at = expected.registry.begin(); at != expected.registry.end();) {
        at = at->first.rfind(engineKey, 0) == 0 ? expected.registry.erase(at) : std::next(at);
    }
    const MachineState after = TakeMachineState();
    EXPECT_EQ(after.files, expected.files);
    EXPECT_EQ(Differences(after.registry, expected.registry), std::vector<std::string>{});
}

}  // namespace

// The assembled Kelvane.exe where an installation cannot finish: a volume
// without room (a small file system of the test's own, mounted by the
// harness, for the engine's folder), files of an older engine that cannot be
// renamed, and runs killed half-way. A failed run leaves the machine as it
// was: the older engine byte for byte and its registry as it was, or, on a
// machine without the engine, nothing at all; the next run installs whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "common/SpecialFolder.h"
#include "core/image/ImageLayout.h"
#include "core/layout/InstallLayout.h"
#include "installer/InstallSequence.h"
#include "tests/carving/RecordedImage.h"
#include "tests/faults/FaultSupport.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace faults;
using wine_test::FileHolds;
using wine_test::kEngineKey;
using wine_test::kUninstallKey;
using wine_test::ReadBytes;
using wine_test::ReadFileText;
using wine_test::SmallDisk;
using wine_test::WriteBytes;

constexpr DWORD kRunTimeout = 60000;
constexpr DWORD kSucceeded = 0;
constexpr DWORD kFailed = 1603;

std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Where an installation puts the payload file `name`.
std::string PathOf(const InstallPlaces& places, const std::string& name) {
    const char* const placedNames[] = {"BDEADMIN.CPL", "MORRANT.EXE", "DELMORRANT.BAT"};
    for (size_t i = 0; i < 3; ++i) {
        if (Upper(name) == placedNames[i])
            return places.placed[i];
    }
    return places.installDir + name;
}

std::string Staging(const InstallPlaces& places) {
    return places.installDir + kStagingFolderName;
}
std::string Backup(const InstallPlaces& places) {
    return places.installDir + kBackupFolderName;
}

// Points the shell's program-files folders at `folder`, in both registry views.
void SetProgramFilesFolder(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        for (const char* value : {"ProgramFilesDir", "ProgramFilesDir (x86)"})
            ASSERT_TRUE(
                wine_test::SetText("Software\\Microsoft\\Windows\\CurrentVersion", value, folder, REG_SZ, view));
    }
    ASSERT_EQ(Upper(wine_test::ProgramFilesFolder()), Upper(folder));
}

struct RunResult {
    DWORD exitCode = 99;
    std::string log;
};

// One unattended run of the delivered image with a log, from a folder of its own.
RunResult RunKelvane(const std::string& name) {
    const std::string folder = wine_test::MakeTempFolder(name);
    const std::string exe = folder + "\\Kelvane.exe";
    EXPECT_TRUE(WriteBytes(exe, InstallerImage::Get().bytes));
    const std::string log = folder + "\\run.log";
    wine_test::Process kelvane(exe, "/autoinstall \"/log=" + log + "\"", folder);
    EXPECT_TRUE(kelvane.Started());
    RunResult run;
    EXPECT_TRUE(kelvane.Wait(kRunTimeout, &run.exitCode)) << name << ": no end in time";
    run.log = ReadFileText(log);
    return run;
}

// An older engine: every payload file where an installation puts it, with
// other bytes, a file of the user's own beside it, and its registry values.
struct OlderEngine {
    InstallPlaces places;
    std::map<std::string, std::string> files;  // path -> content
    registry_snapshot::Snapshot registry;

    void LayOut() {
        const std::string programFiles = wine_test::ProgramFilesFolder();
        for (const std::string& folder : {programFiles + "\\Gemeinsame Dateien",
                                          programFiles + "\\Gemeinsame Dateien\\Borland Shared", places.installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        for (const auto& [name, data] : InstallerImage::Get().files)
            files[PathOf(places, name)] = "older " + name;
        files[places.installDir + "MY-ALIASES.TXT"] = "the user's own file";
        for (const auto& [path, content] : files)
            ASSERT_TRUE(wine_test::WriteFile(path, content)) << path;
        ASSERT_TRUE(wine_test::SetText(kEngineKey, "DLLPATH", places.installDir, REG_SZ));
        ASSERT_TRUE(wine_test::SetText(kUninstallKey, "UninstallString", places.placed[1], REG_SZ));
        registry = registry_snapshot::OurKeys();
    }

    // Byte for byte as it was, nothing added beside it, the registry as it was.
    void ExpectUnchanged() const {
        for (const auto& [path, content] : files)
            EXPECT_TRUE(FileHolds(path, content)) << path;
        std::vector<std::string> expected;
        for (const auto& [path, content] : files) {
            if (Upper(path).rfind(Upper(places.installDir), 0) == 0)
                expected.push_back(Upper(path.substr(places.installDir.size())));
        }
        std::vector<std::string> now;
        for (const std::string& name : wine_test::NamesIn(places.installDir))
            now.push_back(Upper(name));
        std::sort(expected.begin(), expected.end());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, expected) << "the engine folder holds other files than before";
        EXPECT_TRUE(registry_snapshot::OurKeys() == registry) << "the registry changed";
        for (const std::string& placed : places.placed)
            EXPECT_FALSE(wine_test::FileExists(placed + kBackupSuffix)) << placed;
    }
};

// Every payload file where it belongs with the payload's bytes, the engine
// registered, and nothing of the swap or the carving left.
void ExpectCompleteInstallation(const InstallPlaces& places) {
    for (const auto& [name, data] : InstallerImage::Get().files) {
        const std::string path = PathOf(places, name);
        EXPECT_TRUE(FileHolds(path, data)) << "not the payload's";
    }
    EXPECT_EQ(Upper(wine_test::TextIn(kEngineKey, "DLLPATH")), Upper(places.installDir));
    EXPECT_TRUE(wine_test::KeyExists(kUninstallKey));
    EXPECT_FALSE(wine_test::DirectoryExists(Staging(places)));
    EXPECT_FALSE(wine_test::DirectoryExists(Backup(places)));
    for (const std::string& placed : places.placed)
        EXPECT_FALSE(wine_test::FileExists(placed + kBackupSuffix)) << placed;
    EXPECT_FALSE(wine_test::FileExists(places.installDir + "files.zip"));
    EXPECT_FALSE(wine_test::FileExists(places.installDir + "unzdll.dll"));
    EXPECT_FALSE(wine_test::FileExists(places.temporaryCopy));
}

ULONGLONG FreeBytes(const std::string& folder) {
    ULARGE_INTEGER free = {};
    EXPECT_TRUE(GetDiskFreeSpaceExA(folder.c_str(), &free, nullptr, nullptr));
    return free.QuadPart;
}

// Leaves `left` bytes free on the volume of `folder`, in one file.
std::string FillUpTo(const std::string& folder, ULONGLONG left) {
    const std::string filler = folder + "\\filler";
    const ULONGLONG free = FreeBytes(folder);
    EXPECT_GT(free, left) << "the small file system is too small for this case";
    if (free > left) {
        EXPECT_TRUE(WriteBytes(filler, Bytes(static_cast<size_t>(free - left), 0)));
    }
    return filler;
}

// Fills the volume of `folder` to its last byte, in one file.
std::string FillUp(const std::string& folder) {
    const std::string filler = folder + "\\filler";
    ScopedHandle file(
        CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file.IsValid());
    // Large pieces first, so that the disk is full within milliseconds.
    const std::vector<char> chunk(1 << 20, 0);
    for (const DWORD piece : {DWORD{1} << 20, DWORD{4096}}) {
        DWORD written = 0;
        while (WriteFile(file.Get(), chunk.data(), piece, &written, nullptr) && written == piece) {
        }
    }
    return filler;
}

ULONGLONG CarvedBytes() {
    return InstallerImage::Get().bytes.size() - UnzipLibraryOffset;  // the library slot and the archive
}
ULONGLONG ExtractedBytes() {
    ULONGLONG bytes = 0;
    for (const auto& entry : InstallerImage::Get().files)
        bytes += entry.second.size();
    return bytes;
}

TEST(EngineSwap, TooLittleRoomChangesNothingAndTheRunAfterwardsSucceeds) {
    std::string why;
    const std::string small = SmallDisk(why);
    if (small.empty())
        GTEST_SKIP() << "no small file system for the room cases: " << why;
    std::printf("[ note     ] on a tmpfs mounted as %s\n", small.c_str());
    ASSERT_NO_FATAL_FAILURE(SetProgramFilesFolder(small + "\\Programme"));

    struct Case {
        const char* what;
        bool older;      // over an older engine
        ULONGLONG room;  // bytes left free on the engine's volume
    };
    const Case cases[] = {
        {"a fresh installation onto a full disk", false, 64 * 1024},
        {"an upgrade with room for the carving but not for every new file", true, CarvedBytes() + ExtractedBytes() / 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wine_test::DeleteTree(kEngineKey);
        wine_test::DeleteTree(kUninstallKey);
        OlderEngine older;
        if (c.older) {
            ASSERT_NO_FATAL_FAILURE(older.LayOut());
        }
        const std::vector<std::string> before = wine_test::NamesIn(small + "\\Programme");
        const std::string filler = FillUpTo(small, c.room);

        const RunResult failed = RunKelvane("room" + std::to_string(index));
        EXPECT_EQ(failed.exitCode, kFailed);
        EXPECT_NE(failed.log.find("room failed: file, too little room on the volume of " + small + "\\"),
                  std::string::npos)
            << failed.log;
        EXPECT_NE(failed.log.find("error 112: "), std::string::npos) << failed.log;
        EXPECT_FALSE(wine_test::FileExists(older.places.temporaryCopy));
        if (c.older) {
            older.ExpectUnchanged();
        } else {
            EXPECT_EQ(wine_test::NamesIn(small + "\\Programme"), before) << "something was created";
            for (const std::string& placed : older.places.placed)
                EXPECT_FALSE(wine_test::FileExists(placed)) << placed;
            EXPECT_FALSE(wine_test::KeyExists(kEngineKey));
            EXPECT_FALSE(wine_test::KeyExists(kUninstallKey));
        }

        // A rerun once there is room.
        ASSERT_TRUE(DeleteFileA(filler.c_str()));
        const RunResult again = RunKelvane("room-again" + std::to_string(index++));
        EXPECT_EQ(again.exitCode, kSucceeded) << again.log;
        ExpectCompleteInstallation(older.places);
    }
}

// The shell answers `folder` for the Windows folder, every other folder as
// before, while it lives.
class ScopedWindowsFolderAt {
  public:
    explicit ScopedWindowsFolderAt(const std::string& folder) {
        Folder() = folder;
        ReplaceShellFolderApi(&kShell);
    }
    ~ScopedWindowsFolderAt() { ReplaceShellFolderApi(nullptr); }
    ScopedWindowsFolderAt(const ScopedWindowsFolderAt&) = delete;
    ScopedWindowsFolderAt& operator=(const ScopedWindowsFolderAt&) = delete;

  private:
    static std::string& Folder() {
        static std::string folder;
        return folder;
    }
    static int& Asked() {
        static int asked = -1;
        return asked;
    }
    static HRESULT WINAPI Location(HWND owner, int identifier, PIDLIST_ABSOLUTE* list) {
        Asked() = identifier;
        return SystemShellFolderApi().getFolderLocation(owner, identifier, list);
    }
    static BOOL WINAPI Path(PCIDLIST_ABSOLUTE list, LPSTR path) {
        if (Asked() != CSIDL_WINDOWS)
            return SystemShellFolderApi().getPathFromIdList(list, path);
        lstrcpynA(path, Folder().c_str(), MAX_PATH);
        return TRUE;
    }
    static constexpr ShellFolderApi kShell = {Location, Path};
};

Bytes PayloadFile(const std::string& name) {
    for (const auto& [entry, data] : InstallerImage::Get().files) {
        if (Upper(entry) == Upper(name))
            return data;
    }
    ADD_FAILURE() << "the payload holds no " << name;
    return {};
}

TEST(EngineSwap, EveryVolumeThatReceivesAFileIsAskedForItsRoomFirst) {
    // The Windows folder on a small volume of its own (the harness's), its
    // Temp on another inside it (also the harness's), the engine's and the
    // system folder where they are: in-process, with the shell answering
    // that Windows folder.
    std::string why;
    const std::string small = SmallDisk(why);
    if (small.empty())
        GTEST_SKIP() << "no small file systems for the room cases: " << why;
    const std::string windows = small + "\\Windows";
    const std::string temp = windows + "\\Temp";
    std::printf("[ note     ] the Windows folder on a tmpfs mounted as %s, its Temp on one mounted as %s\n",
                small.c_str(), temp.c_str());
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(
        GetDiskFreeSpaceA((small + "\\").c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
    const ULONGLONG cluster = ULONGLONG{sectorsPerCluster} * bytesPerSector;
    const auto rounded = [&](ULONGLONG bytes) { return (bytes + cluster - 1) / cluster * cluster; };
    const ULONGLONG uninstaller = PayloadFile("Morrant.exe").size(), batch = PayloadFile("delmorrant.bat").size();
    const ULONGLONG placedClusters = rounded(uninstaller) + rounded(batch);
    // Room for the placed files' bytes, short of their clusters.
    ASSERT_LT(uninstaller + batch, placedClusters) << "the case needs a file that ends inside a cluster";

    struct Case {
        const char* what;
        ULONGLONG windowsRoom;  // bytes left free on the Windows folder's volume; 0: as it is
        ULONGLONG tempRoom;     // on Temp's
        std::string named;      // the volume the failure names
    };
    const Case cases[] = {
        {"300 KB left where the uninstaller goes", 300 * 1024, 0, windows + "\\"},
        {"room for the placed files' bytes but not their clusters", uninstaller + batch, 0, windows + "\\"},
        {"Temp without room for the working copy", 0, InstallerImage::Get().bytes.size() / 2, temp + "\\"},
    };
    const std::string image = wine_test::MakeTempFolder("room-image") + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(image, InstallerImage::Get().bytes));
    const ScopedWindowsFolderAt shell(windows);
    const std::vector<std::string> windowsBefore = wine_test::NamesIn(windows);
    const std::vector<std::string> programFilesBefore = wine_test::NamesIn(wine_test::ProgramFilesFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> fillers;
        if (c.windowsRoom != 0)
            fillers.push_back(FillUpTo(small, c.windowsRoom));
        if (c.tempRoom != 0)
            fillers.push_back(FillUpTo(temp, c.tempRoom));
        QuietHost host;
        auto component = std::make_unique<TZipMaster>(host);
        const InstallOutcome outcome = RunInstallSteps(component, RecordedImage(image));
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->step, "room");
        EXPECT_EQ(outcome.failure->code, static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(outcome.failure->message.rfind("too little room on the volume of " + c.named + ": ", 0), 0u)
            << outcome.failure->message;
        // Nothing was made or changed.
        std::vector<std::string> windowsNow = wine_test::NamesIn(windows);
        windowsNow.erase(std::remove(windowsNow.begin(), windowsNow.end(), "filler"), windowsNow.end());
        EXPECT_EQ(windowsNow, windowsBefore);
        EXPECT_EQ(wine_test::NamesIn(temp),
                  c.tempRoom != 0 ? std::vector<std::string>{"filler"} : std::vector<std::string>{});
        EXPECT_EQ(wine_test::NamesIn(wine_test::ProgramFilesFolder()), programFilesBefore);
        EXPECT_FALSE(wine_test::KeyExists(kUninstallKey));
        for (const std::string& filler : fillers)
            ASSERT_TRUE(DeleteFileA(filler.c_str()));
    }
    // With room on every volume the same run installs.
    QuietHost host;
    auto component = std::make_unique<TZipMaster>(host);
    const InstallOutcome outcome = RunInstallSteps(component, RecordedImage(image));
    EXPECT_FALSE(outcome.failure.has_value()) << DescribeFailure(*outcome.failure);
    EXPECT_TRUE(ReadBytes(windows + "\\Morrant.exe") == PayloadFile("Morrant.exe"));
}

TEST(EngineSwap, DiskFilledDuringTheExtractionLeavesTheOlderEngine) {
    // Room when the run looks, none once the carving is done (another
    // program filled the disk): the extraction fails with the system's
    // answer, and the older engine stays whole.
    std::string why;
    const std::string small = SmallDisk(why);
    if (small.empty())
        GTEST_SKIP() << "no small file system for the disk-full case: " << why;
    std::printf("[ note     ] on a tmpfs mounted as %s\n", small.c_str());
    ASSERT_NO_FATAL_FAILURE(SetProgramFilesFolder(small + "\\Programme"));
    OlderEngine older;
    ASSERT_NO_FATAL_FAILURE(older.LayOut());

    const std::string folder = wine_test::MakeTempFolder("filled");
    const std::string exe = folder + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, InstallerImage::Get().bytes));
    const std::string log = folder + "\\run.log";
    const std::string archive = older.places.installDir + "files.zip";
    const ULONGLONG archiveSize = InstallerImage::Get().bytes.size() - PayloadOffset;
    std::string filler;
    DWORD exitCode = 99;
    {
        wine_test::Process kelvane(exe, "/autoinstall \"/log=" + log + "\"", folder);
        ASSERT_TRUE(kelvane.Started());
        // Polled without pause: the extraction takes a few tens of milliseconds.
        const ULONGLONG end = GetTickCount64() + kRunTimeout;
        WIN32_FILE_ATTRIBUTE_DATA data;
        while (kelvane.Running() && GetTickCount64() < end &&
               !(GetFileAttributesExA(archive.c_str(), GetFileExInfoStandard, &data) &&
                 data.nFileSizeLow == archiveSize)) {
        }
        filler = FillUp(small);
        ASSERT_TRUE(kelvane.Wait(kRunTimeout, &exitCode));
    }
    const std::string text = ReadFileText(log);
    ASSERT_EQ(exitCode, kFailed) << "the disk was filled too late for the case:\n" << text;
    const size_t cause = text.find("extraction failed: ");
    if (cause != std::string::npos)
        std::printf("[ note     ] %s\n", text.substr(cause, text.find('\n', cause) - cause).c_str());
    // The cause is the extraction's own failure, not a file missing because of it.
    EXPECT_NE(text.find("extraction failed: archive component"), std::string::npos) << text;
    EXPECT_EQ(text.find("error 2: "), std::string::npos) << text;
    // ... and says what the system said: the disk is full.
    ASSERT_NE(cause, std::string::npos) << text;
    EXPECT_NE(text.substr(cause, text.find('\n', cause) - cause).find("error 112: "), std::string::npos) << text;
    older.ExpectUnchanged();
    EXPECT_FALSE(wine_test::FileExists(older.places.temporaryCopy));

    ASSERT_TRUE(DeleteFileA(filler.c_str()));
    const RunResult again = RunKelvane("filled-again");
    EXPECT_EQ(again.exitCode, kSucceeded) << again.log;
    ExpectCompleteInstallation(older.places);
}

TEST(EngineSwap, AFileThatCannotBeRenamedLeavesTheOlderEngineByteForByte) {
    // Held by another program without sharing its deletion (renaming needs
    // it): one at each step of the swap, from the engine's first file to
    // the placed ones; the archive's order decides when each is reached.
    OlderEngine older;
    const InstallPlaces& places = older.places;
    const auto& payload = InstallerImage::Get().files;
    const std::vector<std::string> held = {
        PathOf(places, payload[2].first),
        PathOf(places, payload.back().first),
        places.placed[0],
        places.placed[1],
        places.placed[2],
    };
    int index = 0;
    for (const std::string& path : held) {
        SCOPED_TRACE(path);
        ASSERT_NO_FATAL_FAILURE(older.LayOut());
        ScopedHandle holder(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.IsValid());
        const RunResult failed = RunKelvane("held" + std::to_string(index++));
        holder.Reset();
        EXPECT_EQ(failed.exitCode, kFailed);
        // The program names the system folder as it sees it (system32 on a
        // 64-bit Windows): the name of the file tells.
        const size_t cause = failed.log.find("swap failed: file, cannot take ");
        ASSERT_NE(cause, std::string::npos) << failed.log;
        const std::string line = failed.log.substr(cause, failed.log.find('\n', cause) - cause);
        EXPECT_NE(Upper(line).find(Upper(path.substr(path.find_last_of('\\'))) + " ASIDE"), std::string::npos) << line;
        older.ExpectUnchanged();
        EXPECT_FALSE(wine_test::DirectoryExists(Staging(places)));
        EXPECT_FALSE(wine_test::DirectoryExists(Backup(places)));
    }
    const RunResult again = RunKelvane("held-again");
    EXPECT_EQ(again.exitCode, kSucceeded) << again.log;
    ExpectCompleteInstallation(places);
}

// What a run of a version without the journal left when it was cut short:
// the next run settles it as that version did, then installs whole. Runs of
// this version killed at each of their acts are the transaction's tests.
TEST(EngineSwap, ARunCutShortWithoutAJournalIsSettledByTheNext) {
    OlderEngine older;
    const InstallPlaces& places = older.places;
    const auto& payload = InstallerImage::Get().files;
    // What a run killed at a moment left, laid out as it would.
    struct Case {
        const char* what;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"killed during the staging",
         [&] {
             ASSERT_TRUE(CreateDirectoryA(Staging(places).c_str(), nullptr));
             ASSERT_TRUE(CreateDirectoryA(Backup(places).c_str(), nullptr));
             ASSERT_TRUE(WriteBytes(Staging(places) + "\\" + payload[0].first, payload[0].second));
             ASSERT_TRUE(wine_test::WriteFile(Staging(places) + "\\" + payload[1].first, "half writ"));
         }},
        {"killed during the swap",
         [&] {
             ASSERT_TRUE(CreateDirectoryA(Staging(places).c_str(), nullptr));
             ASSERT_TRUE(CreateDirectoryA(Backup(places).c_str(), nullptr));
             // The first engine files swapped, the next taken aside but its
             // new file not yet in place, the rest still staged.
             for (size_t i = 0; i < payload.size(); ++i) {
                 const std::string& name = payload[i].first;
                 const std::string target = PathOf(places, name);
                 if (target != places.installDir + name)
                     continue;
                 if (i < 8) {
                     ASSERT_TRUE(MoveFileA(target.c_str(), (Backup(places) + "\\" + name).c_str()));
                     if (i < 7) {
                         ASSERT_TRUE(WriteBytes(target, payload[i].second));
                     }
                 } else {
                     ASSERT_TRUE(WriteBytes(Staging(places) + "\\" + name, payload[i].second));
                 }
             }
             // The uninstaller taken aside, its new file not yet in place.
             ASSERT_TRUE(MoveFileA(places.placed[1].c_str(), (places.placed[1] + kBackupSuffix).c_str()));
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(older.LayOut());
        ASSERT_NO_FATAL_FAILURE(c.leave());
        const RunResult next = RunKelvane("next" + std::to_string(index++));
        EXPECT_EQ(next.exitCode, kSucceeded) << next.log;
        ExpectCompleteInstallation(places);
        // Exactly the engine's files, and the user's.
        std::vector<std::string> expected = {"MY-ALIASES.TXT"};
        for (const auto& [name, data] : payload) {
            if (PathOf(places, name) == places.installDir + name)
                expected.push_back(Upper(name));
        }
        std::vector<std::string> now;
        for (const std::string& name : wine_test::NamesIn(places.installDir))
            now.push_back(Upper(name));
        std::sort(expected.begin(), expected.end());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, expected);
    }
}

}  // namespace

namespace {

TEST(EngineSwap, MorrantRemovesWhatARunCutShortLeftWithTheEngine) {
    const InstallPlaces places;
    const RunResult installed = RunKelvane("installed");
    ASSERT_EQ(installed.exitCode, kSucceeded) << installed.log;
    const auto& payload = InstallerImage::Get().files;
    ASSERT_TRUE(CreateDirectoryA(Staging(places).c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(Staging(places) + "\\" + payload[4].first, payload[4].second));
    ASSERT_TRUE(CreateDirectoryA(Backup(places).c_str(), nullptr));
    ASSERT_TRUE(wine_test::WriteFile(Backup(places) + "\\" + payload[5].first, "older " + payload[5].first));
    // The earlier applet and batch file, taken aside beside their places.
    for (const std::string& placed : {places.placed[0], places.placed[2]})
        ASSERT_TRUE(wine_test::WriteFile(placed + kBackupSuffix, "older"));

    wine_test::Process morrant(places.placed[1], "/autouninstall");
    ASSERT_TRUE(morrant.Started());
    DWORD exitCode = 99;
    ASSERT_TRUE(morrant.Wait(kRunTimeout, &exitCode));
    EXPECT_EQ(exitCode, kSucceeded);
    EXPECT_FALSE(wine_test::DirectoryExists(places.installDir)) << "the engine folder stays";
    for (const std::string& placed : {places.placed[0], places.placed[2]})
        EXPECT_FALSE(wine_test::FileExists(placed + kBackupSuffix)) << placed;

    // Left again, with no engine folder now: the next installation finishes
    // what was cut short before it installs.
    ASSERT_TRUE(wine_test::WriteFile(places.placed[0] + kBackupSuffix, "older"));
    const RunResult again = RunKelvane("again");
    EXPECT_EQ(again.exitCode, kSucceeded) << again.log;
    EXPECT_FALSE(wine_test::FileExists(places.placed[0] + kBackupSuffix));
    ExpectCompleteInstallation(places);
}

}  // namespace

// The assembled Kelvane.exe under "/autoinstall" on hostile and broken
// inputs: images cut short, archives with wrong checksums, a damaged
// directory or hostile entry names, destination files held open by another
// process, and libraries planted beside it. Every run must end in time
// without showing a window, with the expected exit code, must write nothing
// outside the places an installation writes to, and must lose nothing that an
// earlier installation left there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Scoped.h"
#include "core/image/ImageLayout.h"
#include "core/zip/ZipFormat.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/TestZip.h"
#include "tests/support/WineTest.h"

namespace {

using namespace faults;
using wine_test::FileHolds;
using wine_test::FindHeaders;
using wine_test::kEngineKey;
using wine_test::kUninstallKey;
using wine_test::PatchName;
using wine_test::ReadBytes;
using wine_test::ReadFileText;
using wine_test::TextIn;
using wine_test::WriteBytes;

constexpr DWORD kRunTimeout = 60000;
constexpr DWORD kSucceeded = 0;
constexpr DWORD kFailed = 1603;
// Done, but a restart of Windows finishes it.
constexpr DWORD kRestartRequired = 3010;
constexpr DWORD kAnotherRunning = 1618;

std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The payload's content for a file name (letter case ignored), or nullptr.
const Bytes* PayloadFile(const std::string& name) {
    for (const auto& [entry, data] : InstallerImage::Get().files) {
        if (Upper(entry) == Upper(name))
            return &data;
    }
    return nullptr;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What an earlier installation left, plus a file of the user's own in the
// install directory: each must afterwards hold either its earlier content or,
// where a sound payload entry replaced it, the payload's.
struct EarlierInstallation {
    InstallPlaces places;
    struct File {
        std::string path;
        std::string payloadName;  // empty: nothing of the payload may replace it
        std::string content;
    };
    std::vector<File> files = {
        {places.installDir + "IDAPI32.DLL", "IDAPI32.DLL", "earlier engine library"},
        {places.installDir + "IDAPI32.CFG", "IDAPI32.CFG", "earlier configuration"},
        {places.installDir + "MY-ALIASES.TXT", "", "the user's own file"},
        {places.placed[0], "BDEADMIN.CPL", "earlier applet"},
        {places.placed[1], "Morrant.exe", "earlier uninstaller"},
        {places.placed[2], "DelMorrant.bat", "earlier batch file"},
    };

    void LayOut() const {
        const std::string programFiles = wine_test::ProgramFilesFolder();
        for (const std::string& folder : {programFiles + "\\Gemeinsame Dateien",
                                          programFiles + "\\Gemeinsame Dateien\\Borland Shared", places.installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        for (const File& file : files)
            ASSERT_TRUE(wine_test::WriteFile(file.path, file.content)) << file.path;
    }

    void ExpectNothingLost() const {
        for (const File& file : files) {
            const std::string now = ReadFileText(file.path);
            const Bytes* payload = file.payloadName.empty() ? nullptr : PayloadFile(file.payloadName);
            const bool kept = wine_test::FileExists(file.path) && now == file.content;
            const bool replaced = payload != nullptr && wine_test::FileExists(file.path) && now == AsText(*payload);
            EXPECT_TRUE(kept || replaced) << file.path << " lost or damaged";
        }
    }
};

// Runs `exe` with "/autoinstall" in `directory`: no window, an end in time,
// the expected exit code, nothing written elsewhere and nothing lost. A
// `holder` given is closed once the run has ended, before the checks.
void ExpectContainedRun(const EarlierInstallation& earlier,
                        DWORD expectedExitCode,
                        const std::string& exe,
                        const std::string& directory,
                        ScopedHandle* holder = nullptr) {
    const Snapshot before("C:");
    const UnattendedRun outcome = RunUnattended(exe, directory, kRunTimeout);
    if (holder != nullptr)
        holder->Reset();
    const Snapshot after("C:");
    ASSERT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.ended) << "no end within " << kRunTimeout << " ms";
    EXPECT_FALSE(outcome.windowSeen);
    EXPECT_EQ(outcome.exitCode, expectedExitCode);
    for (const std::string& path : after.ChangedSince(before))
        EXPECT_TRUE(earlier.places.Allows(path)) << "written outside an installation's places: " << path;
    earlier.ExpectNothingLost();
    // The library's temporary files never outlive the run.
    for (const wine_test::DirectoryEntry& leftover : wine_test::ListDirectory(earlier.places.installDir, "unz*.tmp"))
        ADD_FAILURE() << "temporary file left: " << leftover.name;
}

// Writes `image` as Kelvane.exe into a fresh folder, and runs it there.
void ExpectContainedRun(const EarlierInstallation& earlier,
                        DWORD expectedExitCode,
                        const std::string& folderName,
                        const Bytes& image,
                        ScopedHandle* holder = nullptr) {
    const std::string folder = wine_test::MakeTempFolder(folderName);
    const std::string exe = folder + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, image));
    ExpectContainedRun(earlier, expectedExitCode, exe, folder, holder);
}

// The engine key's string value as the installer (and this process) sees it.
// Every payload file where an installation puts it, with the payload's bytes,
// and the engine registered there.
void ExpectCompleteInstallation(const InstallPlaces& places) {
    const char* const placedNames[] = {"BDEADMIN.CPL", "MORRANT.EXE", "DELMORRANT.BAT"};
    for (const auto& [name, data] : InstallerImage::Get().files) {
        std::string path = places.installDir + name;
        for (size_t i = 0; i < 3; ++i) {
            if (Upper(name) == placedNames[i])
                path = places.placed[i];
        }
        EXPECT_TRUE(FileHolds(path, data)) << "not the payload's";
    }
    EXPECT_EQ(Upper(TextIn(kEngineKey, "DLLPATH")), Upper(places.installDir));
    EXPECT_EQ(Upper(TextIn(kEngineKey, "CONFIGFILE01")), Upper(places.installDir + "IDAPI32.CFG"));
    EXPECT_TRUE(wine_test::KeyExists(kUninstallKey));
}

// Points the shell's program-files folders at `folder` (created if missing),
// in both registry views: the shell of a 32-bit and of a 64-bit program each
// reads its own.
void SetProgramFilesFolder(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        for (const char* value : {"ProgramFilesDir", "ProgramFilesDir (x86)"})
            ASSERT_TRUE(wine_test::SetText("Software\\Microsoft\\Windows\\CurrentVersion", value, folder, REG_SZ, view))
                << value;
    }
    ASSERT_EQ(Upper(wine_test::ProgramFilesFolder()), Upper(folder)) << "the shell does not follow the registry";
}

// Writes the installer image into a fresh folder; returns the program's path.
std::string PlaceInstaller(const std::string& folderName, const Bytes& image) {
    const std::string folder = wine_test::MakeTempFolder(folderName);
    const std::string exe = folder + "\\Kelvane.exe";
    EXPECT_TRUE(WriteBytes(exe, image));
    return exe;
}

TEST(KelvaneFaults, ImagesCutShortFailWithoutAWindow) {
    const Bytes& image = InstallerImage::Get().bytes;
    const size_t archiveSize = image.size() - PayloadOffset;
    struct Case {
        const char* what;
        size_t length;
    };
    const Case cases[] = {
        {"program image one byte short", UnzipLibraryOffset - 1},
        {"program image alone", UnzipLibraryOffset},
        {"unzip library one byte short", PayloadOffset - 1},
        {"no archive", PayloadOffset},
        {"archive cut in the middle", PayloadOffset + archiveSize / 2},
        {"end record's last byte missing", image.size() - 1},
    };
    EarlierInstallation earlier;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        earlier.LayOut();
        const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.length));
        ExpectContainedRun(earlier, kFailed, "cut" + std::to_string(index++), cut);
    }

    // Too short to hold a program: the system refuses to start it at all.
    for (const size_t length : {size_t{0}, size_t{1000}}) {
        SCOPED_TRACE(length);
        const std::string folder = wine_test::MakeTempFolder("tiny" + std::to_string(length));
        const std::string exe = folder + "\\Kelvane.exe";
        ASSERT_TRUE(WriteBytes(exe, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length))));
        const Snapshot before("C:");
        const UnattendedRun outcome = RunUnattended(exe, folder, kRunTimeout);
        EXPECT_FALSE(outcome.started);
        EXPECT_TRUE(Snapshot("C:").ChangedSince(before).empty());
    }
}

TEST(KelvaneFaults, DamagedArchivesFailAndReplaceNothingWithDamage) {
    const auto& files = InstallerImage::Get().files;
    size_t engineIndex = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        if (Upper(files[i].first) == "IDAPI32.DLL")
            engineIndex = i;
    }
    ASSERT_LT(engineIndex, files.size());
    const size_t last = files.size() - 1;
    const Bytes sound = ArchiveOf(files);

    struct Case {
        const char* what;
        void (*damage)(Bytes& archive, size_t engineIndex, size_t last);
    };
    const Case cases[] = {
        {"wrong CRC of the engine library",
         [](Bytes& a, size_t engine, size_t) { wine_test::DamageCrc(a, FindHeaders(a, engine)); }},
        {"central header signature damaged", [](Bytes& a, size_t, size_t) { a[FindHeaders(a, 3).central + 1] = 'X'; }},
        {"last central name running past the directory",
         [](Bytes& a, size_t, size_t lastIndex) { a[FindHeaders(a, lastIndex).central + 29] = 0x7F; }},
        {"end record counting one entry more",
         [](Bytes& a, size_t, size_t) {
             ++a[a.size() - zip::kEndRecordSize + 8];   // entries on this disk
             ++a[a.size() - zip::kEndRecordSize + 10];  // entries in all
         }},
    };
    EarlierInstallation earlier;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive = sound;
        c.damage(archive, engineIndex, last);
        earlier.LayOut();
        ExpectContainedRun(earlier, kFailed, "damaged" + std::to_string(index++), ImageWithArchive(archive));
        // Above all, the damaged engine library never replaced the earlier one.
        EXPECT_TRUE(FileHolds(earlier.files[0].path, earlier.files[0].content));
    }
}

TEST(KelvaneFaults, HostileEntryNamesStayInsideTheInstallDirectory) {
    // One entry more than the payload holds, under a name the writer would
    // refuse: written with a stand-in name of the same length, then renamed.
    const std::string content = "written by a hostile entry";
    struct Case {
        const char* name;
        const char* landsAs;  // the bare name it is reduced to, nullptr: refused
    };
    const Case cases[] = {
        {"..\\..\\..\\..\\escaped.txt", "escaped.txt"},
        {"../../../escaped-slash.txt", "escaped-slash.txt"},
        {"/windows/escaped-root.txt", "escaped-root.txt"},
        {"C:\\windows\\escaped-drive.txt", "escaped-drive.txt"},
        {"C:escaped-relative.txt", nullptr},
        {"..", nullptr},
        {"sub/..", nullptr},
        {"IDAPI32.CFG:stream", nullptr},
        {"NUL", nullptr},
        {"COM1", nullptr},
        {"sub\\lpt1.txt", nullptr},
        {"con .cfg", nullptr},
    };
    auto files = InstallerImage::Get().files;
    files.emplace_back("placeholder", Bytes(content.begin(), content.end()));
    EarlierInstallation earlier;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.back().first = std::string(std::string(c.name).size(), 'q');
        Bytes archive = ArchiveOf(files);
        PatchName(archive, files.size() - 1, c.name);
        earlier.LayOut();
        // A name reduced to its bare file name is sound; a refused one is recorded.
        ExpectContainedRun(earlier, c.landsAs != nullptr ? kSucceeded : kFailed, "hostile" + std::to_string(index++),
                           ImageWithArchive(archive));
        if (c.landsAs != nullptr) {
            EXPECT_TRUE(FileHolds(earlier.places.installDir + c.landsAs, content));
            DeleteFileA((earlier.places.installDir + c.landsAs).c_str());
        }
    }
}

TEST(KelvaneFaults, DestinationsHeldOpenStayUnchanged) {
    const Bytes image = InstallerImage::Get().bytes;
    EarlierInstallation earlier;
    const InstallPlaces& places = earlier.places;
    struct Case {
        std::string held;
        std::string source;  // where the payload's file waits instead, in the install directory
        DWORD exitCode;
    };
    // A destination that cannot be renamed fails the installation, and every
    // new file goes again.
    const Case cases[] = {
        {places.placed[0], "", kFailed},
        {places.placed[1], "", kFailed},
        {places.placed[2], "", kFailed},
        {places.installDir + "BLW32.DLL", "", kFailed},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        earlier.LayOut();
        if (!wine_test::FileExists(c.held)) {
            ASSERT_TRUE(wine_test::WriteFile(c.held, "held open without sharing"));
        }
        const std::string heldContent = ReadFileText(c.held);
        ScopedHandle holder(CreateFileA(c.held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.IsValid());
        ExpectContainedRun(earlier, c.exitCode, "held" + std::to_string(index++), image, &holder);
        EXPECT_TRUE(FileHolds(c.held, heldContent));
        if (!c.source.empty()) {
            const size_t slash = c.source.find_last_of('\\');
            const Bytes* payload = PayloadFile(c.source.substr(slash + 1));
            ASSERT_NE(payload, nullptr);
            EXPECT_TRUE(FileHolds(c.source, AsText(*payload))) << "the new file is not kept";
            DeleteFileA(c.source.c_str());
        }
    }
}

TEST(KelvaneFaults, LibrariesPlantedBesideTheInstallerAreNotLoaded) {
    // Both libraries in the installer's own folder and in the current one.
    const std::string downloads = wine_test::MakeTempFolder("downloads");
    const std::string current = wine_test::MakeTempFolder("current");
    for (const std::string& folder : {downloads, current}) {
        ASSERT_TRUE(
            CopyFileA(wine_test::WinePath(KELVANE_ENGINE_PLANTED).c_str(), (folder + "\\IDAPI32.DLL").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileA(wine_test::WinePath(KELVANE_UNZDLL_PLANTED).c_str(), (folder + "\\UNZDLL.DLL").c_str(), FALSE));
    }
    const std::string engineMark = wine_test::WindowsFolder() + "\\Temp\\planted-engine-loaded";
    const std::string unzipMark = wine_test::WindowsFolder() + "\\Temp\\planted-unzdll-loaded";
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", engineMark.c_str());
    SetEnvironmentVariableA("KELVANE_UNZDLL_MARK", unzipMark.c_str());
    const std::string exe = downloads + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, InstallerImage::Get().bytes));

    // The welcome screen's probe finds no engine: none is installed yet.
    {
        wine_test::Process kelvane(exe, "", current);
        HWND form = wine_test::WaitForWindow(kelvane.Id(), "TMainForm", "Installation von BDE", kRunTimeout);
        ASSERT_NE(form, nullptr);
        HWND label = wine_test::WaitForChild(form, "BdeSetupLabel", "", kRunTimeout);
        HWND cancel = wine_test::WaitForChild(form, "Button", "Abbrechen", kRunTimeout);
        ASSERT_TRUE(label != nullptr && cancel != nullptr);
        EXPECT_NE(wine_test::Text(label).find("Sie besitzen noch keine funktionsfähige Version."), std::string::npos);
        wine_test::Click(cancel);
        EXPECT_TRUE(kelvane.Wait(kRunTimeout));
    }
    // The installation carves and loads its own unzip library, then probes
    // the engine it has just installed.
    EarlierInstallation earlier;
    earlier.LayOut();
    ExpectContainedRun(earlier, kSucceeded, exe, current);
    EXPECT_FALSE(wine_test::FileExists(engineMark));
    EXPECT_FALSE(wine_test::FileExists(unzipMark));

    // The marks are real: loading a planted library by its path leaves one.
    ScopedLibrary planted(LoadLibraryA((current + "\\UNZDLL.DLL").c_str()));
    EXPECT_TRUE(planted.IsValid());
    EXPECT_TRUE(wine_test::FileExists(unzipMark));
}

TEST(KelvaneFaults, CrashesInsideTheLibrariesFailTheInstallation) {
    // The unzip library in the image crashes in its run: nothing is
    // extracted, the earlier installation stays, no box, exit 1.
    const Bytes& image = InstallerImage::Get().bytes;
    Bytes crashing(image.begin(), image.begin() + UnzipLibraryOffset);
    const Bytes library = ReadBytes(wine_test::WinePath(KELVANE_UNZDLL_CRASHES));
    ASSERT_FALSE(library.empty());
    ASSERT_LE(library.size(), size_t{UnzipLibrarySize});
    crashing.insert(crashing.end(), library.begin(), library.end());
    crashing.resize(PayloadOffset, 0);  // bytes behind a library's last section are never mapped
    crashing.insert(crashing.end(), image.begin() + PayloadOffset, image.end());
    EarlierInstallation earlier;
    earlier.LayOut();
    ExpectContainedRun(earlier, kFailed, "crashing-unzdll", Rerecorded(crashing));
    EXPECT_TRUE(FileHolds(earlier.files[0].path, earlier.files[0].content));

    // The engine in the payload crashes when the final probe starts it: the
    // installation is complete, but no working engine is no success.
    const Bytes crashingEngine = ReadBytes(wine_test::WinePath(KELVANE_ENGINE_CRASHES));
    ASSERT_FALSE(crashingEngine.empty());
    auto files = InstallerImage::Get().files;
    for (auto& [name, data] : files) {
        if (Upper(name) == "IDAPI32.DLL")
            data = crashingEngine;
    }
    const std::string exe = PlaceInstaller("crashing-engine", ImageWithArchive(ArchiveOf(files)));
    const UnattendedRun outcome = RunUnattended(exe, "", kRunTimeout);
    ASSERT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.ended);
    EXPECT_FALSE(outcome.windowSeen);
    EXPECT_EQ(outcome.exitCode, kFailed) << "not 1603: the installer itself crashed";
    EXPECT_TRUE(FileHolds(earlier.places.installDir + "IDAPI32.DLL", crashingEngine)) << "not installed";
}

// The program image records its library slot and its archive; parts that
// differ from the record are never loaded or extracted, whatever else the
// file holds. Each stand-in leaves a mark when loaded.
TEST(KelvaneFaults, PartsChangedAfterTheBuildAreNeverUsed) {
    const Bytes& image = InstallerImage::Get().bytes;
    const Bytes plantedLibrary = ReadBytes(wine_test::WinePath(KELVANE_UNZDLL_PLANTED));
    const Bytes plantedEngine = ReadBytes(wine_test::WinePath(KELVANE_ENGINE_PLANTED));
    ASSERT_FALSE(plantedLibrary.empty());
    ASSERT_LE(plantedLibrary.size(), size_t{UnzipLibrarySize});
    ASSERT_FALSE(plantedEngine.empty());
    auto files = InstallerImage::Get().files;
    for (auto& [name, data] : files) {
        if (Upper(name) == "IDAPI32.DLL")
            data = plantedEngine;
    }
    const Bytes otherArchive = ArchiveOf(files);
    const Bytes archive(image.begin() + PayloadOffset, image.end());

    Bytes otherLibrary(image.begin(), image.begin() + UnzipLibraryOffset);
    otherLibrary.insert(otherLibrary.end(), plantedLibrary.begin(), plantedLibrary.end());
    otherLibrary.resize(PayloadOffset, 0);
    otherLibrary.insert(otherLibrary.end(), archive.begin(), archive.end());
    Bytes otherPayload(image.begin(), image.begin() + PayloadOffset);
    otherPayload.insert(otherPayload.end(), otherArchive.begin(), otherArchive.end());
    // The unsigned form of an archive hidden behind the recorded one (the
    // signing tests hide one inside a signature).
    Bytes hiddenBehind = image;
    hiddenBehind.insert(hiddenBehind.end(), otherArchive.begin(), otherArchive.end());

    struct Case {
        const char* what;
        const Bytes& image;
        DWORD exitCode;
    };
    const Case cases[] = {
        {"another library in the slot", otherLibrary, kFailed},
        {"another payload with another engine", otherPayload, kFailed},
        {"another archive behind the recorded one", hiddenBehind, kSucceeded},
    };
    const std::string engineMark = wine_test::WindowsFolder() + "\\Temp\\planted-engine-loaded";
    const std::string unzipMark = wine_test::WindowsFolder() + "\\Temp\\planted-unzdll-loaded";
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", engineMark.c_str());
    SetEnvironmentVariableA("KELVANE_UNZDLL_MARK", unzipMark.c_str());
    EarlierInstallation earlier;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        earlier.LayOut();
        ExpectContainedRun(earlier, c.exitCode, "changed" + std::to_string(index++), c.image);
        EXPECT_FALSE(wine_test::FileExists(unzipMark)) << "the library in the slot was loaded";
        EXPECT_FALSE(wine_test::FileExists(engineMark)) << "the other engine was installed and loaded";
        const Bytes engine = ReadBytes(earlier.places.installDir + "IDAPI32.DLL");
        if (c.exitCode == kFailed)
            EXPECT_EQ(AsText(engine), earlier.files[0].content) << "an engine file was extracted";
        else
            EXPECT_TRUE(engine == *PayloadFile("IDAPI32.DLL"));
    }
    // The marks are real: the planted engine leaves one when loaded.
    ScopedLibrary planted(LoadLibraryA(wine_test::WinePath(KELVANE_ENGINE_PLANTED).c_str()));
    EXPECT_TRUE(planted.IsValid());
    EXPECT_TRUE(wine_test::FileExists(engineMark));
}

// C:\Windows\Temp is writable by every user: a ~Kelvane.tmp that another
// process holds, or a read-only one, holding an image with another engine,
// neither blocks the installation nor is read by it.
TEST(KelvaneFaults, TemporaryCopyOfSomeoneElseIsNeverRead) {
    auto files = InstallerImage::Get().files;
    for (auto& [name, data] : files) {
        if (Upper(name) == "IDAPI32.DLL")
            data = Bytes{'s', 't', 'a', 'l', 'e'};
    }
    const Bytes stale = ImageWithArchive(ArchiveOf(files));
    EarlierInstallation earlier;
    const std::string copy = earlier.places.temporaryCopy;
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held open without sharing" : "read-only");
        earlier.LayOut();
        ASSERT_TRUE(WriteBytes(copy, stale));
        ScopedHandle holder;
        if (held) {
            holder.Reset(
                CreateFileA(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder.IsValid());
        } else {
            ASSERT_TRUE(SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ExpectContainedRun(earlier, kSucceeded, held ? "copy-held" : "copy-read-only", InstallerImage::Get().bytes,
                           &holder);
        ExpectCompleteInstallation(earlier.places);
        // The held one is untouched; every copy of the run's own is gone.
        EXPECT_EQ(held, ReadBytes(copy) == stale);
        EXPECT_TRUE(wine_test::ListDirectory(earlier.places.windows + "\\Temp", "~Kelvane-*").empty());
        SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(copy.c_str());
    }
}

// A ~Kelvane.tmp that a standard user planted as a hard link to a file of
// the system: the earlier code cleared the attributes at that name, which are
// the shared file's, before deleting it. The link is left alone, the copy
// takes a unique name beside it, and the installation succeeds.
TEST(KelvaneFaults, TemporaryCopyThatIsAHardLinkLeavesTheOtherFileAlone) {
    EarlierInstallation earlier;
    earlier.LayOut();
    const std::string system = wine_test::MakeTempFolder("protected") + "\\system.ini";
    ASSERT_TRUE(wine_test::WriteFile(system, "[the system's own]"));
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(SetFileAttributesA(system.c_str(), kKept));
    const std::string copy = earlier.places.temporaryCopy;
    DeleteFileA(copy.c_str());
    ASSERT_TRUE(CreateHardLinkA(copy.c_str(), system.c_str(), nullptr));

    ExpectContainedRun(earlier, kSucceeded, "copy-hard-link", InstallerImage::Get().bytes);
    ExpectCompleteInstallation(earlier.places);
    EXPECT_TRUE(FileHolds(system, "[the system's own]"));
    EXPECT_EQ(GetFileAttributesA(system.c_str()) & kKept, kKept);
    EXPECT_TRUE(wine_test::FileExists(copy)) << "the link was removed";
    EXPECT_TRUE(wine_test::ListDirectory(earlier.places.windows + "\\Temp", "~Kelvane-*").empty());
}

// A level of the install directory that is a link (made here with the
// system's ln: Wine lists a Unix link to a folder as a directory and reparse
// point, but opens it as the folder it points to whatever
// FILE_FLAG_OPEN_REPARSE_POINT asks; the path the system reaches gives it
// away, where Windows sees the reparse point): every engine file would land
// behind it. The installation ends with 1603, names the level in its log, and
// writes nothing behind the link.
TEST(KelvaneFaults, InstallFolderLevelThatIsALinkEndsTheInstallation) {
    const std::string exe = PlaceInstaller("level-link", InstallerImage::Get().bytes);
    const std::string logs = wine_test::MakeTempFolder("logs");
    const char* const levels[] = {"Gemeinsame Dateien", "Borland Shared", "BDE"};
    for (int linked = 0; linked < 3; ++linked) {
        SCOPED_TRACE(levels[linked]);
        // A program-files folder of its own for each case.
        const std::string programFiles = "C:\\Programme " + std::to_string(linked);
        ASSERT_NO_FATAL_FAILURE(SetProgramFilesFolder(programFiles));
        const std::string elsewhere = "C:\\Elsewhere " + std::to_string(linked);
        CreateDirectoryA(elsewhere.c_str(), nullptr);
        ASSERT_TRUE(wine_test::WriteFile(elsewhere + "\\the user's.txt", "the user's"));
        std::string level = programFiles;
        for (int i = 0; i < linked; ++i) {
            level += std::string("\\") + levels[i];
            CreateDirectoryA(level.c_str(), nullptr);
        }
        level += std::string("\\") + levels[linked];
        ASSERT_TRUE(wine_test::MakeSymbolicLink(elsewhere, level));

        const std::string log = logs + "\\level-" + std::to_string(linked) + ".log";
        wine_test::Process run(exe, "/autoinstall \"/log=" + log + "\"");
        ASSERT_TRUE(run.Started());
        DWORD exitCode = 0;
        ASSERT_TRUE(run.Wait(kRunTimeout, &exitCode));
        EXPECT_EQ(exitCode, kFailed);
        EXPECT_EQ(wine_test::NamesIn(elsewhere), std::vector<std::string>{"the user's.txt"})
            << "written behind the link";
        EXPECT_FALSE(wine_test::KeyExists(kUninstallKey));
        const std::string text = ReadFileText(log);
        EXPECT_NE(text.find("directories failed: error, the directory " + level + "\\ is refused, "), std::string::npos)
            << text;
    }
}

// Windows cannot replace a library that a running program has loaded (the
// welcome screen holds the older engine so, and so may any database program),
// but it can rename it. Wine would replace a loaded library, so the test holds
// the engine file the way Windows holds the mapped image: open for reading,
// shared for reading and renaming, not for writing. The installation moves
// the older engine aside, puts the new one in place and has Windows delete
// the older one at its next start.
TEST(KelvaneFaults, EngineInUseIsReplacedAndTheOlderOneDeletedAtTheNextStart) {
    EarlierInstallation earlier;
    const InstallPlaces& places = earlier.places;
    earlier.LayOut();
    const std::string engine = places.installDir + "IDAPI32.DLL";
    const std::string older = ReadFileText(engine);
    ScopedHandle holder(CreateFileA(engine.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.IsValid());
    ExpectContainedRun(earlier, kRestartRequired, "engine-in-use", InstallerImage::Get().bytes, &holder);
    ExpectCompleteInstallation(places);

    const std::vector<wine_test::DirectoryEntry> aside = wine_test::ListDirectory(places.installDir, "old*.tmp");
    ASSERT_EQ(aside.size(), 1u);
    const std::string asidePath = places.installDir + aside[0].name;
    EXPECT_TRUE(FileHolds(asidePath, older));
    // Its deletion waits for the next start: the NT path, then an empty target.
    char pending[1 << 16] = {};
    DWORD size = sizeof pending - 2;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager",
                           "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, pending, &size),
              ERROR_SUCCESS);
    bool scheduled = false;
    for (const char* text = pending; *text != '\0' && text < pending + size;) {
        const std::string source = text;
        text += source.size() + 1;
        const std::string target = text;
        text += target.size() + 1;
        scheduled = scheduled || (Upper(source) == Upper("\\??\\" + asidePath) && target.empty());
    }
    EXPECT_TRUE(scheduled) << asidePath;
    DeleteFileA(asidePath.c_str());
}

TEST(KelvaneFaults, ReadOnlyEngineFilesAreReplaced) {
    // An earlier installation whose engine files are read-only (copied from
    // a CD, say): the installation replaces them, as it replaces any earlier
    // engine file, and the files it leaves are not read-only, so that Morrant
    // can remove them.
    InstallPlaces places;
    EarlierInstallation earlier;
    earlier.LayOut();
    const std::vector<std::string> readOnly = {"IDAPI32.DLL", "IDAPI32.CFG", "BLW32.DLL", "JAPAN.BTL"};
    for (const std::string& name : readOnly) {
        const std::string path = places.installDir + name;
        if (!wine_test::FileExists(path)) {
            ASSERT_TRUE(wine_test::WriteFile(path, "earlier " + name));
        }
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ExpectContainedRun(earlier, kSucceeded, "read-only", InstallerImage::Get().bytes);
    ExpectCompleteInstallation(places);
    for (const std::string& name : readOnly)
        EXPECT_EQ(GetFileAttributesA((places.installDir + name).c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << name;
}

TEST(KelvaneFaults, DiskFullDuringTheExtraction) {
    // The harness mounts a small file system of the test's own when asked.
    std::string why;
    const std::string small = wine_test::SmallDisk(why);
    if (small.empty())
        GTEST_SKIP() << "no small file system for the disk-full case: " << why;
    ASSERT_NO_FATAL_FAILURE(SetProgramFilesFolder(small + "\\Programme"));

    InstallPlaces places;
    EarlierInstallation earlier;
    earlier.LayOut();
    // Room for the carved library and archive and about half of the
    // extracted engine: the disk fills up in the middle of the extraction.
    const Bytes& image = InstallerImage::Get().bytes;
    ULONGLONG extracted = 0;
    for (const auto& entry : InstallerImage::Get().files)
        extracted += entry.second.size();
    ULARGE_INTEGER free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA(small.c_str(), &free, nullptr, nullptr));
    const ULONGLONG wanted = (image.size() - UnzipLibraryOffset) + extracted / 2;
    ASSERT_GT(free.QuadPart, wanted) << "the small file system is too small for this case";
    const std::string filler = small + "\\filler";
    ASSERT_TRUE(WriteBytes(filler, Bytes(static_cast<size_t>(free.QuadPart - wanted), 0)));

    ExpectContainedRun(earlier, kFailed, "disk-full", image);
    // No half-written file took an engine file's place.
    for (const auto& [name, data] : InstallerImage::Get().files) {
        const std::string path = places.installDir + name;
        if (wine_test::FileExists(path) && ReadBytes(path) != data && Upper(name) != "IDAPI32.DLL" &&
            Upper(name) != "IDAPI32.CFG")
            ADD_FAILURE() << path << " holds neither the payload nor nothing";
    }

    // With room again the next run succeeds.
    ASSERT_TRUE(DeleteFileA(filler.c_str()));
    ExpectContainedRun(earlier, kSucceeded, "disk-full-again", image);
    ExpectCompleteInstallation(places);
}

TEST(KelvaneFaults, TwoInstallersAtOnce) {
    InstallPlaces places;
    EarlierInstallation earlier;
    earlier.LayOut();
    const std::string first = PlaceInstaller("first", InstallerImage::Get().bytes);
    const std::string second = PlaceInstaller("second", InstallerImage::Get().bytes);
    const Snapshot before("C:");
    UnattendedRun runs[2];
    std::thread other([&] { runs[1] = RunUnattended(second, "", kRunTimeout); });
    runs[0] = RunUnattended(first, "", kRunTimeout);
    other.join();
    for (const UnattendedRun& run : runs) {
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.ended);
        EXPECT_FALSE(run.windowSeen);
        // One at a time: the one that comes while the other runs touches nothing.
        EXPECT_TRUE(run.exitCode == kSucceeded || run.exitCode == kAnotherRunning) << run.exitCode;
    }
    EXPECT_TRUE(runs[0].exitCode == kSucceeded || runs[1].exitCode == kSucceeded);
    for (const std::string& path : Snapshot("C:").ChangedSince(before))
        EXPECT_TRUE(places.Allows(path)) << "written outside an installation's places: " << path;
    earlier.ExpectNothingLost();
    ExpectCompleteInstallation(places);
    std::printf("[ note     ] exit codes %lu and %lu\n", runs[0].exitCode, runs[1].exitCode);
}

TEST(KelvaneFaults, PathsWithUmlauts) {
    // A user named Jürgen downloads the installer; the program-files folder
    // has a German name with an umlaut. Paths are 8-bit, code page 1252.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the 8-bit code page here is " << GetACP() << ", not 1252";
    const std::string programFiles = "C:\\Programme f\xfcr J\xfcrgen";
    ASSERT_NO_FATAL_FAILURE(SetProgramFilesFolder(programFiles));
    CreateDirectoryA("C:\\users", nullptr);
    const std::string downloads = "C:\\users\\J\xfcrgen";
    CreateDirectoryA(downloads.c_str(), nullptr);
    CreateDirectoryA((downloads + "\\Downloads \xc4\xd6\xdc").c_str(), nullptr);
    const std::string exe = downloads + "\\Downloads \xc4\xd6\xdc\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, InstallerImage::Get().bytes));

    InstallPlaces places;
    ASSERT_EQ(places.installDir, programFiles + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\");
    const UnattendedRun outcome = RunUnattended(exe, downloads, kRunTimeout);
    ASSERT_TRUE(outcome.ended);
    // Exit 0 includes the final probe: the engine found through a DLLPATH
    // with umlauts.
    EXPECT_EQ(outcome.exitCode, kSucceeded);
    ExpectCompleteInstallation(places);

    // Morrant removes it again.
    const wine_test::MorrantRemoval removal = wine_test::RemoveThroughMorrant(places.placed[1], kRunTimeout, [&] {
        EXPECT_EQ(GetFileAttributesA(places.installDir.c_str()), INVALID_FILE_ATTRIBUTES) << "the engine folder stays";
        EXPECT_EQ(TextIn(kEngineKey, "DLLPATH"), wine_test::kNoText);
    });
    ASSERT_TRUE(removal.asked && removal.completed);
    EXPECT_TRUE(removal.ended);
    wine_test::EndInterpreters();
}

// Users whose names the 8-bit code page cannot spell: the installer reads
// and copies its own image by its wide path. Started with CreateProcessW, as
// Explorer starts it.
TEST(KelvaneFaults, PathsBeyondTheCodePage) {
    const std::wstring folders[] = {L"C:\\users\\Micha\u0142", L"C:\\users\\\u0418\u0432\u0430\u043d"};
    const std::string placed = PlaceInstaller("wide-source", InstallerImage::Get().bytes);
    InstallPlaces places;
    CreateDirectoryW(L"C:\\users", nullptr);
    for (const std::wstring& user : folders) {
        const std::wstring downloads = user + L"\\Downloads";
        CreateDirectoryW(user.c_str(), nullptr);
        CreateDirectoryW(downloads.c_str(), nullptr);
        const std::wstring exe = downloads + L"\\Kelvane.exe";
        ASSERT_TRUE(CopyFileW(std::wstring(placed.begin(), placed.end()).c_str(), exe.c_str(), FALSE));
        DeleteFileA((places.installDir + "IDAPI32.DLL").c_str());

        std::wstring command = L"\"" + exe + L"\" /autoinstall";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, downloads.c_str(),
                                   &startup, &process));
        ScopedHandle thread(process.hThread), handle(process.hProcess);
        ASSERT_EQ(WaitForSingleObject(handle.Get(), kRunTimeout), WAIT_OBJECT_0);
        DWORD exitCode = 99;
        GetExitCodeProcess(handle.Get(), &exitCode);
        EXPECT_EQ(exitCode, kSucceeded) << wine_test::CrashOf(exitCode);
        ExpectCompleteInstallation(places);
    }
}

}  // namespace

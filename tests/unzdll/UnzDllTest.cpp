// The unzip library through its exported C interface, under Wine.
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipWriter.h"
#include "tests/zip/ZipSamples.h"
#include "unzdll/UnzDll.h"

#include "common/Scoped.h"
#include "tests/support/TestZip.h"
#include "tests/support/WineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using wine_test::Bytes;
using wine_test::FileHolds;
using wine_test::NamesIn;
using wine_test::ReadFileText;

// The pointers taken from the DLL may be called only while it stays loaded, so a test keeps its
// Library object alive for as long as it calls through exec.
class Library {
  public:
    Library() : module_(LoadLibraryA(wine_test::WinePath(KELVANE_UNZDLL).c_str())) {
        // The constructor body runs after module_ is initialised, which Get depends on. A missing
        // export leaves its pointer null, as GetProcAddress returns null for an unknown name;
        // ExportsAndVersions is the test that checks for this.
        exec = Get<UnzDllExecFn>(UNZ_DLL_EXEC_NAME);
        version = Get<GetUnzDllVersionFn>(UNZ_DLL_VERSION_NAME);
        privVersion = Get<GetUnzDllPrivVersionFn>(UNZ_DLL_PRIV_VERSION_NAME);
    }
    UnzDllExecFn exec = nullptr;
    GetUnzDllVersionFn version = nullptr;
    GetUnzDllPrivVersionFn privVersion = nullptr;

  private:
    template <typename Function>
    Function Get(const char* name) {
        // The detour through void (*)() keeps GCC's cast-function-type warning quiet, since GCC
        // takes that type as a match for every function type. Function must agree with the
        // export's real signature and calling convention, because nothing checks it here.
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_.Get(), name)));
    }
    ScopedLibrary module_;
};

// Collects the library's reports; answers as the test says.
struct Listener {
    std::vector<std::pair<int, std::string>> messages;
    std::vector<DWORD> systemErrors;  // of each message
    std::vector<std::string> questions;
    int progress = 0;
    // These hold the values of the latest progress report only, so after a run they show where the
    // progress ended.
    ULONGLONG lastDone = 0, lastTotal = 0;
    // Left empty, each report is answered with UNZ_CALLBACK_CONTINUE. A test may set it after the
    // Request is built, because Callback reads it afresh at each report.
    std::function<int(UnzReport&)> answer;

    static int WINAPI Callback(UnzReport* report, void* context) {
        auto* self = static_cast<Listener*>(context);
        const std::string entry = report->entry != nullptr ? report->entry : "";
        if (report->kind == UNZ_REPORT_MESSAGE) {
            self->messages.emplace_back(report->code, report->text);
            self->systemErrors.push_back(report->systemError);
        } else if (report->kind == UNZ_REPORT_OVERWRITE)
            self->questions.push_back(entry);
        else if (report->kind == UNZ_REPORT_PROGRESS) {
            ++self->progress;
            self->lastDone = report->bytesDone;
            self->lastTotal = report->bytesTotal;
        }
        return self->answer ? self->answer(*report) : UNZ_CALLBACK_CONTINUE;
    }
};

// Builds a filled-in request that can be passed to exec as it is. It keeps bare pointers to the
// archive path, the directory and the listener, so these must be named variables that outlive the
// request. A copy would still point to the specList of the original, so pass it by address.
struct Request : UnzRequest {
    std::vector<const char*> specList;
    Request(const std::string& archive,
            const std::string& dir,
            Listener& listener,
            DWORD opts,
            std::vector<const char*> specs = {"*"})
        : UnzRequest{}, specList(std::move(specs)) {
        // The library compares this with the structure size it knows and refuses a request that
        // differs; NegativeResults sets it one byte short to show this.
        size = sizeof(UnzRequest);
        options = opts;
        this->archive = archive.c_str();
        // The parameter specs was moved from in the initialiser list, so the pointer and the count
        // must come from the member specList, which lives as long as the request.
        this->specs = specList.data();
        specCount = static_cast<int>(specList.size());
        extractDir = dir.c_str();
        password = "";
        passwordRetries = 1;
        callback = Listener::Callback;
        context = &listener;
    }
};

// An archive whose stored names are patched in after writing (same length).
std::string WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zip::ZipWriter writer;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A plain stand-in of the same length, unique by its number.
        std::string placeholder(entries[i].first.size(), 'p');
        // Entry 0 named "plain.txt" is first stored as "0pppppppp", and entry 3 named ".." as
        // "3p". A name must be at least as long as the digits of its index, otherwise the
        // placeholder grows and no longer has the length of the real name.
        placeholder.replace(0, std::to_string(i).size(), std::to_string(i));
        writer.Add(placeholder, Bytes(entries[i].second.begin(), entries[i].second.end()));
    }
    Bytes zip = writer.Finish();
    // The patching works on the finished bytes, so names such as ".." or "C:evil.txt" never pass
    // through the writer. The index is the position in which the entry was added.
    for (std::size_t i = 0; i < entries.size(); ++i)
        wine_test::PatchName(zip, i, entries[i].first);
    wine_test::WriteBytes(path, zip);
    return path;
}

TEST(UnzDll, ExportsAndVersions) {
    Library library;
    ASSERT_NE(library.exec, nullptr);
    ASSERT_NE(library.version, nullptr);
    ASSERT_NE(library.privVersion, nullptr);
    EXPECT_EQ(library.version(), 176);
    EXPECT_EQ(library.privVersion(), 1762001);

    // The version resource: file version 1.76.2.1.
    const std::string path = wine_test::WinePath(KELVANE_UNZDLL);
    DWORD ignored = 0;
    // GetFileVersionInfoSizeA returns 0 on failure, which makes an empty vector and stops the test
    // at the next check.
    std::vector<char> info(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    // After the query this points into info rather than to a copy, so info has to stay alive and
    // unchanged while it is read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts, the higher one first: 1.76 becomes 65536 + 76 = 65612,
    // and 2.1 becomes 131072 + 1 = 131073.
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 76u);
    EXPECT_EQ(fixed->dwFileVersionLS, (2u << 16) | 1u);
}

TEST(UnzDll, WritesSafeBareNamesAndRefusesTheRest) {
    Library library;
    const std::string dir = wine_test::MakeTempFolder("names") + "\\";
    const std::string outside = wine_test::MakeTempFolder("names-outside") + "\\";
    const std::string archive =
        WriteArchive(wine_test::MakeTempFolder("names-archive") + "\\a.zip", {{"plain.txt", "plain"},
                                                                              {"sub/dir/deep.txt", "deep"},
                                                                              {"../names-outside/escape.txt", "escape"},
                                                                              {"..", "dots"},
                                                                              {"C:evil.txt", "colon"},
                                                                              {"NUL.txt", "device"},
                                                                              {"lpt\xB2.txt", "superscript"},
                                                                              {"folder/", ""},
                                                                              {"skip.dat", "not selected"}});
    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE, {"*.txt", "?."});
    EXPECT_EQ(library.exec(&request), 3);
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"deep.txt", "escape.txt", "plain.txt"}));
    EXPECT_TRUE(FileHolds(dir + "escape.txt", "escape"));
    EXPECT_TRUE(NamesIn(outside).empty()) << "nothing written outside the extraction directory";
    std::vector<std::string> refused;
    for (const auto& [code, text] : listener.messages) {
        EXPECT_EQ(code, UNZ_MSG_NAME) << text;
        refused.push_back(text);
    }
    EXPECT_EQ(refused,
              (std::vector<std::string>{"..: entry name is \".\" or \"..\"", "C:evil.txt: entry name contains \":\"",
                                        "NUL.txt: entry name is a reserved device name",
                                        "lpt\xB2.txt: entry name is a reserved device name"}));

    // With directory names the stored directories are recreated, still below dir.
    const std::string withDirs = wine_test::MakeTempFolder("names-dirs") + "\\";
    Listener second;
    Request dirRequest(archive, withDirs, second, UNZ_OPT_OVERWRITE | UNZ_OPT_DIRNAMES);
    EXPECT_EQ(library.exec(&dirRequest), 3);
    EXPECT_TRUE(FileHolds(withDirs + "sub\\dir\\deep.txt", "deep"));
    EXPECT_EQ(NamesIn(withDirs), (std::vector<std::string>{"folder", "plain.txt", "skip.dat", "sub"}));
    EXPECT_TRUE(NamesIn(outside).empty());
}

TEST(UnzDll, ReplacesOnlySoundEntriesAndAsksWithoutOverwrite) {
    Library library;
    const std::string dir = wine_test::MakeTempFolder("replace") + "\\";
    const std::string archiveDir = wine_test::MakeTempFolder("replace-archive") + "\\";
    std::string archive = WriteArchive(archiveDir + "a.zip", {{"a.txt", "new a"}, {"b.txt", std::string(5000, 'b')}});
    ASSERT_TRUE(wine_test::WriteFile(dir + "a.txt", "old a"));
    ASSERT_TRUE(wine_test::WriteFile(dir + "b.txt", "old b"));

    // Without overwrite: one question per existing file; "no" keeps it.
    Listener declining;
    declining.answer = [](UnzReport& report) {
        if (report.kind == UNZ_REPORT_OVERWRITE) {
            EXPECT_EQ(report.answer, 0) << "preset: keep the file";
            report.answer = std::string(report.entry) == "b.txt" ? 1 : 0;
        }
        return UNZ_CALLBACK_CONTINUE;
    };
    Request ask(archive, dir, declining, 0);
    EXPECT_EQ(library.exec(&ask), 1);
    EXPECT_EQ(declining.questions, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(FileHolds(dir + "a.txt", "old a"));
    EXPECT_TRUE(FileHolds(dir + "b.txt", std::string(5000, 'b')));

    // A damaged entry (wrong CRC in both headers) leaves the existing file as it was.
    Bytes bytes = wine_test::ReadBytes(archive);
    wine_test::DamageCrc(bytes, wine_test::FindHeaders(bytes, "b.txt"));
    ASSERT_TRUE(wine_test::WriteBytes(archive, bytes));
    ASSERT_TRUE(wine_test::WriteFile(dir + "b.txt", "old b"));
    Listener overwriting;
    Request replace(archive, dir, overwriting, UNZ_OPT_OVERWRITE);
    EXPECT_EQ(library.exec(&replace), 1);
    EXPECT_TRUE(overwriting.questions.empty()) << "no question with overwrite on";
    EXPECT_TRUE(FileHolds(dir + "a.txt", "new a"));
    EXPECT_TRUE(FileHolds(dir + "b.txt", "old b"));
    ASSERT_EQ(overwriting.messages.size(), 1u);
    EXPECT_EQ(overwriting.messages[0],
              std::make_pair(UNZ_MSG_DAMAGED, std::string("b.txt: the entry's CRC-32 is wrong")));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"a.txt", "b.txt"})) << "no temporary file left";

    // Test only: checks, writes nothing.
    Listener testing;
    Request test(archive, dir, testing, UNZ_OPT_TEST);
    ASSERT_TRUE(wine_test::WriteFile(dir + "a.txt", "old a"));
    EXPECT_EQ(library.exec(&test), 1);
    EXPECT_TRUE(FileHolds(dir + "a.txt", "old a"));
}

// The deletions that Windows carries out at its next start.
constexpr char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingRenames[] = "PendingFileRenameOperations";

// Returns the raw bytes of the value, with the zero bytes that separate and end its strings. An
// absent value gives an empty vector, which SetPendingRenames takes as "no such value".
std::vector<char> PendingRenames() {
    std::vector<char> value(1 << 16);
    DWORD size = static_cast<DWORD>(value.size());
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, RRF_RT_REG_MULTI_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
        size = 0;
    value.resize(size);
    return value;
}

// The counterpart of PendingRenames: an empty vector deletes the value instead of storing an empty
// one, so a machine that had none ends up with none again.
void SetPendingRenames(const std::vector<char>& value) {
    if (value.empty())
        RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames);
    else
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, REG_MULTI_SZ, value.data(),
                        static_cast<DWORD>(value.size()));
}

// Windows maps a loaded library so that writing or replacing the file fails
// while renaming it works; a running program holds the engine library so.
// Wine lets a loaded library be replaced, so the test holds the target the
// way Windows holds the mapped image: open for reading, shared for reading
// and deletion (renaming) but not for writing. A file held without sharing
// its deletion cannot be moved aside either: it stays, and so does the run's
// error for that entry.
TEST(UnzDll, ReplacesAFileInUseByRenamingItAside) {
    Library library;
    const std::vector<char> pendingBefore = PendingRenames();
    enum class Outcome { MovedAside, Kept, AlreadyThere };
    struct Case {
        const char* holder;
        DWORD sharing;
        const char* content;  // of the held file
        Outcome outcome;
    };
    const Case cases[] = {
        {"loaded library", FILE_SHARE_READ | FILE_SHARE_DELETE, "old engine", Outcome::MovedAside},
        {"file open without delete sharing", FILE_SHARE_READ, "old engine", Outcome::Kept},
        // Installed again over itself: nothing to replace, no restart.
        {"loaded library that is the entry already", FILE_SHARE_READ | FILE_SHARE_DELETE, "new engine",
         Outcome::AlreadyThere},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        const std::string dir = wine_test::MakeTempFolder("in-use-" + std::to_string(index++)) + "\\";
        const std::string archive = WriteArchive(wine_test::MakeTempFolder("in-use-archive") + "\\a.zip",
                                                 {{"IDAPI32.DLL", "new engine"}, {"other.txt", "other"}});
        const std::string target = dir + "IDAPI32.DLL";
        ASSERT_TRUE(wine_test::WriteFile(target, c.content));
        ScopedHandle held(CreateFileA(target.c_str(), GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        // The hold works as it does on Windows: the file cannot be replaced.
        ASSERT_TRUE(wine_test::WriteFile(dir + "probe", "probe"));
        ASSERT_FALSE(MoveFileExA((dir + "probe").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
        ASSERT_TRUE(DeleteFileA((dir + "probe").c_str()));

        Listener listener;
        Request request(archive, dir, listener, UNZ_OPT_OVERWRITE);
        EXPECT_EQ(library.exec(&request), c.outcome == Outcome::Kept ? 1 : 2);
        EXPECT_TRUE(FileHolds(dir + "other.txt", "other"));
        std::vector<std::string> names = NamesIn(dir);
        std::sort(names.begin(), names.end());
        if (c.outcome != Outcome::MovedAside) {
            EXPECT_TRUE(FileHolds(target, c.content));
            EXPECT_EQ(names, (std::vector<std::string>{"IDAPI32.DLL", "other.txt"}));
            if (c.outcome == Outcome::AlreadyThere) {
                EXPECT_TRUE(listener.messages.empty());
            } else {
                ASSERT_EQ(listener.messages.size(), 1u);
                EXPECT_EQ(listener.messages[0].first, UNZ_MSG_WRITE) << listener.messages[0].second;
            }
            continue;
        }
        ASSERT_EQ(listener.messages.size(), 1u);
        EXPECT_TRUE(FileHolds(target, "new engine"));
        // The old file lies aside in the same folder under a name of its own.
        ASSERT_EQ(names.size(), 3u);
        const auto aside = std::find_if(names.begin(), names.end(), [](const std::string& name) {
            return name != "IDAPI32.DLL" && name != "other.txt";
        });
        ASSERT_NE(aside, names.end());
        EXPECT_TRUE(FileHolds(dir + *aside, "old engine"));
        const auto& [code, text] = listener.messages[0];
        EXPECT_EQ(code, UNZ_MSG_REPLACED_IN_USE);
        EXPECT_NE(text.find(*aside), std::string::npos) << text;
        // Its deletion at the next start is scheduled (the test runs with the
        // rights to schedule it): the NT path followed by an empty target.
        const std::vector<char> pending = PendingRenames();
        const std::string entry = std::string("\\??\\") + dir + *aside;
        const auto found = std::search(pending.begin(), pending.end(), entry.begin(), entry.end(),
                                       [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        ASSERT_NE(found, pending.end()) << entry;
        const auto end = found + static_cast<std::ptrdiff_t>(entry.size());
        ASSERT_LT(end + 1, pending.end());
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(*(end + 1), '\0');  // the empty target: delete
        EXPECT_NE(text.find("deleted at the next start"), std::string::npos) << text;
    }
    SetPendingRenames(pendingBefore);
}

// New files are inflated on the library's helper threads, which take them in
// turn: the damaged entries come first and are as many as the most threads
// the library uses, so that each thread gets one (also the first thread, and
// the damaged entry first in the archive), and sound ones follow for each.
TEST(UnzDll, NewFilesGoStraightToTheirNamesAndStayOnlyWhenSound) {
    constexpr int kThreadsAtMost = 8;  // more than the library uses
    Library library;
    const std::string dir = wine_test::MakeTempFolder("new") + "\\";
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 2 * kThreadsAtMost; ++i) {
        const bool damaged = i < kThreadsAtMost;
        // Sizes apart, so that the threads finish in another order than they start.
        entries.emplace_back((damaged ? "d" : "s") + std::to_string(i) + ".txt",
                             std::string(1000 + 37000 * ((i * 5) % 7), static_cast<char>('a' + i)));
    }
    const std::string archive = WriteArchive(wine_test::MakeTempFolder("new-archive") + "\\a.zip", entries);
    Bytes bytes = wine_test::ReadBytes(archive);
    for (int i = 0; i < kThreadsAtMost; ++i)
        wine_test::DamageCrc(bytes, wine_test::FindHeaders(bytes, static_cast<std::size_t>(i)));
    ASSERT_TRUE(wine_test::WriteBytes(archive, bytes));

    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE);
    EXPECT_EQ(library.exec(&request), kThreadsAtMost);
    std::vector<std::string> sound, damaged;
    for (int i = 0; i < 2 * kThreadsAtMost; ++i)
        (i < kThreadsAtMost ? damaged : sound).push_back(entries[i].first);
    std::vector<std::string> written = NamesIn(dir);
    std::sort(sound.begin(), sound.end());
    EXPECT_EQ(written, sound) << "no damaged file, no temporary file";
    // One message for each damaged entry, in the archive's order.
    ASSERT_EQ(listener.messages.size(), damaged.size());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(listener.messages[i].first, UNZ_MSG_DAMAGED) << listener.messages[i].second;
        EXPECT_EQ(listener.messages[i].second, damaged[i] + ": the entry's CRC-32 is wrong");
    }

    // Each sound file whole, with the stored attribute and time stamp, as on a replaced file.
    FILETIME local, stored;
    ASSERT_TRUE(DosDateTimeToFileTime(zip::kFixedDosDate, zip::kFixedDosTime, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &stored));
    for (int i = kThreadsAtMost; i < 2 * kThreadsAtMost; ++i) {
        const std::string path = dir + entries[i].first;
        EXPECT_TRUE(FileHolds(path, entries[i].second)) << path;
        EXPECT_EQ(GetFileAttributesA(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << path;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &stored), 0) << path;
    }
}

TEST(UnzDll, ProgressOfALargeEntryComesInFewReportsEndingWithItsSize) {
    Library library;
    const std::string dir = wine_test::MakeTempFolder("progress") + "\\";
    const std::string archive = WriteArchive(wine_test::MakeTempFolder("progress-archive") + "\\a.zip",
                                             {{"big.bin", std::string(3 << 20, 'x')}});
    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE);
    EXPECT_EQ(library.exec(&request), 1);
    // Each report lets the program pump its messages: not one per chunk.
    EXPECT_GE(listener.progress, 1);
    // The entry has 3 MiB, or 3145728 bytes. One report for each 64 KiB would make 48, so a limit
    // of 4 catches a return to reporting by chunk.
    EXPECT_LE(listener.progress, 4);
    EXPECT_EQ(listener.lastDone, 3u << 20);
    EXPECT_EQ(listener.lastTotal, 3u << 20);
}

// Entries whose output outruns their input (highly compressible data around
// multiples of 64 KiB) and seeded random entries, written and then tested:
// every one complete and byte for byte.
TEST(UnzDll, ExtractsHighlyCompressibleAndRandomEntriesWhole) {
    Library library;
    std::vector<zip_samples::Sample> samples = zip_samples::Compressible();
    for (zip_samples::Sample& sample : zip_samples::Random(24, 12))
        samples.push_back(std::move(sample));
    zip::ZipWriter writer;
    for (const zip_samples::Sample& sample : samples)
        writer.Add(sample.name, sample.data);
    const std::string archive = wine_test::MakeTempFolder("whole-archive") + "\\a.zip";
    ASSERT_TRUE(wine_test::WriteBytes(archive, writer.Finish()));
    const std::string dir = wine_test::MakeTempFolder("whole") + "\\";

    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE);
    EXPECT_EQ(library.exec(&request), static_cast<long>(samples.size()));
    EXPECT_TRUE(listener.messages.empty()) << listener.messages[0].second;
    for (const zip_samples::Sample& sample : samples)
        EXPECT_TRUE(wine_test::FileHolds(dir + sample.name, sample.data));

    Listener testing;
    Request test(archive, dir, testing, UNZ_OPT_TEST);
    EXPECT_EQ(library.exec(&test), static_cast<long>(samples.size()));
    EXPECT_TRUE(testing.messages.empty()) << testing.messages[0].second;
}

// ", error N: " and the system's own words for N.
std::string SystemErrorSuffix(DWORD error) {
    char words[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, words,
                                  sizeof words, nullptr);
    while (length > 0 && std::isspace(static_cast<unsigned char>(words[length - 1])))
        --length;
    EXPECT_GT(length, 0u) << "the system has no words for error " << error;
    return ", error " + std::to_string(error) + ": " + std::string(words, length);
}

// Incompressible: the archive holds as many bytes as the file.
std::string RandomText(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return text;
}

// Out of room (a file system of 64 KiB that the harness mounts as C:\Klein): the
// message names the system's error, 112, in its own words, and the library
// leaves nothing behind, a file it was to replace untouched.
TEST(UnzDll, AWriteThatFailsNamesTheSystemsError) {
    char small[MAX_PATH] = {}, refused[512] = {};
    if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_REFUSED", refused, sizeof refused) > 0)
        GTEST_SKIP() << "no small file system: " << refused;
    if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_PATH", small, MAX_PATH) == 0)
        GTEST_SKIP() << "no small file system: the harness was not asked for one";
    std::printf("on a file system of 64 KiB at %s\n", small);
    Library library;
    const std::string dir = std::string(small) + "\\";
    const std::string archive =
        WriteArchive(wine_test::MakeTempFolder("full-archive") + "\\a.zip",
                     {{"NEW.DLL", RandomText(256 << 10, 1)}, {"OLD.DLL", RandomText(256 << 10, 2)}});
    ASSERT_TRUE(wine_test::WriteFile(dir + "OLD.DLL", "the earlier library"));

    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE);
    EXPECT_EQ(library.exec(&request), 0);
    const std::string cause = SystemErrorSuffix(ERROR_DISK_FULL);
    ASSERT_EQ(listener.messages.size(), 2u);
    const char* names[] = {"NEW.DLL", "OLD.DLL"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listener.messages[i].first, UNZ_MSG_WRITE);
        EXPECT_EQ(listener.messages[i].second, std::string(names[i]) + ": cannot be written" + cause);
        EXPECT_EQ(listener.systemErrors[i], static_cast<DWORD>(ERROR_DISK_FULL));
    }
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"OLD.DLL"}) << "no partial file";
    EXPECT_TRUE(FileHolds(dir + "OLD.DLL", "the earlier library"));
}

// A create and a rename that the system refuses: the message names its error.
TEST(UnzDll, ACreateOrRenameThatFailsNamesTheSystemsError) {
    Library library;
    const std::string dir = wine_test::MakeTempFolder("refused") + "\\";
    const std::string archive = WriteArchive(wine_test::MakeTempFolder("refused-archive") + "\\a.zip",
                                             {{"sub/a.txt", "a"}, {"held.txt", "new"}});
    // A file where the entry's folder should go, and a file held open without
    // delete sharing, which Windows will neither replace nor rename.
    ASSERT_TRUE(wine_test::WriteFile(dir + "sub", "a file"));
    ASSERT_TRUE(wine_test::WriteFile(dir + "held.txt", "old"));
    ScopedHandle held(CreateFileA((dir + "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    Listener listener;
    Request request(archive, dir, listener, UNZ_OPT_OVERWRITE | UNZ_OPT_DIRNAMES);
    EXPECT_EQ(library.exec(&request), 0);
    ASSERT_EQ(listener.messages.size(), 2u);
    EXPECT_EQ(listener.messages[0], std::make_pair(UNZ_MSG_WRITE, "sub/a.txt: cannot create directory " + dir + "sub" +
                                                                      SystemErrorSuffix(ERROR_ALREADY_EXISTS)));
    EXPECT_EQ(listener.systemErrors[0], static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Windows answers access denied or a sharing violation, whichever it finds first.
    const DWORD refusal = listener.systemErrors[1];
    EXPECT_TRUE(refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION) << refusal;
    EXPECT_EQ(listener.messages[1], std::make_pair(UNZ_MSG_WRITE, "held.txt: cannot replace " + dir + "held.txt" +
                                                                      SystemErrorSuffix(refusal)));
    held.Reset();
    EXPECT_TRUE(FileHolds(dir + "held.txt", "old"));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"held.txt", "sub"})) << "no temporary file left";
}

TEST(UnzDll, NegativeResults) {
    Library library;
    const std::string dir = wine_test::MakeTempFolder("results") + "\\";
    const std::string archive = WriteArchive(dir + "a.zip", {{"a.txt", std::string(100000, 'a')}});
    // Kept apart from the folder of the archive, so that an empty out means that a failed run
    // wrote nothing.
    const std::string out = wine_test::MakeTempFolder("results-out") + "\\";

    EXPECT_EQ(library.exec(nullptr), UNZ_ERR_STRUCTURE);
    Listener listener;
    Request wrongSize(archive, out, listener, UNZ_OPT_OVERWRITE);
    // One byte short is enough for a refusal: the size must match exactly before the library uses
    // the other fields.
    wrongSize.size = sizeof(UnzRequest) - 1;
    EXPECT_EQ(library.exec(&wrongSize), UNZ_ERR_STRUCTURE);

    struct Case {
        const char* what;
        std::string archive;
        std::string dir;
        int answer;
        long result;
    };
    // The DLL itself serves as a file that exists but is no zip archive. The last two rows use a
    // good archive and directory, so there the result comes from the callback's answer alone.
    const Case cases[] = {
        {"archive missing", dir + "none.zip", out, UNZ_CALLBACK_CONTINUE, UNZ_ERR_ABORT},
        {"not a zip", wine_test::WinePath(KELVANE_UNZDLL), out, UNZ_CALLBACK_CONTINUE, UNZ_ERR_ABORT},
        {"directory missing", archive, out + "none\\", UNZ_CALLBACK_CONTINUE, UNZ_ERR_ABORT},
        {"cancelled", archive, out, UNZ_CALLBACK_CANCEL, UNZ_ERR_CANCELLED},
        {"handler failed", archive, out, UNZ_CALLBACK_FAILED, UNZ_ERR_HANDLER},
    };
    for (const Case& c : cases) {
        Listener answering;
        // Gives the same answer to each report whatever its kind, so the run ends at the first one
        // that gets a cancel or a failure.
        answering.answer = [&](UnzReport&) { return c.answer; };
        Request request(c.archive, c.dir, answering, UNZ_OPT_OVERWRITE);
        EXPECT_EQ(library.exec(&request), c.result) << c.what;
        // This checks out in the "directory missing" case too, so the library must not create the
        // missing folder "none" either.
        EXPECT_TRUE(NamesIn(out).empty()) << c.what << ": nothing left behind";
    }

    // A request from inside a report is refused while the first one runs.
    Listener reentering;
    // Starts at 0, which is not an error code, so the last check also fails if no report arrived
    // and the inner call never ran.
    long inner = 0;
    Request request(archive, out, reentering, UNZ_OPT_OVERWRITE);
    // The function needs the request by reference, so it is set after the request is built. The
    // inner call returns at once with UNZ_ERR_BUSY and makes no reports of its own, otherwise this
    // would recurse.
    reentering.answer = [&](UnzReport&) {
        inner = library.exec(&request);
        return UNZ_CALLBACK_CONTINUE;
    };
    // The outer run still extracts its one entry, so the refused inner call does not disturb the
    // state of the run in progress.
    EXPECT_EQ(library.exec(&request), 1);
    EXPECT_EQ(inner, UNZ_ERR_BUSY);
}

}  // namespace

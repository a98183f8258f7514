// The archive component against the real unzip library, under Wine: the
// install sequence's calls in their order, and every failure with its texts.
#include "core/zip/ZipWriter.h"
#include "zipmaster/ZipMaster.h"

#include "tests/support/TestZip.h"
#include "tests/support/WineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using wine_test::Bytes;
using wine_test::FileHolds;
using wine_test::FindHeaders;
using wine_test::NamesIn;
using wine_test::ReadFileText;
using wine_test::WriteBytes;

// Stands in for the user interface and records what the component asks of it. `boxes` keeps the
// texts in the order shown. `cursorDepth` is back at 0 when every busy call has its counterpart,
// and `cursorCalls` tells a balanced cursor from one never touched.
struct RecordingHost : ZipMasterHost {
    std::vector<std::string> boxes;
    int processed = 0;
    int cursorDepth = 0;
    int cursorCalls = 0;
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
    void PumpMessages() override { ++processed; }
    void SetBusyCursor(bool busy) override {
        cursorDepth += busy ? 1 : -1;
        ++cursorCalls;
    }
};

// Takes the string's full length, so the NUL bytes inside the configuration entry survive.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Compares paths and texts in which the library appears as "UNZDLL.DLL" while the file on disk is
// "unzdll.dll". The bytes go through unsigned char because tolower is undefined for negative
// values other than EOF.
bool EqualIgnoringCase(std::string a, std::string b) {
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return a == b;
}

// Entries of the test payload: a directory entry and one with a directory
// part among them, which land as their bare names or not at all.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"IDAPI32.CFG", std::string("\x03\x00\x00\x00"
                                "DRIVERS",
                                11)},
    {"DelMorrant.bat", "@echo off\r\n"},
    {"BDEADMIN.EXE", std::string(200000, 'B')},
    {"engine/IDAPI32.DLL", "the engine"},
};

// Writer names are plain; the directory entry and the stored directory part
// are patched in afterwards ("dirxxx/" and "engine/" keep their lengths).
Bytes Payload() {
    zip::ZipWriter writer;
    // Entry 0 becomes the directory entry; it has no data, and its last character is the one that
    // turns into the slash.
    writer.Add("dirxxx_", Bytes());
    for (const auto& [name, data] : kFiles) {
        std::string plain = name;
        // "engine/IDAPI32.DLL" goes in as "engine_IDAPI32.DLL", of equal length, so that patching
        // the name later moves no header or offset.
        std::replace(plain.begin(), plain.end(), '/', '_');
        writer.Add(plain, Text(data));
    }
    Bytes zip = writer.Finish();
    wine_test::PatchName(zip, 0, "dirxxx/");
    // The directory entry comes first, so file i is archive entry i + 1: the engine, index 3 in
    // the table, is patched as entry 4.
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        if (kFiles[i].first.find('/') != std::string::npos)
            wine_test::PatchName(zip, i + 1, kFiles[i].first);
    }
    return zip;
}

// The trailing backslash lets the tests append file names directly; it also means that the
// component is given its directories with one.
std::string Directory(const std::string& name) {
    return wine_test::MakeTempFolder(name) + "\\";
}

// Whichever build of the library is asked for, it lands as "unzdll.dll", the name the component
// looks for. An existing copy is overwritten.
bool CopyLibrary(const char* unixPath, const std::string& directory) {
    return CopyFileA(wine_test::WinePath(unixPath).c_str(), (directory + "unzdll.dll").c_str(), FALSE) != 0;
}

// Goes through the whole sequence with the library loaded explicitly: settings, archive name, file
// specification, load, extract, release. The existing files differ from the payload in content and
// length, so an untouched or partly overwritten one would be noticed.
TEST(ZipMaster, ExtractsEveryEntryReplacingExistingFilesWithoutAQuestion) {
    const std::string d = Directory("extract");
    ASSERT_TRUE(CopyLibrary(KELVANE_UNZDLL, d));
    ASSERT_TRUE(WriteBytes(d + "files.zip", Payload()));
    ASSERT_TRUE(wine_test::WriteFile(d + "BDEADMIN.EXE", "an older engine"));
    ASSERT_TRUE(wine_test::WriteFile(d + "IDAPI32.CFG", "old"));

    RecordingHost host;
    {
        // The component lives in a block of its own, because the deletions at the end of the test
        // must come after its destruction.
        TZipMaster zipMaster(host);
        zipMaster.SetExtrOptions({ExtrOverWrite});
        zipMaster.SetDLLDirectory(d);
        EXPECT_EQ(zipMaster.DLLDirectory(), d.substr(0, d.size() - 1)) << "one trailing backslash dropped";
        zipMaster.SetZipFileName(d + "files.zip");
        EXPECT_EQ(zipMaster.ZipFileName(), d + "files.zip");
        // The archive has five entries, the directory entry and the four files.
        EXPECT_EQ(zipMaster.Count(), 4) << "the directory-only entry is left out";
        zipMaster.FSpecArgs().push_back("*");
        zipMaster.SetExtrBaseDir(d);
        zipMaster.SetTempDir(d);
        EXPECT_EQ(zipMaster.ExtrBaseDir(), d) << "kept as given";

        // Loading before Extract makes the hold outlast the extraction. Where a test leaves this
        // call out, Extract loads the library itself and lets it go again.
        EXPECT_EQ(zipMaster.LoadUnzipLibrary(), 176);
        EXPECT_TRUE(EqualIgnoringCase(zipMaster.LibraryPath(), d + "UNZDLL.DLL")) << zipMaster.LibraryPath();
        EXPECT_EQ(zipMaster.LibraryPrivateVersion(), 1762001);
        EXPECT_EQ(zipMaster.Extract(), 0) << zipMaster.Message();
        EXPECT_EQ(zipMaster.SuccessCount(), 4);
        EXPECT_EQ(zipMaster.SuccessCount(), zipMaster.Count());
        EXPECT_TRUE(zipMaster.LibraryLoaded()) << "still held after the extraction";
        EXPECT_EQ(zipMaster.ReleaseUnzipLibrary(), 0);
        EXPECT_FALSE(zipMaster.LibraryLoaded());
        EXPECT_EQ(zipMaster.ReleaseUnzipLibrary(), 0) << "a second release changes nothing";
        EXPECT_FALSE(zipMaster.Busy());
    }
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
    // A lower bound, one for each file; the exact number of reports is left open.
    EXPECT_GE(host.processed, 4) << "pending messages handled after the library's reports";
    EXPECT_EQ(host.cursorDepth, 0);
    EXPECT_GT(host.cursorCalls, 0);

    for (const auto& [name, data] : kFiles) {
        // For "engine/IDAPI32.DLL" the slash is at 6 and the name starts at 7. Without a slash,
        // npos + 1 wraps to 0 and the whole name remains.
        const std::string bare = name.substr(name.find_last_of('/') + 1);
        EXPECT_TRUE(FileHolds(d + bare, data)) << bare;
    }
    EXPECT_EQ(NamesIn(d), (std::vector<std::string>{"BDEADMIN.EXE", "DelMorrant.bat", "IDAPI32.CFG", "IDAPI32.DLL",
                                                    "files.zip", "unzdll.dll"}))
        << "no temporary files left, no directory made";
    // Compared for equality, so a read-only, hidden or system attribute on the extracted file
    // would fail as well.
    EXPECT_EQ(GetFileAttributesA((d + "IDAPI32.CFG").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // Nothing stays open or loaded once the component is gone.
    EXPECT_TRUE(DeleteFileA((d + "files.zip").c_str()));
    EXPECT_TRUE(DeleteFileA((d + "unzdll.dll").c_str()));
}

// An engine library that a running program holds loaded cannot be replaced
// on Windows, only renamed: the run still succeeds and says that a restart
// finishes it. Wine would replace a loaded library, so the file is held the
// way Windows holds a mapped image: shared for reading and renaming, not for
// writing.
TEST(ZipMaster, AFileInUseIsReplacedAndARestartFinishesIt) {
    const std::string d = Directory("in-use");
    ASSERT_TRUE(CopyLibrary(KELVANE_UNZDLL, d));
    ASSERT_TRUE(WriteBytes(d + "files.zip", Payload()));
    ASSERT_TRUE(wine_test::WriteFile(d + "IDAPI32.DLL", "the older engine"));
    // Sharing for delete is what permits the rename. Without it the file could not be moved aside,
    // which is the case tested further down with the configuration file.
    ScopedHandle held(CreateFileA((d + "IDAPI32.DLL").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    RecordingHost host;
    // Declared outside the block, since the callback keeps a reference to it for as long as the
    // component exists.
    std::vector<std::pair<int, std::string>> messages;
    {
        TZipMaster zipMaster(host);
        zipMaster.SetExtrOptions({ExtrOverWrite});
        zipMaster.SetDLLDirectory(d);
        zipMaster.SetZipFileName(d + "files.zip");
        zipMaster.FSpecArgs().push_back("*");
        zipMaster.SetExtrBaseDir(d);
        zipMaster.OnMessage = [&](int code, const std::string& text) { messages.emplace_back(code, text); };
        EXPECT_EQ(zipMaster.Extract(), 0) << zipMaster.Message();
        EXPECT_EQ(zipMaster.SuccessCount(), zipMaster.Count());
        EXPECT_TRUE(zipMaster.RestartRequired());
        EXPECT_TRUE(zipMaster.Message().empty()) << "a notice, not an error";
        // The next run starts without it.
        held.Reset();
        // With the file free again, the same component extracts once more. The restart flag must
        // describe the latest run, not stay set from the one before.
        EXPECT_EQ(zipMaster.Extract(), 0) << zipMaster.Message();
        EXPECT_FALSE(zipMaster.RestartRequired());
    }
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
    EXPECT_TRUE(FileHolds(d + "IDAPI32.DLL", "the engine"));
    // One message over both runs: the first gives the notice, the second adds none. Fatal, because
    // the checks below index the list.
    ASSERT_EQ(messages.size(), 1u);
    // Code 0 marks a notice; errors arrive with a code of their own, as the damaged entry's does.
    EXPECT_EQ(messages[0].first, 0);
    EXPECT_NE(messages[0].second.find("in use"), std::string::npos) << messages[0].second;
    // Beside the delivered files lies the older engine under a name of its own.
    std::vector<std::string> aside;
    // The name given to the older engine is not fixed, so it is found by elimination: whatever is
    // neither the library, nor the archive, nor the bare name of a payload file.
    for (const std::string& name : NamesIn(d)) {
        if (!EqualIgnoringCase(name, "unzdll.dll") && name != "files.zip" &&
            std::none_of(kFiles.begin(), kFiles.end(),
                         [&](const auto& file) { return file.first.substr(file.first.find_last_of('/') + 1) == name; }))
            aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(FileHolds(d + aside[0], "the older engine"));
    // The notice has to name the file set aside, so that the user can tell what was left behind.
    EXPECT_NE(messages[0].second.find(aside[0]), std::string::npos) << messages[0].second;
}

// One row of the failure table: how the install directory is prepared, what
// the user sees, in order, and what stays recorded.
struct Failure {
    const char* situation;
    // Fills the empty install directory; `d` ends in a backslash.
    std::function<void(const std::string& d)> prepare;
    // A function because many of the texts contain the directory. It lists the boxes of an
    // interactive run, and its last text is also the one that must stay recorded in both modes.
    std::function<std::vector<std::string>(const std::string& d)> boxes;
    // Appended to the extraction directory. Empty for the rows that extract into `d` itself.
    const char* extrBaseDirSuffix = "";
};

// The same text serves a library that is too old, one that is too new and one that lacks the
// needed export, so these rows share it.
std::string OldOrCorrupt(const std::string& d) {
    return "Unable to load " + d + "UNZDLL.DLL - It is old or corrupt";
}

// Runs each row twice, interactive and unattended, through the same calls. Only the boxes may
// differ: the error code, the recorded message, the untouched directory and the balanced cursor
// are required of both.
TEST(ZipMaster, EveryFailureShowsItsTextsOrIsRecordedUnattended) {
    const auto payload = [](const std::string& d) { WriteBytes(d + "files.zip", Payload()); };
    // Returns a function that fits `prepare`, so a row can use library(path) as it stands, or call
    // it at once with library(path)(d) among other steps. The path is captured by value, as the
    // outer call is over by then.
    const auto library = [](const char* which) { return [which](const std::string& d) { CopyLibrary(which, d); }; };
    const std::vector<Failure> failures = {
        {"no archive", library(KELVANE_UNZDLL),
         [](const std::string&) { return std::vector<std::string>{"Zip file could not be opened"}; }},
        {"not a zip archive",
         [&](const std::string& d) {
             library(KELVANE_UNZDLL)(d);
             wine_test::WriteFile(d + "files.zip", std::string(3000, 'x'));
         },
         [](const std::string&) {
             // Twice because the directory is read when the name is assigned and again by the
             // extraction. The missing archive above gives its text only once.
             return std::vector<std::string>{"This archive is not a valid Zip archive",
                                             "This archive is not a valid Zip archive"};
         }},
        {"damaged directory",
         [&](const std::string& d) {
             library(KELVANE_UNZDLL)(d);
             Bytes zip = Payload();
             // The signature's bytes are 50 4B 01 02 and the last becomes 09. The end record stays
             // intact, so the file still passes for an archive until its directory is read.
             zip[FindHeaders(zip, 0).central + 3] = 9;  // the first central header's signature
             WriteBytes(d + "files.zip", zip);
         },
         [](const std::string&) {
             // Here the two texts differ, and the second is the one recorded: the first reports
             // the damage, the second that the extraction has no archive to work on.
             return std::vector<std::string>{"A central header signature is wrong", "Error - no zip file specified!"};
         }},
        {"no library", payload,
         [](const std::string&) {
             // A library that is not found is named without a directory; one that is found but
             // will not load, as in the next row, is named with its full path.
             return std::vector<std::string>{"Failed to load UNZDLL.DLL", "Failed to load UNZDLL.DLL"};
         }},
        {"library not loadable",
         [&](const std::string& d) {
             payload(d);
             // Begins like an executable but ends long before a complete header, so the file is
             // found and the system refuses to load it.
             wine_test::WriteFile(d + "unzdll.dll", "MZ but nothing more");
         },
         [](const std::string& d) {
             return std::vector<std::string>{"Failed to load " + d + "UNZDLL.DLL",
                                             "Failed to load " + d + "UNZDLL.DLL"};
         }},
        {"library version 175",
         [&](const std::string& d) {
             payload(d);
             library(KELVANE_UNZDLL_V175)(d);
         },
         [](const std::string& d) {
             return std::vector<std::string>{OldOrCorrupt(d), OldOrCorrupt(d)};
         }},
        {"library version 301",
         [&](const std::string& d) {
             payload(d);
             // A version above the accepted one is refused just as one below it is; "old or
             // corrupt" is the text for both.
             library(KELVANE_UNZDLL_V301)(d);
         },
         [](const std::string& d) {
             return std::vector<std::string>{OldOrCorrupt(d), OldOrCorrupt(d)};
         }},
        {"library without UnzDllExec",
         [&](const std::string& d) {
             payload(d);
             // This library loads, but without the entry point there is nothing to call, so it is
             // treated like a wrong version.
             library(KELVANE_UNZDLL_NO_EXEC)(d);
         },
         [](const std::string& d) {
             return std::vector<std::string>{OldOrCorrupt(d), OldOrCorrupt(d)};
         }},
        {"library crashing in its run",
         [&](const std::string& d) {
             payload(d);
             // Loading succeeds and only the call fails, hence a single box, unlike the rows in
             // which the explicit load and the extraction each report.
             library(KELVANE_UNZDLL_CRASHES)(d);
         },
         [](const std::string&) { return std::vector<std::string>{"Fatal Error in UnzDLL.DLL: abort exception"}; }},
        // One entry, which the library's helper thread takes: its fault is
        // a fault of the call, as one on the calling thread is.
        {"library crashing on its helper thread",
         [&](const std::string& d) {
             zip::ZipWriter writer;
             writer.Add("IDAPI32.CFG", Text(std::string(200000, 'c')));
             WriteBytes(d + "files.zip", writer.Finish());
             library(KELVANE_UNZDLL_HELPER_FAULTS)(d);
         },
         [](const std::string&) { return std::vector<std::string>{"Fatal Error in UnzDLL.DLL: abort exception"}; }},
        {"missing extraction directory",
         [&](const std::string& d) {
             payload(d);
             library(KELVANE_UNZDLL)(d);
         },
         [](const std::string& d) {
             // The path appears in the text as it was given, with its trailing backslash inside
             // the quotes.
             return std::vector<std::string>{"Extract directory '" + d + "missing\\' must exist"};
         },
         "missing\\"},
    };

    int run = 0;
    for (const Failure& failure : failures) {
        for (const bool unattended : {false, true}) {
            SCOPED_TRACE(std::string(failure.situation) + (unattended ? ", unattended" : ", interactive"));
            // Each run has a folder of its own: the first row takes "failure0" and "failure1", the
            // second "failure2" and "failure3". Nothing left by one run can affect the next.
            const std::string d = Directory("failure" + std::to_string(run++));
            failure.prepare(d);
            // Taken after the preparation and before the component exists. It serves as the
            // expected listing afterwards and as the list of files to delete.
            const std::vector<std::string> before = NamesIn(d);
            const std::vector<std::string> expected = failure.boxes(d);

            RecordingHost host;
            int errCode = 0;
            std::string message;
            {
                TZipMaster zipMaster(host);
                // Must come before the archive's name is assigned, since that assignment can
                // already show a box.
                zipMaster.SetUnattended(unattended);
                zipMaster.SetExtrOptions({ExtrOverWrite});
                zipMaster.SetDLLDirectory(d);
                zipMaster.SetZipFileName(d + "files.zip");
                zipMaster.FSpecArgs().push_back("*");
                zipMaster.SetExtrBaseDir(d + failure.extrBaseDirSuffix);
                zipMaster.SetTempDir(d);
                // The result is ignored on purpose: in the library rows this call fails, and the
                // sequence still has to go on to Extract and report there.
                zipMaster.LoadUnzipLibrary();
                errCode = zipMaster.Extract();
                // Copied while the component exists; the checks on it follow after the block.
                message = zipMaster.Message();
                EXPECT_EQ(zipMaster.SuccessCount(), 0);
                zipMaster.ReleaseUnzipLibrary();
                EXPECT_FALSE(zipMaster.LibraryLoaded());
            }
            if (unattended) {
                EXPECT_TRUE(host.boxes.empty()) << "no box nobody could close";
            } else {
                // Fatal, because the loop indexes both lists by the expected length.
                ASSERT_EQ(host.boxes.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    EXPECT_TRUE(EqualIgnoringCase(host.boxes[i], expected[i])) << host.boxes[i] << " / " << expected[i];
            }
            EXPECT_NE(errCode, 0) << "the failure stays recorded";
            // Letter case is ignored because of the library's file name. With two different texts
            // the later one counts: a damaged directory leaves "Error - no zip file specified!".
            EXPECT_TRUE(EqualIgnoringCase(message, expected.back())) << message;
            EXPECT_EQ(NamesIn(d), before) << "nothing extracted";
            EXPECT_EQ(host.cursorDepth, 0);
            // Deleting doubles as a probe: a handle left open without delete sharing, or a library
            // still loaded, makes it fail.
            for (const std::string& name : before)
                EXPECT_TRUE(DeleteFileA((d + name).c_str())) << name << " still open or loaded";
        }
    }
}

// The library's messages about single entries are recorded, not shown, and
// the count tells the caller that the extraction is incomplete.
TEST(ZipMaster, DamagedEntryIsRecordedAndTheCountFallsShort) {
    const std::string d = Directory("damaged");
    ASSERT_TRUE(CopyLibrary(KELVANE_UNZDLL, d));
    Bytes zip = Payload();
    // Only the recorded checksum is altered, so the entry unpacks in full and the mismatch shows
    // when its data has been read.
    wine_test::DamageCrc(zip, FindHeaders(zip, "BDEADMIN.EXE"));
    ASSERT_TRUE(WriteBytes(d + "files.zip", zip));
    // An existing file under the damaged entry's name shows whether the old content gives way
    // before the checksum has been verified.
    ASSERT_TRUE(wine_test::WriteFile(d + "BDEADMIN.EXE", "keep me"));

    RecordingHost host;
    TZipMaster zipMaster(host);
    zipMaster.SetExtrOptions({ExtrOverWrite});
    zipMaster.SetDLLDirectory(d);
    zipMaster.SetZipFileName(d + "files.zip");
    zipMaster.FSpecArgs().push_back("*");
    zipMaster.SetExtrBaseDir(d);
    // Adds the notices about loading and unloading the library, which frame the entry's own
    // message below.
    zipMaster.SetVerbose(true);
    std::vector<std::string> notified;
    zipMaster.OnMessage = [&](int, const std::string& text) { notified.push_back(text); };
    // The library's message number is returned on top of a base, which keeps it apart from the
    // component's own codes. The damaged entry does not stop the run: the other three files are
    // still extracted.
    EXPECT_EQ(zipMaster.Extract(), kLibraryMessageCodeBase + UNZ_MSG_DAMAGED);
    EXPECT_EQ(zipMaster.Message(), "BDEADMIN.EXE: the entry's CRC-32 is wrong");
    const std::string library = d + "UNZDLL.DLL";
    // The order matters too: load, the entry's error, unload. The error reaches the callback with
    // the same text that Message keeps.
    ASSERT_EQ(notified.size(), 3u);
    EXPECT_TRUE(EqualIgnoringCase(notified[0], "Loaded " + library)) << notified[0];
    EXPECT_EQ(notified[1], zipMaster.Message());
    EXPECT_TRUE(EqualIgnoringCase(notified[2], "Unloaded " + library)) << notified[2];
    EXPECT_EQ(zipMaster.SuccessCount(), 3);
    EXPECT_EQ(zipMaster.Count(), 4);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(FileHolds(d + "BDEADMIN.EXE", "keep me")) << "a damaged entry never replaces a file";
    EXPECT_FALSE(zipMaster.LibraryLoaded()) << "the extraction's own load ends with it";
}

// The last error is the component's; the first one the library reported,
// with the system's error behind it, is kept as the cause.
TEST(ZipMaster, KeepsTheFirstLibraryErrorWithTheSystemsError) {
    // Two entries fail for different reasons: the first file is held open, and a later one has a
    // wrong checksum. This separates the error kept as the cause from the one reported last.
    const std::string d = Directory("first");
    ASSERT_TRUE(CopyLibrary(KELVANE_UNZDLL, d));
    Bytes zip = Payload();
    wine_test::DamageCrc(zip, FindHeaders(zip, "BDEADMIN.EXE"));
    ASSERT_TRUE(WriteBytes(d + "files.zip", zip));
    // The first entry's file held without delete sharing: it can be neither
    // replaced nor renamed aside.
    ASSERT_TRUE(wine_test::WriteFile(d + "IDAPI32.CFG", "held"));
    // Sharing for writing but not for delete is the reverse of the test with the engine in use:
    // there the rename worked and the run succeeded, here the entry fails.
    ScopedHandle held(CreateFileA((d + "IDAPI32.CFG").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    RecordingHost host;
    TZipMaster zipMaster(host);
    zipMaster.SetExtrOptions({ExtrOverWrite});
    zipMaster.SetDLLDirectory(d);
    zipMaster.SetZipFileName(d + "files.zip");
    zipMaster.FSpecArgs().push_back("*");
    zipMaster.SetExtrBaseDir(d);
    // The damaged entry comes after the held one in the archive, so its code and text are the last
    // and win here.
    EXPECT_EQ(zipMaster.Extract(), kLibraryMessageCodeBase + UNZ_MSG_DAMAGED);
    EXPECT_EQ(zipMaster.Message(), "BDEADMIN.EXE: the entry's CRC-32 is wrong");
    const unsigned long refusal = zipMaster.FirstSystemError();
    // Either code is accepted, since which one the system gives depends on the step at which the
    // replacement is refused.
    EXPECT_TRUE(refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION) << refusal;
    const std::string first = zipMaster.FirstLibraryMessage();
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the prefix.
    EXPECT_EQ(first.rfind("IDAPI32.CFG: cannot replace ", 0), 0u) << first;
    // The message has to carry the same number that FirstSystemError returns: a sharing violation,
    // 32, appears as ", error 32: ".
    EXPECT_NE(first.find(", error " + std::to_string(refusal) + ": "), std::string::npos) << first;
    // Four files less the held one and the damaged one.
    EXPECT_EQ(zipMaster.SuccessCount(), 2);

    // A later extraction starts afresh.
    held.Reset();
    ASSERT_TRUE(WriteBytes(d + "files.zip", Payload()));
    // The same component goes on with an undamaged archive under the old name. Neither the first
    // error nor its system code may carry over from the failed run.
    zipMaster.SetZipFileName(d + "files.zip");
    EXPECT_EQ(zipMaster.Extract(), 0);
    EXPECT_EQ(zipMaster.FirstLibraryMessage(), "");
    EXPECT_EQ(zipMaster.FirstSystemError(), 0u);
}

// The settings that the installer leaves as they come each still have their
// effect: the extraction options reach the library's request, Trace brings
// its notices, UseDirOnlyEntries lists directory entries, and an inactive
// component refuses every operation.
TEST(ZipMaster, EverySettingHasItsEffect) {
    struct Case {
        const char* setting;
        // Applied before the archive's name is assigned, because the listing of directory entries
        // and the active state already decide what that assignment lists.
        std::function<void(TZipMaster&)> apply;
        int count;                       // entries listed
        int written;                     // SuccessCount
        int notices;                     // OnMessage calls with code 0
        std::vector<std::string> files;  // in the directory afterwards
        // Null where no file is expected below the directory.
        const char* nested = nullptr;    // a file below it, with the stored directories
    };
    // In byte order, capitals before small letters, as the sorted listing is compared with it
    // element by element.
    const std::vector<std::string> bare = {"BDEADMIN.EXE", "DelMorrant.bat", "IDAPI32.CFG",
                                           "IDAPI32.DLL",  "files.zip",      "unzdll.dll"};
    const std::vector<std::string> none = {"files.zip", "unzdll.dll"};
    // Testing counts four successes yet writes no file, so `written` does not stand for files on
    // disk. In an empty directory freshen has nothing to replace and takes none, while update also
    // adds new files and takes all four.
    const Case cases[] = {
        {"overwrite", [](TZipMaster& z) { z.SetExtrOptions({ExtrOverWrite}); }, 4, 4, 0, bare},
        {"test only", [](TZipMaster& z) { z.SetExtrOptions({ExtrTest}); }, 4, 4, 0, none},
        {"freshen, nothing there yet", [](TZipMaster& z) { z.SetExtrOptions({ExtrFreshen}); }, 4, 0, 0, none},
        {"update, nothing there yet", [](TZipMaster& z) { z.SetExtrOptions({ExtrUpdate}); }, 4, 4, 0, bare},
        {"directory names",
         [](TZipMaster& z) {
             // The engine now goes to its stored directory, so it is absent from the flat list and
             // is checked through `nested`.
             z.SetExtrOptions({ExtrDirNames, ExtrOverWrite});
         },
         4,
         4,
         0,
         {"BDEADMIN.EXE", "DelMorrant.bat", "IDAPI32.CFG", "files.zip", "unzdll.dll"},
         "engine\\IDAPI32.DLL"},
        {"trace",
         [](TZipMaster& z) {
             // Four notices for four files; without Trace the same extraction gives none.
             z.SetExtrOptions({ExtrOverWrite});
             z.Trace = true;
         },
         4, 4, 4, bare},
        {"directory entries listed",
         [](TZipMaster& z) {
             // The listing grows to five, but the success count stays at four: the directory entry
             // is listed and not counted as extracted.
             z.SetExtrOptions({ExtrOverWrite});
             z.UseDirOnlyEntries = true;
         },
         5, 4, 0, bare},
        {"inactive",
         [](TZipMaster& z) {
             // An inactive component lists nothing and extracts nothing, and Extract still returns
             // 0 instead of an error.
             z.SetExtrOptions({ExtrOverWrite});
             z.Active = false;
         },
         0, 0, 0, none},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new folder for every case; files from an earlier one would give freshen something to
        // replace.
        const std::string d = Directory("setting" + std::to_string(run++));
        ASSERT_TRUE(CopyLibrary(KELVANE_UNZDLL, d));
        ASSERT_TRUE(WriteBytes(d + "files.zip", Payload()));

        RecordingHost host;
        int notices = 0;
        {
            TZipMaster zipMaster(host);
            c.apply(zipMaster);
            // Counts only code 0, so an error message would not pass for a notice.
            zipMaster.OnMessage = [&](int code, const std::string&) { notices += code == 0 ? 1 : 0; };
            zipMaster.SetDLLDirectory(d);
            zipMaster.SetZipFileName(d + "files.zip");
            EXPECT_EQ(zipMaster.Count(), c.count);
            zipMaster.FSpecArgs().push_back("*");
            zipMaster.SetExtrBaseDir(d);
            // Expected of every case, even where no file is written: having nothing to do is not a
            // failure.
            EXPECT_EQ(zipMaster.Extract(), 0) << zipMaster.Message();
            EXPECT_EQ(zipMaster.SuccessCount(), c.written);
        }
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
        EXPECT_EQ(notices, c.notices);
        std::vector<std::string> files;
        // Directories are left out because extracting with stored names makes "engine" here, which
        // the expected lists of files do not contain.
        for (const wine_test::DirectoryEntry& entry : wine_test::ListDirectory(d)) {
            if (!entry.IsDirectory())
                files.push_back(entry.name);
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        if (c.nested != nullptr) {
            EXPECT_TRUE(FileHolds(d + c.nested, "the engine"));
        }
    }
}

}  // namespace

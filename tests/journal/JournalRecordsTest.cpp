// The journal's records as bytes: read back as written, a last record cut
// off anywhere or damaged counts as not written, an earlier one damaged
// makes the journal untrustworthy, and a journal naming anything but the
// installation's places is refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/journal/JournalRecords.h"

namespace {

using journal::Act;
using journal::Record;

const std::vector<Record> kRecords = {
    {Act::Folder, "C:\\P\\BDE", "", "", "", false, 0, ""},
    {Act::BackUp, "C:\\P\\BDE\\IDAPI32.DLL", "C:\\P\\BDE\\~alt\\IDAPI32.DLL", "", "", false, 0, ""},
    {Act::Place, "C:\\P\\BDE\\IDAPI32.DLL", "C:\\P\\BDE\\~alt\\IDAPI32.DLL", "C:\\P\\BDE\\IDAPI32.DLL.~neu", "", false,
     0, ""},
    {Act::Value, "Software\\Borland\\Database Engine", "", "", "DLLPATH", true, 1, std::string("C\0:\0\0\0", 6)},
    {Act::Commit, "", "", "", "", false, 0, ""},
};

Record Names(Act act, std::string path, std::string backup = "", std::string temporary = "", std::string name = "") {
    Record r;
    r.act = act;
    r.path = std::move(path);
    r.backup = std::move(backup);
    r.temporary = std::move(temporary);
    r.name = std::move(name);
    return r;
}

std::string Journal(const std::vector<Record>& records) {
    std::string bytes(journal::kJournalHeader);
    for (const Record& r : records)
        bytes += journal::Encode(r);
    return bytes;
}

TEST(JournalRecords, ReadBackAsWritten) {
    const journal::Read read = journal::Decode(Journal(kRecords));
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.records, kRecords);
    EXPECT_TRUE(read.committed());
    EXPECT_FALSE(journal::Decode(Journal({kRecords[0], kRecords[1]})).committed());
}

TEST(JournalRecords, ALastRecordCutOffOrDamagedCountsAsNotWritten) {
    const std::string whole = Journal(kRecords);
    const size_t lastStart = Journal({kRecords.begin(), kRecords.end() - 1}).size();
    // Cut at every byte of the last record: the others stay, it is not there.
    for (size_t cut = lastStart; cut < whole.size(); ++cut) {
        const journal::Read read = journal::Decode(std::string_view(whole).substr(0, cut));
        EXPECT_FALSE(read.damaged) << cut;
        EXPECT_EQ(read.records.size(), kRecords.size() - 1) << cut;
        EXPECT_FALSE(read.committed()) << cut;
    }
    // Its checksum off by one bit.
    std::string flipped = whole;
    flipped[lastStart + 4] ^= 0x01;
    const journal::Read read = journal::Decode(flipped);
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.records.size(), kRecords.size() - 1);
    // A header cut off: a journal whose first write never ended.
    const journal::Read header = journal::Decode(journal::kJournalHeader.substr(0, 5));
    EXPECT_FALSE(header.damaged);
    EXPECT_TRUE(header.records.empty());
}

TEST(JournalRecords, AnEarlierRecordDamagedOrAnotherFileIsUntrustworthy) {
    const std::string whole = Journal(kRecords);
    const size_t second = Journal({kRecords[0]}).size();
    std::string flipped = whole;
    flipped[second + 10] ^= 0x20;
    EXPECT_TRUE(journal::Decode(flipped).damaged);
    EXPECT_TRUE(journal::Decode("MZ\x90\x00 not a journal at all").damaged);
}

journal::Scope TheScope() {
    journal::Scope scope;
    scope.folders = {"C:\\P\\BDE", "C:\\P\\BDE\\~neu"};
    scope.fileFolders = {"C:\\P\\BDE\\", "C:\\P\\BDE\\~alt\\", "C:\\P\\BDE\\~neu\\"};
    scope.files = {"C:\\W\\Morrant.exe", "C:\\W\\Morrant.exe.~alt"};
    scope.keys = {"Software\\Borland\\Database Engine"};
    return scope;
}

TEST(JournalRecords, OnlyTheInstallationsPlacesAreTrusted) {
    struct Case {
        const char* what;
        Record record;
        bool trusted;
    };
    const Case cases[] = {
        {"a folder of the installation, in other letter case", Names(Act::Folder, "c:\\p\\bde"), true},
        {"another folder", Names(Act::Folder, "C:\\Windows\\System32"), false},
        {"a file of the engine folder", Names(Act::Carved, "C:\\P\\BDE\\files.zip"), true},
        {"a file below the engine folder's subfolder", Names(Act::Carved, "C:\\P\\BDE\\x\\files.zip"), false},
        {"a parent named in a file's name", Names(Act::Carved, "C:\\P\\BDE\\.."), false},
        {"a stream of the engine folder", Names(Act::Carved, "C:\\P\\BDE\\:x"), false},
        {"a placed file with its backup", Names(Act::BackUp, "C:\\W\\Morrant.exe", "C:\\W\\Morrant.exe.~alt"), true},
        {"a backup elsewhere", Names(Act::BackUp, "C:\\W\\Morrant.exe", "C:\\W\\win.ini"), false},
        {"a placement's temporary name elsewhere",
         Names(Act::Place, "C:\\P\\BDE\\IDAPI32.DLL", "", "C:\\W\\system.ini"), false},
        {"a key on the way to the engine key", Names(Act::Key, "Software\\Borland"), true},
        {"a key below the engine key", Names(Act::Key, "Software\\Borland\\Database Engine\\Settings"), true},
        {"a key beside it", Names(Act::Key, "Software\\Borland\\Other"), false},
        {"a key with a name that only begins alike", Names(Act::Key, "Software\\Borland\\Database Engines"), false},
        {"a value of the engine key", Names(Act::Value, "software\\borland\\database engine", "", "", "DLLPATH"), true},
        {"a value above it", Names(Act::Value, "Software\\Borland", "", "", "DLLPATH"), false},
        {"a value of another key", Names(Act::Value, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "", "", "x"),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal::WhyUntrusted({c.record}, TheScope()).empty(), c.trusted) << c.what;
    }
    const Record commit = Names(Act::Commit, "");
    EXPECT_TRUE(journal::WhyUntrusted({cases[0].record, commit}, TheScope()).empty());
    EXPECT_FALSE(journal::WhyUntrusted({commit, cases[0].record}, TheScope()).empty()) << "records after the mark";
}

}  // namespace

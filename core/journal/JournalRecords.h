// The install journal as bytes: what an installation is about to do, one
// record per act, each written before the act is done, so that a run cut
// short or failed can be undone by whoever comes next. Each record carries a
// checksum of its own; a last record torn by a run that ended while writing
// it counts as not written (its act never began). And the rule for trusting
// a journal found on disk: it may name only the places an installation
// touches, since undoing it deletes and renames files and restores registry
// values with the rights of an administrator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

enum class Act : std::uint8_t {
    Folder = 1,   // a folder made: removed again when empty
    Staging = 2,  // the staging folder made: emptied and removed
    Carved = 3,   // a carved part or the working copy: deleted
    BackUp = 4,   // the earlier file at `path` renamed to `backup`
    Place = 5,    // the new file copied to `temporary`, then renamed to `path`
    Key = 6,      // a registry key made at `path` (below HKLM)
    Value = 7,    // value `name` of key `path` written; `had`, `type`, `data`: what it was
    Commit = 8,   // every file placed and every value written: roll forward
};

struct Record {
    Act act = Act::Folder;
    std::string path;
    std::string backup;      // BackUp, Place: where the earlier file waits (Place: empty when there was none)
    std::string temporary;   // Place
    std::string name;        // Value
    bool had = false;        // Value: whether it was there
    std::uint32_t type = 0;  // Value: its registry type
    std::string data;        // Value: its bytes as stored

    bool operator==(const Record& o) const {
        return act == o.act && path == o.path && backup == o.backup && temporary == o.temporary && name == o.name &&
               had == o.had && type == o.type && data == o.data;
    }
};

// What a journal file starts with.
inline constexpr std::string_view kJournalHeader = "Kelvane journal 1\n";

// The bytes of `record` in the journal: its length, its fields, its checksum.
std::string Encode(const Record& record);

struct Read {
    std::vector<Record> records;
    bool damaged = false;  // not a journal, or a record but the last one does not check
    bool committed() const { return !records.empty() && records.back().act == Act::Commit; }
};

// The records of a journal file's bytes. A last record that is cut off or
// does not match its checksum is dropped: the run ended while writing it.
Read Decode(std::string_view bytes);

// The places a journal may name: what an installation on this machine
// touches. Paths are compared without regard to letter case.
struct Scope {
    std::vector<std::string> folders;      // folders a run may make, each exactly
    std::vector<std::string> fileFolders;  // folders (with trailing backslash) whose files it may name
    std::vector<std::string> files;        // single files it may name
    std::vector<std::string> keys;         // registry keys whose trees it may write (and the keys above them)
};

// Why the records may not be acted on, or empty when each names only places
// of `scope` and a commit mark, if any, comes last.
std::string WhyUntrusted(const std::vector<Record>& records, const Scope& scope);

}  // namespace journal

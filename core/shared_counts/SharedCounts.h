// How many programs count on a shared file, as Windows keeps it (one REG_DWORD
// per file, named by the file's full path, below
// HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs), and the engine's
// own count of the programs that use it (its key's UseCount, text): what an
// installation and a removal make of the count they find. Platform-neutral,
// so that the rules are tested natively.
#pragma once

#include <cstdint>
#include <string_view>

namespace shared_counts {

// Registry value types the rules look at (the values Windows gives them).
constexpr std::uint32_t kTypeText = 1;          // REG_SZ
constexpr std::uint32_t kTypeExpandedText = 2;  // REG_EXPAND_SZ
constexpr std::uint32_t kTypeNumber = 4;        // REG_DWORD

// A count as it was found.
struct Found {
    enum class Kind {
        Absent,      // no such value
        Count,       // a number: `count`
        Unreadable,  // a value that holds no count this program understands
    };
    Kind kind = Kind::Absent;
    std::uint32_t count = 0;
};

// A value's type and raw bytes read as a count: a REG_DWORD, or text that
// holds a decimal number below 2^32, up to its first NUL (UseCount is text).
Found ReadCount(std::uint32_t type, std::string_view bytes);

// What to do with a count.
struct Change {
    enum class Kind {
        Leave,   // write nothing
        Write,   // write `count`
        Delete,  // delete the value
    };
    Kind kind = Kind::Leave;
    std::uint32_t count = 0;
    bool operator==(const Change& o) const { return kind == o.kind && count == o.count; }
};

// An installation's change to the count of a file it places. A first one
// (`countsAdded` false: no earlier installation recorded that it added its
// counts) adds 1; over a file that was there without a count the count
// starts at 2, one for whoever brought that file. A reinstall adds nothing,
// but puts back its own 1 where the count is gone. A count this program does
// not understand is left as it is.
Change AtInstallation(const Found& found, bool fileWasThere, bool countsAdded);

// A removal's change to the count of a file an installation counted: 1 off,
// the value deleted when nothing is left; an absent or unreadable count is
// left alone.
Change AtRemoval(const Found& found);

// The engine's UseCount an installation writes: 1 where there is none (or
// none this program understands); a first installation raises one that
// exists by 1, a reinstall keeps it (at least 1: this installation uses it).
std::uint32_t UseCountAtInstallation(const Found& found, bool countsAdded);

}  // namespace shared_counts

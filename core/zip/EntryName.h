// What an extracted entry may be called. Stored names come from the archive
// and are not trusted: the directory part is dropped, and names that would
// reach beyond the extraction directory or address a device are refused.
#pragma once

#include <string>
#include <string_view>

namespace zip {

enum class NameCheck {
    Ok,
    Empty,          // nothing left after the directory part (also: a directory entry)
    DotName,        // "." or ".."
    HasColon,       // drive letter or alternate data stream
    HasControl,     // a byte below 0x20 or 0x7F
    ReservedDevice  // CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension
};

// Reduces a stored name to its bare file name (the text after the last '/' or
// '\\') in `bare` and says whether it may be written.
NameCheck SanitiseEntryName(std::string_view stored, std::string& bare);

// An English description of a refusal, for messages.
const char* NameCheckText(NameCheck check);

// Whether a stored name names only a directory (ends in '/' or '\\').
bool IsDirectoryName(std::string_view stored);

// File specification match: '*' any run, '?' one character, letter case
// ignored (ASCII), as Windows compares file names.
bool MatchesFileSpec(std::string_view name, std::string_view spec);

}  // namespace zip

// What an extracted entry may be called. Stored names come from the archive
// and are not trusted: the directory part is dropped, and names that would
// reach beyond the extraction directory or address a device are refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zip {

enum class NameCheck {
    Ok,
    Empty,          // nothing left after the directory part (also: a directory entry)
    DotName,        // "." or ".."
    HasColon,       // drive letter or alternate data stream
    HasControl,     // a byte below 0x20 or 0x7F
    ReservedDevice  // CON, PRN, AUX, NUL, COM and LPT with 1-9 or a superscript 1-3, also with an extension
};

// Reduces a stored name to its bare file name (the text after the last '/' or
// '\\') in `bare` and says whether it may be written.
NameCheck SanitiseEntryName(std::string_view stored, std::string& bare);

// For extraction with directory names: splits a stored name into its path
// components (empty ones, as from a leading or doubled slash, dropped) and
// checks every one like a bare name. `parts` is empty for a refused name.
NameCheck SanitiseEntryPath(std::string_view stored, std::vector<std::string>& parts);

// An English description of a refusal, for messages.
const char* NameCheckText(NameCheck check);

// Whether a stored name names only a directory (ends in '/' or '\\').
bool IsDirectoryName(std::string_view stored);

// File-name pattern match: '*' any run, '?' one character, letter case
// ignored (code page 1252), as Windows compares file names.
bool MatchesFileSpec(std::string_view name, std::string_view pattern);

}  // namespace zip

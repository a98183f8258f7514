// The engine's configuration file: a tree of tokens. Every token code is a
// 16-bit little-endian word, every name and value an 8-bit text ended by a
// zero byte:
//   3 kind name   an entry; kind 0 is a section, kind 1 a parameter
//   1 ... 2       the children of the section just opened
//   4 value       the value of the parameter just opened
// A section always carries its child list (possibly empty), a parameter its
// value; parameters live inside sections. The file is the sequence of its
// top-level sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine_config_file {

struct Entry {
    std::string name;
    bool isSection = true;
    std::string value;            // parameters only
    std::vector<Entry> children;  // sections only
    // Where the entry lies in the file it was parsed from: a parameter's value
    // (without its ending zero), and the token that ends a section's children.
    size_t valueOffset = 0, valueLength = 0;
    size_t childrenEnd = 0;
};

// Whether two trees hold the same sections, parameters and values, in the same
// order, names and values compared exactly; where they lie is no part of it.
bool SameContent(const std::vector<Entry>& a, const std::vector<Entry>& b);

// Deeper nesting is refused, which keeps every walk of the tree shallow.
constexpr int kMaxDepth = 32;

struct ParseResult {
    bool ok = false;
    std::vector<Entry> sections;  // the top level, when ok
    std::string error;            // what is wrong, when not ok
    size_t offset = 0;            // where, when not ok
};

// Parses a whole file. Never throws on malformed input (only on exhausted
// memory) and reads nothing outside [data, data + size).
ParseResult Parse(const std::uint8_t* data, size_t size);

// The entry at a path of names below the top level ("DRIVERS", "PARADOX", ...),
// compared without regard to letter case; nullptr if there is none.
const Entry* Find(const std::vector<Entry>& sections, const std::vector<std::string>& path);

// The file `data` with the parameter `name` in the section at `sectionPath`
// (names compared without regard to letter case) set to `value`: an existing
// parameter's value is replaced in place, a missing parameter is added as the
// last child of its section, missing sections are added on the way (as the
// last children of the deepest one there, or at the end of the file). Every
// other byte of the file stays as it is.
struct Edited {
    bool ok = false;
    std::vector<std::uint8_t> data;  // when ok
    const char* error = "";          // when not ok
};
Edited SetParameter(const std::uint8_t* data,
                    size_t size,
                    const std::vector<std::string>& sectionPath,
                    const std::string& name,
                    const std::string& value);

}  // namespace engine_config_file

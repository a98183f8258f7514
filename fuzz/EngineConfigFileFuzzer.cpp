// Feeds arbitrary bytes to the engine configuration parser. It must neither
// crash, hang nor leak; a refusal must say what and where; and an accepted
// file must be exactly the tree it yields: written back token by token it
// gives the same bytes, and every entry is found again by its path.
#include "core/engine_config_file/EngineConfigFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Word(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

void Text(std::vector<std::uint8_t>& out, const std::string& text) {
    if (text.find('\0') != std::string::npos)
        std::abort();  // a name or value ends at its zero byte
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Writes an entry back and checks the tree's own rules on the way.
void Write(std::vector<std::uint8_t>& out, const engine_config_file::Entry& entry, int depth) {
    // At most kMaxDepth sections nest; a parameter may sit in the innermost.
    if (entry.name.empty() || depth > engine_config_file::kMaxDepth + (entry.isSection ? 0 : 1))
        std::abort();
    Word(out, 3);
    Word(out, entry.isSection ? 0 : 1);
    Text(out, entry.name);
    if (!entry.isSection) {
        if (!entry.children.empty() || depth == 1)
            std::abort();  // parameters have no children and live inside sections
        Word(out, 4);
        Text(out, entry.value);
        return;
    }
    if (!entry.value.empty())
        std::abort();
    Word(out, 1);
    for (const engine_config_file::Entry& child : entry.children)
        Write(out, child, depth + 1);
    Word(out, 2);
}

// Every entry is found by its path; Find answers the first of equal names,
// so only the first entry of each name (ignoring case) is checked.
void CheckFind(const std::vector<engine_config_file::Entry>& top,
               const std::vector<engine_config_file::Entry>& level,
               std::vector<std::string>& path) {
    for (const engine_config_file::Entry& entry : level) {
        path.push_back(entry.name);
        const engine_config_file::Entry* found = engine_config_file::Find(top, path);
        if (found == nullptr)
            std::abort();
        if (found == &entry && entry.isSection)
            CheckFind(top, entry.children, path);
        path.pop_back();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const engine_config_file::ParseResult result = engine_config_file::Parse(data, size);
    if (!result.ok) {
        if (result.error.empty() || result.offset > size || !result.sections.empty())
            std::abort();
        return 0;
    }
    std::vector<std::uint8_t> written;
    written.reserve(size);
    for (const engine_config_file::Entry& section : result.sections) {
        if (!section.isSection)
            std::abort();
        Write(written, section, 1);
    }
    if (written.size() != size || (size > 0 && !std::equal(written.begin(), written.end(), data)))
        std::abort();
    std::vector<std::string> path;
    CheckFind(result.sections, result.sections, path);
    if (engine_config_file::Find(result.sections, {}) != nullptr)
        std::abort();  // the empty path names no entry
    return 0;
}

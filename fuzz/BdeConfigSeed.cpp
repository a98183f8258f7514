// Writes the starting corpus of the configuration parser fuzzer: the payload's
// own configuration file and a few variants that reach the parser's other
// branches (parameters beside sections, empty values, deep nesting).
#include "BdeConfig.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first whatever the host's byte order: 3 becomes 03 00.
void Word(Bytes& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}
void Text(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
// `children` must already be encoded, as it is copied unchanged between the opening word 1 and the
// closing word 2. With no children the two words meet: Section("S", {}) gives 03 00 00 00 53 00 01
// 00 02 00.
Bytes Section(const std::string& name, const Bytes& children) {
    Bytes out;
    Word(out, 3);
    Word(out, 0);
    Text(out, name);
    Word(out, 1);
    out.insert(out.end(), children.begin(), children.end());
    Word(out, 2);
    return out;
}
// The second word is 1 where a section has 0, and no closing word follows: the value's zero byte
// ends the entry, even when the value is empty.
Bytes Parameter(const std::string& name, const std::string& value) {
    Bytes out;
    Word(out, 3);
    Word(out, 1);
    Text(out, name);
    Word(out, 4);
    Text(out, value);
    return out;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

bool Save(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the condition so that the file is closed even after a short write; a
    // failed final flush also counts as failure.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::ifstream in(KELVANE_PAYLOAD_CFG, std::ios::binary);
    // A file that cannot be opened reads as empty, so the one check below covers both cases.
    const Bytes payload{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (payload.empty()) {
        std::fprintf(stderr, "cannot read %s\n", KELVANE_PAYLOAD_CFG);
        return 1;
    }
    const Bytes mixed = Join(
        {Section("SYSTEM",
                 Join({Section("INIT", Join({Parameter("LANGDRIVER", "DBWINWE0"), Parameter("SHAREDMEMLOCATION", "")})),
                       Parameter("VERSION", "4.0")})),
         Section("DATABASES", {})});
    // The deepest nesting accepted, with a parameter in the innermost section.
    Bytes deep = Parameter("P", "v");
    // Each pass wraps the previous result and adds 10 bytes, so the parameter ends up inside
    // exactly kMaxDepth sections.
    for (int depth = 0; depth < bdecfg::kMaxDepth; ++depth)
        deep = Section("S", deep);

    // Stops at the first failure, leaving the files already written in place.
    const bool ok =
        Save(dir + "/payload.cfg", payload) && Save(dir + "/mixed.cfg", mixed) && Save(dir + "/deep.cfg", deep);
    if (!ok)
        std::fprintf(stderr, "cannot write the corpus into %s\n", dir.c_str());
    return ok ? 0 : 1;
}

// Writes the starting corpus of the configuration parser fuzzer: the payload's
// own configuration file and a few variants that reach the parser's other
// branches (parameters beside sections, empty values, deep nesting).
#include "core/engine_config_file/EngineConfigFile.h"
#include "fuzz/SeedFile.h"
#include "tests/engine_config_file/TokenBuilder.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace config_tokens;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::ifstream in(KELVANE_PAYLOAD_CFG, std::ios::binary);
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
    for (int depth = 0; depth < engine_config_file::kMaxDepth; ++depth)
        deep = Section("S", deep);

    const bool ok = SaveSeed(dir + "/payload.cfg", payload) && SaveSeed(dir + "/mixed.cfg", mixed) &&
                    SaveSeed(dir + "/deep.cfg", deep);
    if (!ok)
        std::fprintf(stderr, "cannot write the corpus into %s\n", dir.c_str());
    return ok ? 0 : 1;
}

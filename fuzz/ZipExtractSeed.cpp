// Writes the starting corpus of the extraction fuzzer: raw deflate streams
// (made with the system's zlib, which has the deflate half) of every block
// kind, among them output that outruns its input, and one stored entry, each
// behind the fuzzer's leading byte.
#include "fuzz/SeedFile.h"

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> RawDeflate(const std::vector<unsigned char>& data, int level, int strategy) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        return {};
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 1);
    out[0] = 0;  // the fuzzer's leading byte: deflated, true size and CRC, every write taken
    stream.next_in = const_cast<unsigned char*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data() + 1;
    stream.avail_out = static_cast<uInt>(out.size() - 1);
    const int status = deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::vector<unsigned char>{};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string text = "DRIVERS PARADOX INIT NET DIR C:\\ DATABASES ";
    const std::vector<unsigned char> line(text.begin(), text.end());
    std::vector<unsigned char> pattern(131073);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(text[(i * 7 + i / 97) % text.size()]);

    struct Seed {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> storedEntry = line;
    storedEntry.insert(storedEntry.begin(), 1);  // leading byte: stored
    const Seed seeds[] = {
        {"empty", RawDeflate({}, 9, Z_DEFAULT_STRATEGY)},
        {"text-dynamic", RawDeflate(line, 9, Z_DEFAULT_STRATEGY)},
        {"text-fixed", RawDeflate(line, 9, Z_FIXED)},
        {"text-stored-blocks", RawDeflate(line, 0, Z_DEFAULT_STRATEGY)},
        {"pattern-huffman-only",
         RawDeflate(std::vector<unsigned char>(pattern.begin(), pattern.begin() + 4000), 9, Z_HUFFMAN_ONLY)},
        {"pattern", RawDeflate(pattern, 9, Z_DEFAULT_STRATEGY)},
        {"zeros", RawDeflate(std::vector<unsigned char>(200000, 0), 9, Z_RLE)},
        {"stored-entry", storedEntry},
    };
    for (const Seed& seed : seeds) {
        if (seed.bytes.empty() || !SaveSeed(dir + "/" + seed.name, seed.bytes)) {
            std::fprintf(stderr, "cannot write the seed %s into %s\n", seed.name, dir.c_str());
            return 1;
        }
    }
    return 0;
}

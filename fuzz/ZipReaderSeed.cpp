// Writes the starting corpus of the zip reader fuzzer: small archives made by
// our own writer, one of them with a comment and appended bytes, one with
// highly compressible entries.
#include "core/zip/ZipWriter.h"
#include "fuzz/SeedFile.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string text = "DRIVERS PARADOX INIT NET DIR C:\\ DATABASES ";
    std::vector<unsigned char> repeated;
    for (int i = 0; i < 20; ++i)
        repeated.insert(repeated.end(), text.begin(), text.end());

    zip::ZipWriter one;
    one.Add("IDAPI32.CFG", std::vector<unsigned char>(text.begin(), text.end()));
    zip::ZipWriter three;
    three.Add("a.txt", repeated);
    three.Add("empty", {});
    three.Add("DelMorrant.bat", std::vector<unsigned char>{'@', 'e', 'c', 'h', 'o', '\r', '\n'});
    std::vector<unsigned char> tail = three.Finish();
    const std::vector<unsigned char> second = tail;
    tail[tail.size() - 2] = 3;  // archive comment of three bytes, then appended bytes
    tail.insert(tail.end(), {'c', 'm', 't', 0xAB, 0xCD});

    // Output that outruns its input: inflated on after the last input is in.
    zip::ZipWriter compressible;
    compressible.Add("zeros", std::vector<unsigned char>(65537, 0));
    std::vector<unsigned char> pattern(131073);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(text[i % text.size()]);
    compressible.Add("pattern", pattern);

    const bool ok = SaveSeed(dir + "/one.zip", one.Finish()) && SaveSeed(dir + "/three.zip", second) &&
                    SaveSeed(dir + "/three-commented.zip", tail) &&
                    SaveSeed(dir + "/compressible.zip", compressible.Finish());
    if (!ok)
        std::fprintf(stderr, "cannot write the corpus into %s\n", dir.c_str());
    return ok ? 0 : 1;
}

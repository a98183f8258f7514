// kelvane-assemble: builds Kelvane's composite executable from its program
// image, the unzip library and the payload archive, and records the length
// and SHA-256 of the library's slot and of the archive in the program image.
//
//   kelvane-assemble --program Kelvane-image.exe --library unzdll.dll --archive files.zip --out Kelvane.exe
#include "ImageLayout.h"
#include "Options.h"
#include "PayloadRecord.h"
#include "PeImage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Pad(std::vector<std::uint8_t>& image, std::uint32_t size, const std::string& path) {
    try {
        PadPeImage(image, size);
    } catch (const PeFormatError& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    try {
        options = ParseOptions(argc, argv, {"--program", "--library", "--archive", "--out"});
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "kelvane-assemble: %s\n", error.what());
        return 2;
    }
    if (options.size() != 4) {
        std::fprintf(stderr, "usage: kelvane-assemble --program F --library F --archive F --out F\n");
        return 2;
    }
    const std::string &program = options["--program"], &library = options["--library"], &archive = options["--archive"],
                      &out = options["--out"];
    try {
        std::vector<std::uint8_t> image = ReadFile(program);
        std::vector<std::uint8_t> unzip = ReadFile(library);
        std::vector<std::uint8_t> payload = ReadFile(archive);
        Pad(unzip, UnzipLibrarySize, library);
        // The record goes into the program image before anything follows it,
        // so that a signature over the image covers it.
        try {
            WritePayloadRecord(image, RecordParts(unzip.data(), unzip.size(), payload.data(), payload.size()));
        } catch (const std::exception& error) {
            throw std::runtime_error(program + ": " + error.what());
        }
        Pad(image, UnzipLibraryOffset, program);

        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        for (const std::vector<std::uint8_t>* part : {&image, &unzip, &payload})
            file.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-assemble: %s\n", error.what());
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}

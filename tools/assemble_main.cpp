// kelvane-assemble: builds Kelvane's composite executable from its program
// image, the unzip library and the payload archive, and records the length
// and SHA-256 of the library's slot and of the archive in the program image.
// A signed library must fill its slot as it is (a signature cannot be padded
// afterwards): the second form pads it for the signing, leaving `room` bytes
// at the slot's end for the certificate table (scripts/sign-to-slot.sh).
//
//   kelvane-assemble --program Kelvane-image.exe --library unzdll.dll --archive files.zip --out Kelvane.exe
//   kelvane-assemble --library unzdll.dll --signature-room BYTES --out unzdll-padded.dll
#include "core/image/ImageLayout.h"
#include "core/image/PayloadRecord.h"
#include "core/image/PeImage.h"
#include "tools/Options.h"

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

void Write(const std::string& out, const std::vector<const std::vector<std::uint8_t>*>& parts) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (const std::vector<std::uint8_t>* part : parts)
        file.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + out);
}

// The library as its slot takes it: padded when unsigned; signed, as it is,
// once it fills the slot exactly.
void FitLibrary(std::vector<std::uint8_t>& library, const std::string& path) {
    if (ParsePe(library).certificateTable.Empty()) {
        Pad(library, UnzipLibrarySize, path);
        return;
    }
    if (library.size() != UnzipLibrarySize)
        throw std::runtime_error(path + ": signed, it is " + std::to_string(library.size()) +
                                 " bytes, not its slot's " + std::to_string(UnzipLibrarySize) +
                                 " (pad it with --signature-room before signing)");
    for (const std::string& problem : SlotFillProblems(library))
        throw std::runtime_error(path + ": signed, it does not fill its slot: " + problem);
}

int PadForSignature(std::map<std::string, std::string>& options) {
    const std::string &library = options["--library"], &out = options["--out"];
    try {
        std::size_t used = 0;
        const unsigned long room = std::stoul(options["--signature-room"], &used);
        if (used != options["--signature-room"].size() || room > UnzipLibrarySize)
            throw std::invalid_argument("");
        std::vector<std::uint8_t> unzip = ReadFile(library);
        try {
            PadPeImageForSignature(unzip, UnzipLibrarySize, static_cast<std::uint32_t>(room));
        } catch (const PeFormatError& error) {
            throw std::runtime_error(library + ": " + error.what());
        }
        Write(out, {&unzip});
    } catch (const std::invalid_argument&) {
        std::fprintf(stderr, "kelvane-assemble: --signature-room takes a number of bytes\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-assemble: %s\n", error.what());
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    try {
        options = ParseOptions(argc, argv, {"--program", "--library", "--archive", "--out", "--signature-room"});
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "kelvane-assemble: %s\n", error.what());
        return 2;
    }
    if (options.size() == 3 && options.count("--signature-room") && options.count("--library") &&
        options.count("--out"))
        return PadForSignature(options);
    if (options.size() != 4 || options.count("--signature-room")) {
        std::fprintf(stderr,
                     "usage: kelvane-assemble --program F --library F --archive F --out F\n"
                     "       kelvane-assemble --library F --signature-room BYTES --out F\n");
        return 2;
    }
    const std::string &program = options["--program"], &library = options["--library"], &archive = options["--archive"],
                      &out = options["--out"];
    try {
        std::vector<std::uint8_t> image = ReadFile(program);
        std::vector<std::uint8_t> unzip = ReadFile(library);
        std::vector<std::uint8_t> payload = ReadFile(archive);
        try {
            FitLibrary(unzip, library);
        } catch (const PeFormatError& error) {
            throw std::runtime_error(library + ": " + error.what());
        }
        // The record goes into the program image before anything follows it,
        // so that a signature over the image covers it.
        try {
            WritePayloadRecord(image, RecordParts(unzip.data(), unzip.size(), payload.data(), payload.size()));
        } catch (const std::exception& error) {
            throw std::runtime_error(program + ": " + error.what());
        }
        Pad(image, UnzipLibraryOffset, program);

        Write(out, {&image, &unzip, &payload});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-assemble: %s\n", error.what());
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}

#include "payload/PayloadBuild.h"

#include "core/image/PeImage.h"
#include "core/text/CaseFold.h"
#include "core/zip/ZipWriter.h"
#include "payload/PayloadEntries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PayloadError("cannot read " + path.string());
    // Stream buffer iterators take the bytes raw, without skipping white space. The extra
    // parentheses keep this from being parsed as a function declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PayloadError("cannot read " + path.string());
    return bytes;
}

// A distribution's files are matched without regard to letter case, as Windows would
// (the listed names are ASCII, so the host's encoding of the others does not matter).
fs::path FindInDistribution(const fs::path& dir, std::string_view name) {
    // Only the directory's own level is searched, not its subdirectories.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && EqualsIgnoringCase(entry.path().filename().string(), name))
            return entry.path();
    }
    // An empty path means not found; BuildPayload tests for it when it lists missing files.
    return {};
}

// xorshift64*: small, fast and the same everywhere.
class Generator {
  public:
    // A state of zero would stay zero through every shift and XOR, so a zero seed is replaced by a
    // fixed nonzero one.
    explicit Generator(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Both ends are included: Between(4, 24) is 4 plus a remainder from 0 to 20. low must not
    // exceed high, and the full 32-bit range would wrap the divisor to 0.
    std::uint32_t Between(std::uint32_t low, std::uint32_t high) { return low + Next() % (high - low + 1); }

  private:
    std::uint64_t state_;
};

}  // namespace

std::vector<unsigned char> MakeStandInFile(std::string_view name, std::uint64_t size) {
    std::uint64_t seed = 1469598103934665603ull;  // FNV-1a of the name
    // The cast gives the same hash whether plain char is signed or not.
    for (char c : name)
        seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    Generator random(seed);

    // Runs of random bytes mixed with copies of earlier runs: about a third of
    // the steps repeat something, which deflate halves, as it does program code.
    std::vector<unsigned char> out;
    out.reserve(size);
    while (out.size() < size) {
        // The sequence of draws determines the content: one more, one fewer or a different order
        // changes the bytes that follow. Up to 64 bytes of output, the short circuit skips the
        // percentage draw.
        if (out.size() > 64 && random.Between(0, 99) < 35) {
            const std::size_t distance =
                random.Between(1, static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 4096)));
            // Copying byte by byte lets a run overlap its own source: distance 1 with n 10 repeats
            // the last byte ten times. The size test cuts the final run so that the output ends
            // exactly at size.
            for (std::uint32_t n = random.Between(4, 24); n > 0 && out.size() < size; --n)
                out.push_back(out[out.size() - distance]);
        } else {
            for (std::uint32_t n = random.Between(1, 8); n > 0 && out.size() < size; --n)
                out.push_back(static_cast<unsigned char>(random.Next()));
        }
    }
    return out;
}

PayloadResult BuildPayload(const PayloadInputs& inputs) {
    PayloadResult result;
    const bool real = !inputs.distribution.empty();
    // Zero would make the generated engine files empty. The check also applies with a
    // distribution, where the scale is otherwise unused.
    if (inputs.scale == 0)
        throw PayloadError("the payload scale must be at least 1");

    if (real) {
        if (!fs::is_directory(inputs.distribution))
            throw PayloadError("engine distribution " + inputs.distribution + " is not a directory");
        // Gathers all the missing names first, so that one error lists them together, such as
        // "lacks: USA.BTL, JAPAN.BTL".
        std::string missing;
        for (const PayloadEntry& e : kPayloadEntries) {
            const bool fromDistribution =
                e.source == PayloadSource::EngineFile || e.source == PayloadSource::EngineLibrary;
            if (fromDistribution && FindInDistribution(inputs.distribution, e.name).empty())
                missing += (missing.empty() ? "" : ", ") + std::string(e.name);
        }
        if (!missing.empty())
            throw PayloadError("engine distribution " + inputs.distribution + " lacks: " + missing);
    }

    zip::ZipWriter writer;
    for (const PayloadEntry& e : kPayloadEntries) {
        std::vector<unsigned char> bytes;
        switch (e.source) {
            case PayloadSource::ConfigurationFile:
                bytes = ReadFile(inputs.configFile);
                break;
            case PayloadSource::BatchFile:
                bytes = ReadFile(inputs.batchFile);
                break;
            case PayloadSource::Uninstaller:
                bytes = ReadFile(inputs.uninstaller);
                break;
            case PayloadSource::EngineLibrary:
            case PayloadSource::EngineFile:
                if (real) {
                    bytes = ReadFile(FindInDistribution(inputs.distribution, e.name));
                    // Another release of the engine may have other sizes, so a difference is
                    // reported and the file is still packed.
                    if (bytes.size() != e.size)
                        result.warnings.push_back(std::string(e.name) + " is " + std::to_string(bytes.size()) +
                                                  " bytes, the engine 5.0 distribution's is " + std::to_string(e.size));
                } else if (e.source == PayloadSource::EngineLibrary) {
                    bytes = ReadFile(inputs.engineLibrary);
                    try {
                        PadPeImage(bytes, e.size);
                    } catch (const PeFormatError& error) {
                        // Translated so that callers get a PayloadError that also names the file.
                        throw PayloadError("stand-in engine " + inputs.engineLibrary + ": " + error.what());
                    }
                } else {
                    // Widened before multiplying: 989608 bytes at scale 5000 are 4,948,040,000,
                    // which no longer fits in 32 bits.
                    bytes = MakeStandInFile(e.name, std::uint64_t{e.size} * inputs.scale);
                }
                break;
        }
        // Our configuration file must match its listed size exactly; a listed size of 0 would
        // switch this check off.
        if (e.size && e.source == PayloadSource::ConfigurationFile && bytes.size() != e.size)
            throw PayloadError(std::string(e.name) + " must be " + std::to_string(e.size) + " bytes");
        writer.Add(std::string(e.name), bytes);
    }
    result.archive = writer.Finish();
    return result;
}

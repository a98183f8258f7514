// Entry contents for round trips through the writer and a reader: highly
// compressible data whose output outruns its input around multiples of the
// reader's 64 KiB chunks, and seeded random entries of every size class and
// compressibility. Shared by the zip core's tests and the unzip library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zip_samples {

using Bytes = std::vector<unsigned char>;

struct Sample {
    std::string name;  // a plain name the writer accepts
    Bytes data;
};

// Zeros, and a short text repeated (its length no power of two).
inline std::vector<Sample> Compressible() {
    const std::size_t sizes[] = {1,       65535,           65536,       65537,          131071,  131072,
                                 131073,  196607,          196608,      196609,         1048575, 1048576,
                                 1048577, 3 * 1048576 - 1, 3 * 1048576, 3 * 1048576 + 1};
    const std::string pattern = "BDE 5.0";
    std::vector<Sample> samples;
    for (const bool zeros : {true, false}) {
        for (const std::size_t size : sizes) {
            Sample sample{(zeros ? "Z" : "P") + std::to_string(size) + ".BIN", Bytes(size)};
            if (!zeros) {
                for (std::size_t i = 0; i < size; ++i)
                    sample.data[i] = static_cast<unsigned char>(pattern[i % pattern.size()]);
            }
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

// `count` entries from `seed`, the same on every platform: std::mt19937's
// sequence is fixed by the standard (its distributions are not, so none is
// used). Sizes up to 1 KiB, 70 KiB, 300 KiB or 2 MiB; each byte repeats the
// one before with a chance from none to always, the others drawn from an
// alphabet of 1 to 256 bytes: from incompressible to nothing but one byte.
inline std::vector<Sample> Random(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    const std::size_t limits[] = {1u << 10, 70u << 10, 300u << 10, 2u << 20};
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = random() % (limits[random() % 4] + 1);
        const std::uint32_t repeat = random() % 257;  // of 256
        const std::uint32_t alphabet = 1 + random() % 256;
        Sample sample{"R" + std::to_string(seed) + "-" + std::to_string(i) + ".BIN", Bytes(size)};
        unsigned char last = static_cast<unsigned char>(random() % alphabet);
        for (unsigned char& byte : sample.data) {
            if (random() % 256 >= repeat)
                last = static_cast<unsigned char>(random() % alphabet);
            byte = last;
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

}  // namespace zip_samples

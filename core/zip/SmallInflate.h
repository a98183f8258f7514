// A small inflater and CRC-32 for a program that must stay small: it reads a
// whole raw deflate stream (RFC 1951) from memory into memory, in a few
// kilobytes of code, where zlib's streaming inflate would cost tens. The
// archive component and the unzip library keep zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zip {

// Inflates the raw deflate data [data, data + size) into `out`; false when the
// data is damaged, ends early or would inflate to more than `limit` bytes.
// Reads nothing outside the input.
bool InflateSmall(const std::uint8_t* data, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out);

// The CRC-32 of zip and zlib, continued from `crc` (0 to begin).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zip

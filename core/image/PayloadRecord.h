// The record of the installer's appended parts that the assembly writes into
// the program image: the lengths and SHA-256 digests of the unzip library's
// slot and of the payload archive. It lies in a section of its own, so that a
// signature over the image covers it, and the installer reads it from its own
// loaded image: whatever stands in the file behind the program (another
// archive in a signature's padding, a changed payload) is checked against it.
#pragma once

#include "core/image/Sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// The section's name, for the compiler's attribute and for the tools.
#define KELVANE_PAYLOAD_RECORD_SECTION ".payrec"
inline constexpr char kPayloadRecordSection[] = KELVANE_PAYLOAD_RECORD_SECTION;

// Layout, little-endian: magic (8), format (4; 0 in the placeholder the
// program is linked with, 1 once filled), library length (4), archive length
// (8), library digest (32), archive digest (32).
inline constexpr std::size_t kPayloadRecordSize = 88;
inline constexpr std::uint8_t kPayloadRecordMagic[8] = {'K', 'v', 'P', 'a', 'y', 'R', 'e', 'c'};
inline constexpr std::uint32_t kPayloadRecordFormat = 1;

using PayloadRecordBytes = std::array<std::uint8_t, kPayloadRecordSize>;

struct PayloadRecord {
    std::uint32_t libraryLength = 0;
    std::uint64_t archiveLength = 0;
    Sha256Digest libraryDigest{};
    Sha256Digest archiveDigest{};

    bool operator==(const PayloadRecord& other) const;
    bool operator!=(const PayloadRecord& other) const { return !(*this == other); }
};

// The record of a library slot and an archive.
PayloadRecord RecordParts(const std::uint8_t* library,
                          std::size_t libraryLength,
                          const std::uint8_t* archive,
                          std::size_t archiveLength);

PayloadRecordBytes EncodePayloadRecord(const PayloadRecord& record);

// The placeholder the program is linked with: the magic and nothing recorded.
constexpr PayloadRecordBytes PayloadRecordPlaceholder() {
    PayloadRecordBytes bytes{};
    for (std::size_t i = 0; i < sizeof kPayloadRecordMagic; ++i)
        bytes[i] = kPayloadRecordMagic[i];
    return bytes;
}

// A filled record; nothing when the bytes are the placeholder or no record.
std::optional<PayloadRecord> DecodePayloadRecord(const std::uint8_t* bytes);

class PayloadRecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the record lies in the program image `program` (a PE image, before or
// after padding): the raw data of its record section. Throws
// PayloadRecordError when the image has no such section or it is too small,
// and PeFormatError for a broken image.
std::size_t PayloadRecordOffset(const std::vector<std::uint8_t>& program);

// Writes `record` over the placeholder (or an earlier record) in `program`.
// Throws PayloadRecordError when the section holds neither.
void WritePayloadRecord(std::vector<std::uint8_t>& program, const PayloadRecord& record);

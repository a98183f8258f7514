#include "core/image/PayloadRecord.h"

#include <algorithm>
#include <cstring>

namespace {

// The fields follow each other without gaps: format 8 to 12, library length to 16, archive length
// to 24, then two digests of 32 bytes, ending at 88.
constexpr std::size_t kFormatAt = 8, kLibraryLengthAt = 12, kArchiveLengthAt = 16, kLibraryDigestAt = 24,
                      kArchiveDigestAt = 56;
static_assert(kArchiveDigestAt + 32 == kPayloadRecordSize);

// Lowest byte first, whatever the machine's own order: 0x1D600 in four bytes becomes 00 D6 01 00.
void Put(PayloadRecordBytes& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Goes from the highest byte down, undoing Put: 00 D6 01 00 grows through 1 and 0x1D6 to 0x1D600.
std::uint64_t Get(const std::uint8_t* bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

}  // namespace

bool PayloadRecord::operator==(const PayloadRecord& other) const {
    return libraryLength == other.libraryLength && archiveLength == other.archiveLength &&
           libraryDigest == other.libraryDigest && archiveDigest == other.archiveDigest;
}

PayloadRecord RecordParts(const std::uint8_t* library,
                          std::size_t libraryLength,
                          const std::uint8_t* archive,
                          std::size_t archiveLength) {
    PayloadRecord record;
    record.libraryLength = static_cast<std::uint32_t>(libraryLength);
    record.archiveLength = archiveLength;
    record.libraryDigest = Sha256Of(library, libraryLength);
    record.archiveDigest = Sha256Of(archive, archiveLength);
    return record;
}

PayloadRecordBytes EncodePayloadRecord(const PayloadRecord& record) {
    // The fields below start at byte 8, so what stands before them comes from the placeholder.
    PayloadRecordBytes bytes = PayloadRecordPlaceholder();
    Put(bytes, kFormatAt, kPayloadRecordFormat, 4);
    Put(bytes, kLibraryLengthAt, record.libraryLength, 4);
    Put(bytes, kArchiveLengthAt, record.archiveLength, 8);
    std::copy(record.libraryDigest.begin(), record.libraryDigest.end(), bytes.begin() + kLibraryDigestAt);
    std::copy(record.archiveDigest.begin(), record.archiveDigest.end(), bytes.begin() + kArchiveDigestAt);
    return bytes;
}

// The caller must supply kPayloadRecordSize readable bytes, as no length is passed. Lengths and
// digests come back as stored; comparing them with the real parts is left to the caller.
std::optional<PayloadRecord> DecodePayloadRecord(const std::uint8_t* bytes) {
    if (!std::equal(std::begin(kPayloadRecordMagic), std::end(kPayloadRecordMagic), bytes) ||
        Get(bytes, kFormatAt, 4) != kPayloadRecordFormat)
        return std::nullopt;
    PayloadRecord record;
    record.libraryLength = static_cast<std::uint32_t>(Get(bytes, kLibraryLengthAt, 4));
    record.archiveLength = Get(bytes, kArchiveLengthAt, 8);
    std::copy(bytes + kLibraryDigestAt, bytes + kLibraryDigestAt + 32, record.libraryDigest.begin());
    std::copy(bytes + kArchiveDigestAt, bytes + kArchiveDigestAt + 32, record.archiveDigest.begin());
    return record;
}

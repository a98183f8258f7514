// Record layouts of the zip format (PKWARE's application note) as far as this
// system writes and reads them: single disk, no Zip64, stored or deflated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;

constexpr std::size_t kLocalHeaderSize = 30;    // fixed part, before name and extra field
constexpr std::size_t kCentralHeaderSize = 46;  // fixed part, before name, extra field and comment
constexpr std::size_t kEndRecordSize = 22;      // fixed part, before the archive comment
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kVersion20 = 20;  // "2.0": deflate

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

constexpr std::uint32_t kAttributeDirectory = 0x10;  // MS-DOS attributes
constexpr std::uint32_t kAttributeArchive = 0x20;

// Host system in the high byte of "version made by": 0 = MS-DOS, whose
// attribute bits the external attributes then hold.
constexpr std::uint8_t kHostMsDos = 0;

// Little-endian fields, independent of the machine's byte order.
inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace zip

#include "tests/support/TestZip.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/zip/ZipFormat.h"

namespace wine_test {

namespace {

std::uint16_t Read16(const Bytes& archive, size_t offset) {
    // Offsets may come from the archive's own fields, so they are tested before the read: in 100
    // bytes, 98 is the last one that passes.
    if (offset + 2 > archive.size())
        throw std::invalid_argument("a zip field lies beyond the archive's end");
    return zip::Get16(archive.data() + offset);
}

std::uint32_t Read32(const Bytes& archive, size_t offset) {
    if (offset + 4 > archive.size())
        throw std::invalid_argument("a zip field lies beyond the archive's end");
    return zip::Get32(archive.data() + offset);
}

// Offsets in a central header, and in a local header, of the fields used here.
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralLocalOffset = 42;
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalNameLength = 26;

std::string CentralName(const Bytes& archive, size_t central) {
    const size_t start = central + zip::kCentralHeaderSize;
    const size_t length = Read16(archive, central + kCentralNameLength);
    if (start + length > archive.size())
        throw std::invalid_argument("an entry name runs past the archive's end");
    return std::string(archive.begin() + static_cast<std::ptrdiff_t>(start),
                       archive.begin() + static_cast<std::ptrdiff_t>(start + length));
}

// Walks the central directory until `wanted` says yes for an entry.
HeaderOffsets Find(const Bytes& archive, const std::function<bool(size_t index, size_t central)>& wanted) {
    // The end record is expected in exactly the last bytes; with an archive comment behind it, the
    // signature test below fails.
    if (archive.size() < zip::kEndRecordSize)
        throw std::invalid_argument("no end record at the archive's end");
    const size_t end = archive.size() - zip::kEndRecordSize;
    if (Read32(archive, end) != zip::kEndRecordSignature)
        throw std::invalid_argument("no end record at the archive's end");
    size_t central = Read32(archive, end + 16);
    // The directory must end where the end record begins. Without entries both offsets are equal,
    // the loop does not run and the lookup throws.
    for (size_t index = 0; central < end; ++index) {
        if (Read32(archive, central) != zip::kCentralHeaderSignature)
            throw std::invalid_argument("a central header signature is wrong");
        if (wanted(index, central))
            return {central, Read32(archive, central + kCentralLocalOffset)};
        // Name, extra field and comment follow the fixed part, so all three lengths are needed to
        // land on the next signature.
        central += zip::kCentralHeaderSize + Read16(archive, central + kCentralNameLength) +
                   Read16(archive, central + kCentralExtraLength) + Read16(archive, central + kCentralCommentLength);
    }
    throw std::invalid_argument("no such entry in the central directory");
}

}  // namespace

HeaderOffsets FindHeaders(const Bytes& archive, size_t index) {
    return Find(archive, [&](size_t at, size_t) { return at == index; });
}

HeaderOffsets FindHeaders(const Bytes& archive, const std::string& name) {
    // If several entries have the same name, the first in the directory's order is found.
    return Find(archive, [&](size_t, size_t central) { return CentralName(archive, central) == name; });
}

void DamageCrc(Bytes& archive, const HeaderOffsets& headers) {
    if (headers.central + kCentralCrc + 4 > archive.size() || headers.local + kLocalCrc + 4 > archive.size())
        throw std::invalid_argument("the headers lie beyond the archive's end");
    // XOR with a nonzero value is sure to change the byte; a second call with the same headers
    // restores it.
    archive[headers.central + kCentralCrc] ^= 0x5A;
    archive[headers.local + kLocalCrc] ^= 0x5A;
}

void PatchName(Bytes& archive, size_t index, const std::string& name) {
    const HeaderOffsets headers = FindHeaders(archive, index);
    if (Read16(archive, headers.central + kCentralNameLength) != name.size() ||
        Read16(archive, headers.local + kLocalNameLength) != name.size())
        throw std::invalid_argument("the new name must have the old one's length");
    if (headers.local + zip::kLocalHeaderSize + name.size() > archive.size())
        throw std::invalid_argument("the local header lies beyond the archive's end");
    std::copy(name.begin(), name.end(),
              archive.begin() + static_cast<std::ptrdiff_t>(headers.central + zip::kCentralHeaderSize));
    std::copy(name.begin(), name.end(),
              archive.begin() + static_cast<std::ptrdiff_t>(headers.local + zip::kLocalHeaderSize));
}

}  // namespace wine_test

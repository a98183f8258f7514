// Feeds arbitrary bytes to the extraction as one entry's data, in a
// well-formed archive around it, through the inflate the unzip library ships.
// The extraction must neither crash, hang nor leak, and it must agree with a
// one-shot inflate of the same bytes: what reaches the sink is always the
// start of that output and never more than the stored size, and the entry
// is accepted exactly when the stream is whole, fills its compressed size and
// matches the stored size and CRC-32.
//
// The first byte chooses how the entry is stored; the rest is its data:
//   bit 0      stored instead of deflated
//   bits 1-2   the stored size and CRC: 0 the true ones, 1 the CRC with one
//              bit flipped, 2 the size one more, 3 the size one less
//   bits 3-5   0: the sink takes everything; N: the sink refuses its Nth write
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The inputs are at most this long (fuzz/run.sh's -max_len); their deflate
// data can expand to about 1032 times that.
constexpr std::size_t kMaxInput = 8192;
constexpr std::size_t kMaxReference = 16u << 20;

enum class Claim { True, CrcFlipped, SizeAbove, SizeBelow };

struct Reference {
    std::vector<unsigned char> output;
    bool whole = false;  // the stream ends, and exactly at the end of the data
};

// The data decoded in one call with all input and output room at hand.
Reference InflateAtOnce(const unsigned char* data, std::size_t size) {
    static const std::unique_ptr<unsigned char[]> room(new unsigned char[kMaxReference]);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        std::abort();
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = room.get();
    stream.avail_out = static_cast<uInt>(kMaxReference);
    const int status = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0)
        std::abort();  // more than kMaxInput bytes can give: the room is too small
    Reference reference;
    reference.whole = status == Z_STREAM_END && stream.avail_in == 0;
    reference.output.assign(room.get(), room.get() + (kMaxReference - stream.avail_out));
    inflateEnd(&stream);
    return reference;
}

void Put16(std::vector<unsigned char>& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    zip::Put16(&out[out.size() - 2], value);
}
void Put32(std::vector<unsigned char>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    zip::Put32(&out[out.size() - 4], value);
}

// An archive of one entry named "f" holding `data` as it stands.
std::vector<unsigned char> OneEntryArchive(std::uint16_t method,
                                           std::uint32_t crc,
                                           std::uint32_t size,
                                           const unsigned char* data,
                                           std::size_t dataSize) {
    const std::string name = "f";
    const auto compressed = static_cast<std::uint32_t>(dataSize);
    std::vector<unsigned char> out;
    Put32(out, zip::kLocalHeaderSignature);
    for (std::uint16_t field : {zip::kVersion20, std::uint16_t{0}, method, std::uint16_t{0}, std::uint16_t{0x21}})
        Put16(out, field);
    Put32(out, crc);
    Put32(out, compressed);
    Put32(out, size);
    Put16(out, static_cast<std::uint16_t>(name.size()));
    Put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data, data + dataSize);

    const auto central = static_cast<std::uint32_t>(out.size());
    Put32(out, zip::kCentralHeaderSignature);
    for (std::uint16_t field :
         {zip::kVersion20, zip::kVersion20, std::uint16_t{0}, method, std::uint16_t{0}, std::uint16_t{0x21}})
        Put16(out, field);
    Put32(out, crc);
    Put32(out, compressed);
    Put32(out, size);
    for (std::uint16_t field : {static_cast<std::uint16_t>(name.size()), std::uint16_t{0}, std::uint16_t{0},
                                std::uint16_t{0}, std::uint16_t{0}})
        Put16(out, field);
    Put32(out, zip::kAttributeArchive);
    Put32(out, 0);
    out.insert(out.end(), name.begin(), name.end());

    const auto centralSize = static_cast<std::uint32_t>(out.size()) - central;
    Put32(out, zip::kEndRecordSignature);
    for (std::uint16_t field : {std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{1}})
        Put16(out, field);
    Put32(out, centralSize);
    Put32(out, central);
    Put16(out, 0);
    return out;
}

struct RecordingSink : zip::ZipSink {
    explicit RecordingSink(unsigned refuseAt) : refuseAt(refuseAt) {}
    bool Write(const unsigned char* data, std::size_t size) override {
        if (refused)
            std::abort();  // written to after it refused
        if (++writes == refuseAt) {
            refused = true;
            return false;
        }
        received.insert(received.end(), data, data + size);
        return true;
    }
    unsigned refuseAt;
    unsigned writes = 0;
    bool refused = false;
    std::vector<unsigned char> received;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    if (inputSize == 0 || inputSize > kMaxInput)
        return 0;
    const unsigned mode = input[0];
    const unsigned char* data = input + 1;
    const std::size_t dataSize = inputSize - 1;
    const bool stored = (mode & 1) != 0;
    const auto claim = static_cast<Claim>((mode >> 1) & 3);
    const unsigned refuseAt = (mode >> 3) & 7;

    Reference reference;
    if (stored) {
        reference.output.assign(data, data + dataSize);
        reference.whole = true;
    } else {
        reference = InflateAtOnce(data, dataSize);
    }
    const auto trueSize = static_cast<std::uint32_t>(reference.output.size());
    std::uint32_t size = trueSize;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reference.output.data(), trueSize));
    if (claim == Claim::CrcFlipped)
        crc ^= 1;
    else if (claim == Claim::SizeAbove || (claim == Claim::SizeBelow && size == 0))
        ++size;
    else if (claim == Claim::SizeBelow)
        --size;

    const std::vector<unsigned char> archiveBytes =
        OneEntryArchive(stored ? zip::kMethodStored : zip::kMethodDeflated, crc, size, data, dataSize);
    zip::MemorySource source(archiveBytes);
    zip::ZipArchive archive;
    if (archive.Open(source) != zip::ZipError::None || archive.Entries().size() != 1)
        std::abort();  // the archive around the data is well-formed
    RecordingSink sink(refuseAt);
    const zip::ZipError error = archive.Extract(archive.Entries().front(), sink);

    if (sink.received.size() > size)
        std::abort();
    if (sink.received.size() > trueSize ||
        !std::equal(sink.received.begin(), sink.received.end(), reference.output.begin()))
        std::abort();  // not the start of what the data decodes to
    if (sink.refused) {
        if (error != zip::ZipError::WriteFailed)
            std::abort();
        return 0;
    }
    const bool acceptable = reference.whole && claim == Claim::True;
    if ((error == zip::ZipError::None) != acceptable)
        std::abort();
    if (acceptable && sink.received.size() != trueSize)
        std::abort();
    return 0;
}

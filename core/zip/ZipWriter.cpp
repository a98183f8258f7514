/*
 * Builds the archive in memory in two buffers that grow side by side: Add appends local header,
 * name and deflated data to one, and the matching central header and name to the other. Finish
 * joins them, central directory behind the entries, and closes with the end record. WriteToFile is
 * Finish plus a file write. The list of names serves both as the duplicate check and as the entry
 * count in the end record.
 */
#include "core/zip/ZipWriter.h"

#include "core/text/CaseFold.h"
#include "core/zip/EntryName.h"
#include "core/zip/ZipFormat.h"

#include <zlib.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

namespace zip {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Throws for an unacceptable name and returns normally otherwise. A name that sanitising would
// change is refused, not silently stored under its changed form.
void CheckName(const std::string& name, const std::vector<std::string>& taken) {
    std::string bare;
    const NameCheck check = SanitiseEntryName(name, bare);
    if (check != NameCheck::Ok)
        throw std::invalid_argument("zip entry \"" + name + "\": " + NameCheckText(check));
    if (bare != name)
        throw std::invalid_argument("zip entry \"" + name + "\": name has a directory part");
    // The cast matters where char is signed: byte 0x80 would be negative there and pass the
    // comparison.
    for (const char c : name) {
        if (static_cast<unsigned char>(c) > 0x7E)
            throw std::invalid_argument("zip entry \"" + name + "\": name is not plain ASCII");
    }
    for (const std::string& other : taken) {
        if (EqualsIgnoringCase(name, other))
            throw std::invalid_argument("zip entry \"" + name + "\": name is already in the archive");
    }
}

std::vector<unsigned char> Deflate(const void* data, std::size_t size, int level) {
    z_stream stream{};
    // Negative window bits: a raw deflate stream, as zip stores it.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    // Ends the zlib stream on return as well as on the throw below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
    // deflateBound gives the worst case for this stream's settings, so a single deflate call with
    // Z_FINISH has room for everything, even for data that grows when compressed.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate did not finish");
    out.resize(stream.total_out);
    return out;
}

void Append(std::vector<unsigned char>& to, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    to.insert(to.end(), bytes, bytes + size);
}

}  // namespace

ZipWriter::ZipWriter(int level) : level_(level) {
    if (level < 0 || level > 9)
        throw std::invalid_argument("zip: compression level must be 0 to 9");
}

void ZipWriter::Add(const std::string& name, const void* data, std::size_t size) {
    CheckName(name, names_);
    // uInt is zlib's input count; 32-bit sizes are the format's limit without Zip64.
    if (size > kMax32 || size > std::numeric_limits<uInt>::max())
        throw std::length_error("zip entry \"" + name + "\": larger than 4 GiB");
    // The end record counts entries in 16 bits: with 65535 names present, one more is refused.
    if (names_.size() >= 0xFFFF)
        throw std::length_error("zip: more than 65535 entries");

    const std::vector<unsigned char> packed = Deflate(data, size, level_);
    // The CRC-32 covers the data before compression, as a reader checks it after inflating.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), static_cast<const Bytef*>(data), static_cast<uInt>(size)));
    // The local header's position, which the central header records below, so it must be taken
    // before anything is appended.
    const std::uint64_t offset = archive_.size();
    // Counts only the local part; Finish checks again with the directory and end record added. The
    // refusals up to here come before either buffer changes, so a refused entry leaves the archive
    // as it was.
    if (offset + kLocalHeaderSize + name.size() + packed.size() > kMax32)
        throw std::length_error("zip: archive larger than 4 GiB");

    unsigned char local[kLocalHeaderSize] = {};
    Put32(local + 0, kLocalHeaderSignature);
    Put16(local + 4, kVersion20);
    Put16(local + 6, 0);  // flags: no encryption, sizes known up front
    Put16(local + 8, kMethodDeflated);
    Put16(local + 10, kFixedDosTime);
    Put16(local + 12, kFixedDosDate);
    Put32(local + 14, crc);
    Put32(local + 18, static_cast<std::uint32_t>(packed.size()));
    Put32(local + 22, static_cast<std::uint32_t>(size));
    Put16(local + 26, static_cast<std::uint16_t>(name.size()));
    Put16(local + 28, 0);  // no extra field
    Append(archive_, local, sizeof local);
    Append(archive_, name.data(), name.size());
    Append(archive_, packed.data(), packed.size());

    unsigned char central[kCentralHeaderSize] = {};
    Put32(central + 0, kCentralHeaderSignature);
    // The high byte names the host system, the low byte the format version.
    Put16(central + 4, static_cast<std::uint16_t>(kHostMsDos << 8 | kVersion20));  // made by
    Put16(central + 6, kVersion20);                                                // needed
    Put16(central + 8, 0);
    Put16(central + 10, kMethodDeflated);
    Put16(central + 12, kFixedDosTime);
    Put16(central + 14, kFixedDosDate);
    Put32(central + 16, crc);
    Put32(central + 20, static_cast<std::uint32_t>(packed.size()));
    Put32(central + 24, static_cast<std::uint32_t>(size));
    Put16(central + 28, static_cast<std::uint16_t>(name.size()));
    Put16(central + 30, 0);  // extra field
    Put16(central + 32, 0);  // comment
    Put16(central + 34, 0);  // disk number start
    Put16(central + 36, 0);  // internal attributes
    Put32(central + 38, kAttributeArchive);
    Put32(central + 42, static_cast<std::uint32_t>(offset));
    Append(central_, central, sizeof central);
    Append(central_, name.data(), name.size());
    names_.push_back(name);
}

// One entry with a 5-byte name and 10 packed bytes takes 30 + 5 + 10 = 45 bytes, so the directory
// starts at 45, is 46 + 5 = 51 bytes long, and the end record follows at 96.
std::vector<unsigned char> ZipWriter::Finish() {
    const std::uint64_t centralOffset = archive_.size();
    if (centralOffset + central_.size() + kEndRecordSize > kMax32)
        throw std::length_error("zip: archive larger than 4 GiB");
    unsigned char end[kEndRecordSize] = {};
    Put32(end + 0, kEndRecordSignature);
    Put16(end + 4, 0);  // this disk
    Put16(end + 6, 0);  // disk of the central directory
    Put16(end + 8, static_cast<std::uint16_t>(names_.size()));
    Put16(end + 10, static_cast<std::uint16_t>(names_.size()));
    Put32(end + 12, static_cast<std::uint32_t>(central_.size()));
    Put32(end + 16, static_cast<std::uint32_t>(centralOffset));
    Put16(end + 20, 0);  // no archive comment

    // The length check has passed, so a throw there keeps the entries. The offset was read earlier
    // because the move leaves archive_ unspecified until it is cleared.
    std::vector<unsigned char> out = std::move(archive_);
    Append(out, central_.data(), central_.size());
    Append(out, end, sizeof end);
    archive_.clear();
    central_.clear();
    names_.clear();
    return out;
}

void ZipWriter::WriteToFile(const std::string& path) {
    // Empties the writer before the file is opened, so a failed write cannot be repeated from the
    // same writer.
    const std::vector<unsigned char> bytes = Finish();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        throw std::runtime_error("zip: cannot create \"" + path + "\"");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Closing flushes buffered bytes and can fail, so its result counts too. The release keeps the
    // guard from closing twice; after a short write, the guard does the closing.
    if (!written || std::fclose(file.release()) != 0)
        throw std::runtime_error("zip: cannot write \"" + path + "\"");
}

}  // namespace zip

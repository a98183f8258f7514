#include "ZipReader.h"

#include "ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zip {
namespace {

// Large enough that a file is read and written in few calls; with zlib's own
// state an extraction still needs well under 256 KiB.
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;

// zlib's state through operator new, so that all memory of an extraction is
// visible to whoever counts it.
voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
    return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void ZlibFree(voidpf, voidpf address) {
    ::operator delete(address);
}

// Feeds an entry's data to the sink and keeps its running CRC and size.
class CheckedOutput {
  public:
    CheckedOutput(ZipSink& sink, std::uint32_t expectedSize) : sink_(sink), expected_(expectedSize) {}
    ZipError Put(const unsigned char* data, std::size_t size) {
        if (size > expected_ - written_)  // never more than the stored size reaches the sink
            return ZipError::SizeMismatch;
        written_ += static_cast<std::uint32_t>(size);
        crc_ = crc32(crc_, data, static_cast<uInt>(size));
        return sink_.Write(data, size) ? ZipError::None : ZipError::WriteFailed;
    }
    ZipError Finish(std::uint32_t expectedCrc) const {
        if (written_ != expected_)
            return ZipError::SizeMismatch;
        return crc_ == expectedCrc ? ZipError::None : ZipError::CrcMismatch;
    }

  private:
    ZipSink& sink_;
    std::uint32_t expected_;
    std::uint32_t written_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
};

}  // namespace

const char* ZipErrorText(ZipError error) {
    switch (error) {
        case ZipError::None:
            return "no error";
        case ZipError::ReadFailed:
            return "the archive could not be read";
        case ZipError::NoEndRecord:
            return "no end-of-central-directory record: not a zip archive";
        case ZipError::MultiDisk:
            return "the archive spans several disks";
        case ZipError::Zip64:
            return "the archive needs Zip64 extensions";
        case ZipError::CentralOutOfRange:
            return "the central directory lies outside the archive";
        case ZipError::BadCentralSignature:
            return "a central header signature is wrong";
        case ZipError::CentralSizeMismatch:
            return "the central headers do not fill the central directory";
        case ZipError::LocalOutOfRange:
            return "an entry lies outside the archive";
        case ZipError::BadLocalSignature:
            return "a local header signature is wrong";
        case ZipError::LocalMismatch:
            return "a local header contradicts its central header";
        case ZipError::UnsupportedMethod:
            return "the entry's compression method is not supported";
        case ZipError::Encrypted:
            return "the entry is encrypted";
        case ZipError::BadData:
            return "the entry's compressed data is damaged";
        case ZipError::CrcMismatch:
            return "the entry's CRC-32 is wrong";
        case ZipError::SizeMismatch:
            return "the entry's size is wrong";
        case ZipError::WriteFailed:
            return "the entry could not be written";
    }
    return "unknown zip error";
}

bool MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    if (offset > size_ || size > size_ - offset)
        return false;
    if (size != 0)
        std::memcpy(buffer, data_ + offset, size);
    return true;
}

bool ZipEntry::IsEncrypted() const {
    return (flags & kFlagEncrypted) != 0;
}

bool ZipEntry::IsDirectory() const {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        return true;
    return (versionMadeBy >> 8) == kHostMsDos && (externalAttributes & kAttributeDirectory) != 0;
}

ZipError ZipArchive::Open(ZipSource& source) {
    source_ = &source;
    sourceSize_ = source.Size();
    entries_.clear();
    ZipError error = ReadEndRecord();
    if (error == ZipError::None)
        error = ReadCentralDirectory();
    if (error != ZipError::None)
        entries_.clear();
    return error;
}

ZipError ZipArchive::CheckEndRecord(const unsigned char* record, std::uint64_t offset) {
    const std::uint16_t disk = Get16(record + 4);
    const std::uint16_t centralDisk = Get16(record + 6);
    const std::uint16_t entriesHere = Get16(record + 8);
    const std::uint16_t entries = Get16(record + 10);
    const std::uint32_t centralSize = Get32(record + 12);
    const std::uint32_t centralOffset = Get32(record + 16);
    if (entries == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF)
        return ZipError::Zip64;
    if (disk != 0 || centralDisk != 0 || entriesHere != entries)
        return ZipError::MultiDisk;
    if (centralOffset > offset || centralSize > offset - centralOffset)
        return ZipError::CentralOutOfRange;
    // Appended data such as a certificate table may hold the record's signature
    // by chance. A real record follows its directory directly (this reader
    // knows no Zip64 records, which could lie between), and that directory
    // begins with a central header unless the archive is empty.
    if (static_cast<std::uint64_t>(centralOffset) + centralSize != offset || (entries == 0) != (centralSize == 0))
        return ZipError::CentralSizeMismatch;
    if (entries != 0) {
        unsigned char signature[4];
        if (!source_->ReadAt(centralOffset, signature, sizeof signature))
            return ZipError::ReadFailed;
        if (Get32(signature) != kCentralHeaderSignature)
            return ZipError::BadCentralSignature;
    }
    entryCount_ = entries;
    centralSize_ = centralSize;
    centralOffset_ = centralOffset;
    endOffset_ = offset;
    return ZipError::None;
}

ZipError ZipArchive::ReadEndRecord() {
    // The record is the last thing in the archive but its comment (at most
    // 65535 bytes); look no further back than that from the end of the source,
    // so that bytes appended behind the archive (a signature behind the
    // installer image) are tolerated up to that length and the search stays
    // bounded. A later candidate that does not make sense may be part of
    // appended data or of the comment, so earlier candidates are tried too; the
    // error of the latest candidate is reported when none fits.
    const std::uint64_t size = source_->Size();
    if (size < kEndRecordSize)
        return ZipError::NoEndRecord;
    const std::uint64_t window = std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize);
    const std::uint64_t windowStart = size - window;
    std::vector<unsigned char> tail(static_cast<std::size_t>(window));
    if (!source_->ReadAt(windowStart, tail.data(), tail.size()))
        return ZipError::ReadFailed;

    ZipError first = ZipError::NoEndRecord;
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (Get32(record) != kEndRecordSignature)
            continue;
        const std::uint64_t offset = windowStart + at;
        const std::uint64_t end = offset + kEndRecordSize + Get16(record + 20);
        if (end > size)
            continue;  // its comment would run past the end: not a record
        const ZipError error = CheckEndRecord(record, offset);
        if (error == ZipError::None) {
            trailing_ = size - end;
            return ZipError::None;
        }
        if (first == ZipError::NoEndRecord)
            first = error;
    }
    return first;
}

ZipError ZipArchive::ReadCentralDirectory() {
    std::uint64_t at = centralOffset_;
    const std::uint64_t end = static_cast<std::uint64_t>(centralOffset_) + centralSize_;
    entries_.reserve(entryCount_);
    for (std::uint32_t i = 0; i < entryCount_; ++i) {
        unsigned char header[kCentralHeaderSize];
        if (end - at < kCentralHeaderSize)
            return ZipError::CentralSizeMismatch;
        if (!source_->ReadAt(at, header, sizeof header))
            return ZipError::ReadFailed;
        if (Get32(header) != kCentralHeaderSignature)
            return ZipError::BadCentralSignature;
        const std::uint16_t nameLength = Get16(header + 28);
        const std::uint64_t length =
            kCentralHeaderSize + static_cast<std::uint64_t>(nameLength) + Get16(header + 30) + Get16(header + 32);
        if (end - at < length)
            return ZipError::CentralSizeMismatch;

        ZipEntry entry;
        entry.versionMadeBy = Get16(header + 4);
        entry.versionNeeded = Get16(header + 6);
        entry.flags = Get16(header + 8);
        entry.method = Get16(header + 10);
        entry.dosTime = Get16(header + 12);
        entry.dosDate = Get16(header + 14);
        entry.crc = Get32(header + 16);
        entry.compressedSize = Get32(header + 20);
        entry.size = Get32(header + 24);
        entry.externalAttributes = Get32(header + 38);
        entry.localHeaderOffset = Get32(header + 42);
        if (entry.compressedSize == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.localHeaderOffset == 0xFFFFFFFF)
            return ZipError::Zip64;
        if (Get16(header + 34) != 0)
            return ZipError::MultiDisk;
        // The local header, its name and the data must all lie before the
        // central directory; the local extra field is checked on extraction.
        const std::uint64_t dataEnd =
            static_cast<std::uint64_t>(entry.localHeaderOffset) + kLocalHeaderSize + nameLength + entry.compressedSize;
        if (dataEnd > centralOffset_)
            return ZipError::LocalOutOfRange;
        entry.name.resize(nameLength);
        if (!source_->ReadAt(at + kCentralHeaderSize, entry.name.data(), nameLength))
            return ZipError::ReadFailed;
        entries_.push_back(std::move(entry));
        at += length;
    }
    return at == end ? ZipError::None : ZipError::CentralSizeMismatch;
}

ZipError ZipArchive::Extract(const ZipEntry& entry, ZipSink& sink) {
    if (source_ == nullptr)
        return ZipError::ReadFailed;
    return Extract(entry, *source_, sink);
}

ZipError ZipArchive::Extract(const ZipEntry& entry, ZipSource& source, ZipSink& sink) const {
    if (source_ == nullptr || source.Size() != sourceSize_)  // not the archive read by Open
        return ZipError::ReadFailed;
    unsigned char local[kLocalHeaderSize];
    if (!source.ReadAt(entry.localHeaderOffset, local, sizeof local))
        return ZipError::ReadFailed;
    if (Get32(local) != kLocalHeaderSignature)
        return ZipError::BadLocalSignature;
    const std::uint16_t flags = Get16(local + 6);
    const std::uint16_t nameLength = Get16(local + 26);
    const std::uint64_t dataStart =
        static_cast<std::uint64_t>(entry.localHeaderOffset) + kLocalHeaderSize + nameLength + Get16(local + 28);
    if (dataStart + entry.compressedSize > centralOffset_)
        return ZipError::LocalOutOfRange;
    if (Get16(local + 8) != entry.method || nameLength != entry.name.size() ||
        (flags & kFlagEncrypted) != (entry.flags & kFlagEncrypted))
        return ZipError::LocalMismatch;
    // With a data descriptor the local header may hold zeros instead of the
    // CRC and sizes; otherwise they must be the central ones.
    if ((flags & kFlagDataDescriptor) == 0 &&
        (Get32(local + 14) != entry.crc || Get32(local + 18) != entry.compressedSize ||
         Get32(local + 22) != entry.size))
        return ZipError::LocalMismatch;
    std::string localName(nameLength, '\0');
    if (!source.ReadAt(entry.localHeaderOffset + kLocalHeaderSize, localName.data(), nameLength))
        return ZipError::ReadFailed;
    if (localName != entry.name)
        return ZipError::LocalMismatch;
    if (entry.IsEncrypted())
        return ZipError::Encrypted;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return ZipError::UnsupportedMethod;

    CheckedOutput output(sink, entry.size);
    std::unique_ptr<unsigned char[]> input(new unsigned char[kInputChunk]);
    std::uint64_t offset = dataStart;
    std::uint32_t left = entry.compressedSize;

    if (entry.method == kMethodStored) {
        if (entry.compressedSize != entry.size)
            return ZipError::SizeMismatch;
        while (left > 0) {
            const std::size_t chunk = left < kInputChunk ? left : kInputChunk;
            if (!source.ReadAt(offset, input.get(), chunk))
                return ZipError::ReadFailed;
            if (const ZipError error = output.Put(input.get(), chunk); error != ZipError::None)
                return error;
            offset += chunk;
            left -= static_cast<std::uint32_t>(chunk);
        }
        return output.Finish(entry.crc);
    }

    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kOutputChunk]);
    z_stream stream{};
    stream.zalloc = ZlibAlloc;
    stream.zfree = ZlibFree;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    // Inflate is called until the stream ends, also once all input is in:
    // highly compressible data leaves output in zlib's state after the last
    // input has been consumed. Only a call that can make no progress at all
    // (Z_BUF_ERROR with room for output) means the stream needs more than the
    // stored compressed size holds.
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t chunk = left < kInputChunk ? left : kInputChunk;
            if (!source.ReadAt(offset, input.get(), chunk))
                return ZipError::ReadFailed;
            offset += chunk;
            left -= static_cast<std::uint32_t>(chunk);
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(chunk);
        }
        stream.next_out = buffer.get();
        stream.avail_out = static_cast<uInt>(kOutputChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status == Z_BUF_ERROR)
            return ZipError::BadData;  // cut short: no input left, and nothing more to give
        if (status != Z_OK && status != Z_STREAM_END)
            return ZipError::BadData;
        const std::size_t produced = kOutputChunk - stream.avail_out;
        if (const ZipError error = output.Put(buffer.get(), produced); error != ZipError::None)
            return error;
        if (status == Z_STREAM_END)
            break;
    }
    if (stream.avail_in != 0 || left != 0)
        return ZipError::SizeMismatch;  // the deflate stream ends before the stored size does
    return output.Finish(entry.crc);
}

}  // namespace zip

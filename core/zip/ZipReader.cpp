#include "core/zip/ZipReader.h"

#include "core/zip/ZipFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zip {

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

}  // namespace zip

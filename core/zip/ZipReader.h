// Reads a zip archive: finds the end record (also behind an archive comment or
// bytes appended to the archive), reads the central directory, and streams one
// entry at a time through inflate into a sink in bounded memory, checking its
// CRC-32 and both sizes. Everything that does not add up is refused with a
// ZipError; nothing here throws except std::bad_alloc.
//
//   zip::MemorySource source(bytes);        // or FileSource
//   zip::ZipArchive archive;
//   if (archive.Open(source) == zip::ZipError::None)
//       for (const zip::ZipEntry& entry : archive.Entries())
//           archive.Extract(entry, sink);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {

enum class ZipError {
    None,
    ReadFailed,           // the source could not deliver bytes it claims to hold
    NoEndRecord,          // no end-of-central-directory record: not a zip archive
    MultiDisk,            // spans several disks; only single-disk archives are read
    Zip64,                // needs Zip64 fields, which this reader does not read
    CentralOutOfRange,    // the central directory lies outside the archive
    BadCentralSignature,  // a central header does not start with its signature
    CentralSizeMismatch,  // the central headers do not fill the directory exactly
    LocalOutOfRange,      // an entry's local header or data lies outside the archive
    BadLocalSignature,    // a local header does not start with its signature
    LocalMismatch,        // a local header contradicts its central header
    UnsupportedMethod,    // neither stored nor deflated
    Encrypted,            // encrypted entries are not read
    BadData,              // the deflated data is damaged or ends early
    CrcMismatch,          // the data's CRC-32 is not the stored one
    SizeMismatch,         // the data's size is not the stored one
    WriteFailed           // the sink refused the data
};

// An English description, for messages.
const char* ZipErrorText(ZipError error);

// Random access to the archive's bytes.
class ZipSource {
  public:
    virtual ~ZipSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset`; false if that is not possible.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

class MemorySource : public ZipSource {
  public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    explicit MemorySource(const std::vector<unsigned char>& bytes) : MemorySource(bytes.data(), bytes.size()) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

  private:
    const unsigned char* data_;
    std::size_t size_;
};

// Receives an entry's data in chunks as it is inflated.
class ZipSink {
  public:
    virtual ~ZipSink() = default;
    // False stops the extraction with ZipError::WriteFailed.
    virtual bool Write(const unsigned char* data, std::size_t size) = 0;
};

struct ZipEntry {
    std::string name;  // as stored: not yet sanitised
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;

    bool IsEncrypted() const;
    // A name ending in a slash, or the MS-DOS directory attribute.
    bool IsDirectory() const;
};

class ZipArchive {
  public:
    // Reads the end record and the central directory of `source`, which must
    // outlive the archive's use. On failure the entry list is empty.
    ZipError Open(ZipSource& source);

    const std::vector<ZipEntry>& Entries() const { return entries_; }
    // Offset of the end record, and how many bytes follow it beyond its comment.
    std::uint64_t EndRecordOffset() const { return endOffset_; }
    std::uint64_t TrailingBytes() const { return trailing_; }

    // Streams one entry of Entries() into the sink. The sink may have received
    // data before an error is found: its receiver must not trust it until this
    // returns ZipError::None.
    ZipError Extract(const ZipEntry& entry, ZipSink& sink);
    // The same, reading through `source`: another view of the same bytes,
    // such as a second handle to the archive for another thread. The
    // archive's directory is not read again; Extract may run on several
    // threads at once, each with a source of its own, also on a copy of the
    // archive that outlives the source given to Open.
    ZipError Extract(const ZipEntry& entry, ZipSource& source, ZipSink& sink) const;

  private:
    ZipError ReadEndRecord();
    ZipError CheckEndRecord(const unsigned char* record, std::uint64_t offset);
    ZipError ReadCentralDirectory();

    ZipSource* source_ = nullptr;
    std::uint64_t sourceSize_ = 0;
    std::vector<ZipEntry> entries_;
    std::uint64_t endOffset_ = 0;
    std::uint64_t trailing_ = 0;
    std::uint32_t centralOffset_ = 0;
    std::uint32_t centralSize_ = 0;
    std::uint16_t entryCount_ = 0;
};

}  // namespace zip

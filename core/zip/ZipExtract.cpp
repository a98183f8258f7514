// Extracting an entry: the one part of the reader that needs zlib, in a file
// of its own so that a program that only reads the archive's directory (the
// installer) links no inflate code.
#include "core/zip/ZipReader.h"

#include "core/zip/ZipFormat.h"

#include <zlib.h>

#include <memory>
#include <new>
#include <string>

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

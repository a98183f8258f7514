#include "core/zip/FileSource.h"

#include <windows.h>

namespace zip {

std::unique_ptr<FileSource> FileSource::Open(const char* path) {
    // Whoever holds the archive decides who else may change it: the
    // installer keeps the handle that wrote and checked it, shared for
    // reading only, until the extraction is done.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(file, static_cast<std::uint64_t>(size.QuadPart)));
}

FileSource::~FileSource() {
    CloseHandle(static_cast<HANDLE>(file_));
}

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    if (offset > size_ || size > size_ - offset)
        return false;
    // Positioned through the file pointer, not an OVERLAPPED: under Wine a read
    // with an OVERLAPPED costs a round trip to the server. Reads that go on
    // where the last one ended need no seek at all.
    if (offset != position_) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(static_cast<HANDLE>(file_), to, nullptr, FILE_BEGIN)) {
            position_ = kUnknownPosition;
            return false;
        }
        position_ = offset;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // ReadFile takes a DWORD count.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD read = 0;
        if (!ReadFile(static_cast<HANDLE>(file_), out, chunk, &read, nullptr)) {
            position_ = kUnknownPosition;
            return false;
        }
        position_ += read;
        if (read != chunk)
            return false;
        out += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace zip

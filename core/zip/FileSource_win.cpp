#include "FileSource.h"

#include <windows.h>

namespace zip {

std::unique_ptr<FileSource> FileSource::Open(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // ReadFile takes a DWORD count; an OVERLAPPED carries the 64-bit offset.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(static_cast<HANDLE>(file_), out, chunk, &read, &at) || read != chunk)
            return false;
        out += chunk;
        offset += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace zip

#include "core/zip/FileSource.h"

#include <sys/types.h>

#include <cstdio>

namespace zip {

std::unique_ptr<FileSource> FileSource::Open(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const off_t size = ftello(file);
    if (size < 0) {
        std::fclose(file);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(file, static_cast<std::uint64_t>(size)));
}

FileSource::~FileSource() {
    std::fclose(static_cast<std::FILE*>(file_));
}

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    if (offset > size_ || size > size_ - offset)
        return false;
    auto* file = static_cast<std::FILE*>(file_);
    // As on Windows: a read that goes on where the last one ended needs no seek.
    if (offset != position_) {
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            position_ = kUnknownPosition;
            return false;
        }
        position_ = offset;
    }
    if (std::fread(buffer, 1, size, file) != size) {
        position_ = kUnknownPosition;  // the next read seeks, which also clears the end-of-file mark
        return false;
    }
    position_ += size;
    return true;
}

}  // namespace zip

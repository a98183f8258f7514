// A zip source over a file on disk. On Windows the path is in the 8-bit code
// page (the A API), as all paths of this system are; the file is opened for
// reading, shared for reading only, and closed when the source is destroyed.
#pragma once

#include "core/zip/ZipReader.h"

#include <memory>

namespace zip {

class FileSource : public ZipSource {
  public:
    // Null when the file cannot be opened or its size cannot be read.
    static std::unique_ptr<FileSource> Open(const char* path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

  private:
    FileSource(void* file, std::uint64_t size) : file_(file), size_(size) {}
    void* file_;  // HANDLE on Windows, FILE* elsewhere
    std::uint64_t size_;
    // Of the file pointer, so that reading on needs no seek; unknown after a
    // failed read, so that the next one seeks.
    static constexpr std::uint64_t kUnknownPosition = ~std::uint64_t{0};
    std::uint64_t position_ = 0;
};

}  // namespace zip

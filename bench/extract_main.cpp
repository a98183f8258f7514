// kelvane-extract: the zip core's extraction, natively, for the benchmarks.
//
//   kelvane-extract ARCHIVE DIRECTORY   every entry into DIRECTORY under its bare name
//   kelvane-extract --memory ARCHIVE    inflate every entry into memory only (the floor)
#include "core/zip/EntryName.h"
#include "core/zip/FileSource.h"
#include "core/zip/ZipReader.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class FileSink : public zip::ZipSink {
  public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool Write(const unsigned char* data, std::size_t size) override {
        return std::fwrite(data, 1, size, file_) == size;
    }

  private:
    std::FILE* file_;
};

class DiscardingSink : public zip::ZipSink {
  public:
    bool Write(const unsigned char* data, std::size_t size) override {
        checksum_ += size ? data[size - 1] : 0;  // touch the data so it is not optimised away
        return true;
    }

  private:
    unsigned checksum_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool memory = argc == 3 && std::strcmp(argv[1], "--memory") == 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane-extract ARCHIVE DIRECTORY | --memory ARCHIVE\n");
        return 2;
    }
    const char* archivePath = memory ? argv[2] : argv[1];
    const std::string directory = memory ? "" : argv[2];
    auto source = zip::FileSource::Open(archivePath);
    zip::ZipArchive archive;
    if (!source || archive.Open(*source) != zip::ZipError::None) {
        std::fprintf(stderr, "kelvane-extract: %s is no readable zip archive\n", archivePath);
        return 1;
    }
    int failures = 0;
    for (const zip::ZipEntry& entry : archive.Entries()) {
        zip::ZipError error;
        if (memory) {
            DiscardingSink sink;
            error = archive.Extract(entry, sink);
        } else {
            std::string bare;
            if (zip::SanitiseEntryName(entry.name, bare) != zip::NameCheck::Ok) {
                ++failures;
                continue;
            }
            // As the unzip library does: a new file straight to its name, an
            // existing one through a temporary name moved over it when sound;
            // whatever is not sound is removed.
            const std::string target = directory + "/" + bare, temporary = target + ".part";
            std::FILE* file = std::fopen(target.c_str(), "wbx");
            const bool replacing = file == nullptr;
            if (replacing)
                file = std::fopen(temporary.c_str(), "wb");
            if (!file) {
                ++failures;
                continue;
            }
            const std::string& written = replacing ? temporary : target;
            FileSink sink(file);
            error = archive.Extract(entry, sink);
            if (std::fclose(file) != 0 && error == zip::ZipError::None)
                error = zip::ZipError::WriteFailed;
            if (error == zip::ZipError::None && replacing && std::rename(temporary.c_str(), target.c_str()) != 0)
                error = zip::ZipError::WriteFailed;
            if (error != zip::ZipError::None)
                std::remove(written.c_str());
        }
        if (error != zip::ZipError::None) {
            std::fprintf(stderr, "kelvane-extract: %s: %s\n", entry.name.c_str(), zip::ZipErrorText(error));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

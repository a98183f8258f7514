// Feeds arbitrary bytes to the zip reader as an archive: directory reading,
// name rules and the extraction of every entry must neither crash, hang nor
// leak, and must never hand a sink more than the entry's stored size.
#include "core/zip/EntryName.h"
#include "core/zip/ZipReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct BoundedSink : zip::ZipSink {
    std::uint64_t received = 0;
    bool Write(const unsigned char* data, std::size_t size) override {
        for (std::size_t i = 0; i < size; i += 4096)
            received += data[i] == 0 ? 0 : 0;  // touch the data: ASan checks the buffer
        received += size;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zip::MemorySource source(data, size);
    zip::ZipArchive archive;
    if (archive.Open(source) != zip::ZipError::None) {
        if (!archive.Entries().empty())
            std::abort();
        return 0;
    }
    if (archive.EndRecordOffset() + 22 > size)
        std::abort();
    std::size_t extracted = 0;
    for (const zip::ZipEntry& entry : archive.Entries()) {
        std::string bare;
        const zip::NameCheck check = zip::SanitiseEntryName(entry.name, bare);
        if (check == zip::NameCheck::Ok && (bare.empty() || bare.find_first_of("/\\:") != std::string::npos))
            std::abort();
        std::vector<std::string> parts;
        if (zip::SanitiseEntryPath(entry.name, parts) == zip::NameCheck::Ok) {
            for (const std::string& part : parts) {
                if (part.empty() || part == "." || part == ".." || part.find_first_of("/\\:") != std::string::npos)
                    std::abort();
            }
        }
        zip::MatchesFileSpec(entry.name, "*a?*.d*");
        if (++extracted > 64)
            continue;  // keeps one input's run short; the directory is read whole
        BoundedSink sink;
        const zip::ZipError error = archive.Extract(entry, sink);
        if (sink.received > entry.size)
            std::abort();
        if (error == zip::ZipError::None && sink.received != entry.size)
            std::abort();
    }
    return 0;
}

// Writes a zip archive of deflated entries, the way the installer's payload is
// built: plain ASCII names without directory part, method 8 (version needed
// 2.0), no extra fields, no comments, MS-DOS archive attribute only, and one
// fixed time stamp, so that the same input always gives the same bytes.
//
//   zip::ZipWriter writer;
//   writer.Add("IDAPI32.CFG", bytes);      // throws std::invalid_argument on a bad name
//   writer.WriteToFile("files.zip");        // or: std::vector<unsigned char> zip = writer.Finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {

// MS-DOS time and date of every entry: 1980-01-01 00:00:00, the format's epoch.
constexpr std::uint16_t kFixedDosTime = 0;
constexpr std::uint16_t kFixedDosDate = (0 << 9) | (1 << 5) | 1;

class ZipWriter {
  public:
    // zlib's compression level, 0 to 9.
    explicit ZipWriter(int level = 9);

    // Deflates one entry and appends it. The name must be a plain file name
    // (printable ASCII, no directory part, not refused by SanitiseEntryName)
    // and not yet in the archive (compared without regard to letter case).
    // Throws std::invalid_argument for a bad name, std::length_error when
    // the archive would need Zip64, std::runtime_error if zlib fails.
    void Add(const std::string& name, const void* data, std::size_t size);
    void Add(const std::string& name, const std::vector<unsigned char>& data) { Add(name, data.data(), data.size()); }

    // Appends the central directory and end record and hands out the archive.
    // The writer is empty afterwards.
    std::vector<unsigned char> Finish();

    // Finish() written to a file; throws std::runtime_error naming the path
    // when the file cannot be written completely.
    void WriteToFile(const std::string& path);

  private:
    int level_;
    std::vector<unsigned char> archive_;
    std::vector<unsigned char> central_;
    std::vector<std::string> names_;
};

}  // namespace zip

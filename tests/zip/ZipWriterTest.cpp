/*
 * Builds small archives and checks them against the ZIP layout, with zlib as the only outside
 * judge. One test finds the central directory through the end record, then follows central and
 * local headers in step and inflates every entry. The others check that equal input gives equal
 * bytes, that unsuitable names are refused by an exception, and that a written file holds what
 * Finish returns. This last comparison uses two writers filled alike, so it depends on the output
 * being repeatable. Every archive comes from a writer of its own, filled by Add and then closed by
 * Finish or WriteToFile.
 */
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Unpacks one entry's raw deflate data. The buffer has a byte to spare: a stream that yields more
// than `expected` then differs in length from the original, and an empty entry still has a real
// output buffer.
Bytes Inflate(const unsigned char* data, std::size_t size, std::size_t expected) {
    Bytes out(expected + 1);
    z_stream stream{};
    // Negative window bits select raw deflate; with positive ones zlib would look for its own
    // header, which ZIP entries lack.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // All input and output space is there at once, so a single call must reach the end of the
    // stream. Input left over would mean that the packed size in the header is too large.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// Walks the written archive by hand, field by field, independent of our reader.
TEST(ZipWriter, EveryFieldIsAsThePayloadNeedsIt) {
    // An ordinary entry, an empty one, and one whose length needs more than 16 bits: 70000 cut to
    // 16 bits would read 4464.
    const std::vector<std::pair<std::string, Bytes>> entries = {
        {"IDAPI32.CFG", Text("DRIVERS")},
        {"empty.txt", {}},
        {"Morrant.exe", Bytes(70000, 'M')},
    };
    zip::ZipWriter writer;
    for (const auto& [name, data] : entries)
        writer.Add(name, data);
    const Bytes zip = writer.Finish();
    const unsigned char* p = zip.data();

    // Fatal on failure, since the end record's address is counted back from the end of the buffer.
    ASSERT_GE(zip.size(), zip::kEndRecordSize);
    const unsigned char* end = p + zip.size() - zip::kEndRecordSize;
    EXPECT_EQ(zip::Get32(end), zip::kEndRecordSignature);
    EXPECT_EQ(zip::Get16(end + 4), 0);
    EXPECT_EQ(zip::Get16(end + 6), 0);
    EXPECT_EQ(zip::Get16(end + 8), entries.size());
    EXPECT_EQ(zip::Get16(end + 10), entries.size());
    EXPECT_EQ(zip::Get16(end + 20), 0) << "no archive comment";
    const std::uint32_t centralSize = zip::Get32(end + 12);
    const std::uint32_t centralOffset = zip::Get32(end + 16);
    EXPECT_EQ(centralOffset + centralSize, zip.size() - zip::kEndRecordSize);

    // Two positions advance together, one through the central directory and one through the local
    // entries.
    std::size_t central = centralOffset;
    std::size_t local = 0;
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        const unsigned char* c = p + central;
        EXPECT_EQ(zip::Get32(c), zip::kCentralHeaderSignature);
        EXPECT_EQ(zip::Get16(c + 4), 20) << "made by MS-DOS, 2.0";
        EXPECT_EQ(zip::Get16(c + 6), 20) << "version needed 2.0";
        EXPECT_EQ(zip::Get16(c + 8), 0) << "flags";
        EXPECT_EQ(zip::Get16(c + 10), 8) << "deflate";
        EXPECT_EQ(zip::Get16(c + 12), zip::kFixedDosTime);
        EXPECT_EQ(zip::Get16(c + 14), zip::kFixedDosDate);
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(zip::Get32(c + 16), crc);
        // The packed size cannot be known beforehand, so it is read here, compared with the local
        // header's and proved by inflating exactly that many bytes.
        const std::uint32_t packed = zip::Get32(c + 20);
        EXPECT_EQ(zip::Get32(c + 24), data.size());
        EXPECT_EQ(zip::Get16(c + 28), name.size());
        EXPECT_EQ(zip::Get16(c + 30), 0) << "extra field";
        EXPECT_EQ(zip::Get16(c + 32), 0) << "entry comment";
        EXPECT_EQ(zip::Get16(c + 34), 0) << "disk";
        EXPECT_EQ(zip::Get16(c + 36), 0) << "internal attributes";
        EXPECT_EQ(zip::Get32(c + 38), 0x20u) << "archive attribute only";
        EXPECT_EQ(zip::Get32(c + 42), local);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 46), name.size()), name);

        const unsigned char* l = p + local;
        EXPECT_EQ(zip::Get32(l), zip::kLocalHeaderSignature);
        EXPECT_EQ(zip::Get16(l + 4), 20);
        EXPECT_EQ(zip::Get16(l + 6), 0);
        EXPECT_EQ(zip::Get16(l + 8), 8);
        EXPECT_EQ(zip::Get16(l + 10), zip::kFixedDosTime);
        EXPECT_EQ(zip::Get16(l + 12), zip::kFixedDosDate);
        EXPECT_EQ(zip::Get32(l + 14), crc);
        EXPECT_EQ(zip::Get32(l + 18), packed);
        EXPECT_EQ(zip::Get32(l + 22), data.size());
        EXPECT_EQ(zip::Get16(l + 26), name.size());
        EXPECT_EQ(zip::Get16(l + 28), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(l + 30), name.size()), name);
        // The data follows the name directly: for "IDAPI32.CFG", 11 characters, it starts at 30 +
        // 11 = 41 from the local header.
        EXPECT_EQ(Inflate(l + 30 + name.size(), packed, data.size()), data);

        central += zip::kCentralHeaderSize + name.size();
        local += zip::kLocalHeaderSize + name.size() + packed;
    }
    EXPECT_EQ(central, centralOffset + centralSize);
    EXPECT_EQ(local, centralOffset) << "entries are back to back";
    EXPECT_LT(zip.size(), 1000u) << "70000 equal bytes deflate to little";
}

TEST(ZipWriter, SameInputGivesSameBytes) {
    auto build = [] {
        zip::ZipWriter writer;
        writer.Add("a.dll", Text("abc"));
        writer.Add("b.txt", Text("defdefdef"));
        return writer.Finish();
    };
    EXPECT_EQ(build(), build());
}

TEST(ZipWriter, RefusesNamesThatAreNotPlainFileNames) {
    // Covers empty and dot names, both separators, a drive colon, device names with and without
    // extension, a control byte and a byte outside ASCII. The control byte's literal is split
    // because "\x01b" would be read as one hex escape.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "dir/file.txt", "dir\\file.txt", "C:x", "NUL", "com1.txt",
                                  std::string("a\x01") + "b", "\xC4rger.txt"}) {
        zip::ZipWriter writer;
        EXPECT_THROW(writer.Add(name, Text("x")), std::invalid_argument) << name;
    }
    zip::ZipWriter writer;
    writer.Add("Morrant.exe", Text("x"));
    EXPECT_THROW(writer.Add("MORRANT.EXE", Text("y")), std::invalid_argument) << "duplicate in other letter case";
}

TEST(ZipWriter, WritesTheArchiveToAFile) {
    const std::string path = testing::TempDir() + "zipwriter-test.zip";
    zip::ZipWriter writer;
    writer.Add("one.txt", Text("one"));
    zip::ZipWriter same;
    same.Add("one.txt", Text("one"));
    writer.WriteToFile(path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The archive takes little more than a hundred bytes, so one read gets it whole; the vector
    // then shrinks to the bytes read.
    Bytes read(4096);
    read.resize(std::fread(read.data(), 1, read.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_EQ(read, same.Finish());

    zip::ZipWriter another;
    EXPECT_THROW(another.WriteToFile(testing::TempDir() + "no-such-dir/x.zip"), std::runtime_error);
}

}  // namespace

#include "core/image/ImageLayout.h"
#include "core/image/PayloadRecord.h"
#include "core/image/PeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// A minimal PE32 or PE32+ image: headers, then the given sections' raw data.
struct SectionSpec {
    const char* name;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
};

// PE fields are little-endian whatever the host. Neither this nor Put32 grows the buffer: the
// bytes written must already exist.
void Put16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The signature stands at 0x80, the COFF header at 0x84 and the optional header at 0x98. The
// section headers follow at 0x178 in PE32 (224 bytes of optional header) and at 0x188 in PE32+
// (240 bytes). Up to 0x400, where the raw data starts, that leaves room for 15 sections in either
// format.
std::vector<std::uint8_t> MakeImage(bool pe32Plus, const std::vector<SectionSpec>& sections) {
    const std::uint32_t fileAlign = 0x200, sectionAlign = 0x1000;
    std::vector<std::uint8_t> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x80);
    Put32(b, 0x80, 0x00004550);
    const size_t coff = 0x84, opt = coff + 20;
    const std::uint16_t optSize = pe32Plus ? 240 : 224;
    Put16(b, coff, pe32Plus ? 0x8664 : 0x14C);
    Put16(b, coff + 2, static_cast<std::uint16_t>(sections.size()));
    Put16(b, coff + 16, optSize);
    Put16(b, opt, pe32Plus ? 0x20B : 0x10B);
    Put32(b, opt + 32, sectionAlign);
    Put32(b, opt + 36, fileAlign);
    Put32(b, opt + 64, 0x12345678);  // a checksum the padding must clear
    Put32(b, opt + (pe32Plus ? 108 : 92), 16);
    std::uint32_t rva = sectionAlign, raw = 0x400;
    size_t header = opt + optSize;
    for (const SectionSpec& s : sections) {
        std::memcpy(&b[header], s.name, std::strlen(s.name));
        Put32(b, header + 8, s.virtualSize);
        Put32(b, header + 12, rva);
        Put32(b, header + 16, s.rawSize);
        Put32(b, header + 20, raw);
        // The filling is 0xCC rather than zero, so that a section's data can be told from the
        // zeros that padding appends.
        b.resize(raw + s.rawSize, 0xCC);
        raw += s.rawSize;
        // In memory each section starts on a 0x1000 boundary: 0x900 bytes at 0x1000 put the next
        // section at 0x2000. The file offset advances separately, by the raw size.
        rva += (s.virtualSize + sectionAlign - 1) / sectionAlign * sectionAlign;
        header += 40;
    }
    Put32(b, opt + 56, rva);
    return b;
}

TEST(PeImage, PaddingGrowsTheLastSectionToTheExactSize) {
    for (bool pe32Plus : {false, true}) {
        // .text takes the file range 0x400 to 0xE00 and .reloc 0xE00 to 0x1000, so after padding
        // the last section must reach from 0xE00 to the end of the file.
        std::vector<std::uint8_t> image = MakeImage(pe32Plus, {{".text", 0x900, 0xA00}, {".reloc", 0x30, 0x200}});
        const std::vector<std::uint8_t> before = image;
        PadPeImage(image, UnzipLibrarySize);

        ASSERT_EQ(image.size(), UnzipLibrarySize);
        const PeInfo info = ParsePe(image);
        EXPECT_EQ(info.pe32Plus, pe32Plus);
        EXPECT_EQ(info.checksum, 0u);
        EXPECT_EQ(info.RawEnd(), UnzipLibrarySize);
        const PeSection& last = info.LastSection();
        EXPECT_EQ(last.name, ".reloc");
        EXPECT_EQ(last.rawSize, UnzipLibrarySize - 0xE00);
        EXPECT_EQ(last.virtualSize, last.rawSize);
        EXPECT_EQ(info.sizeOfImage, (last.virtualAddress + last.virtualSize + 0xFFF) / 0x1000 * 0x1000);
        // Everything before the padding is the old image, apart from the fields changed.
        EXPECT_EQ(std::memcmp(image.data() + 0x400, before.data() + 0x400, before.size() - 0x400), 0);
        EXPECT_TRUE(std::all_of(image.begin() + before.size(), image.end(), [](std::uint8_t c) { return c == 0; }));
        EXPECT_EQ(info.sections[0].rawSize, 0xA00u);
    }
}

// The image is 0xE00 bytes long, 0x400 of headers and 0xA00 of .text. So 0x800 is too small, and
// 0x1001 is no multiple of 0x200. The size 0x2000 would fit, which leaves the one byte behind
// .text as the only reason to refuse.
TEST(PeImage, PaddingRefusesWhatDoesNotFit) {
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x900, 0xA00}});
    EXPECT_THROW(PadPeImage(image, 0x800), PeFormatError);   // larger than its slot
    EXPECT_THROW(PadPeImage(image, 0x1001), PeFormatError);  // breaks the file alignment
    image.push_back(0);                                      // data behind the last section
    EXPECT_THROW(PadPeImage(image, 0x2000), PeFormatError);
    std::vector<std::uint8_t> notPe(0x400, 0);
    EXPECT_THROW(PadPeImage(notPe, 0x2000), PeFormatError);
    std::vector<std::uint8_t> truncated = MakeImage(false, {{".text", 0x900, 0xA00}});
    truncated.resize(0x500);
    EXPECT_THROW(ParsePe(truncated), PeFormatError);
}

// Only the length stays. The planted checksum 0x12345678 must still be cleared, even though the
// requested size of 0x600 leaves nothing to append.
TEST(PeImage, ExactFitIsLeftAsIs) {
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x100, 0x200}});
    const size_t size = image.size();
    PadPeImage(image, static_cast<std::uint32_t>(size));
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(ParsePe(image).checksum, 0u);
}

TEST(PeImage, ChecksumSumsWordsWithCarryAndAddsTheLength) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::uint32_t checksumOffset;
        std::uint32_t expected;
    };
    // Offset 64 lies behind these short files, so no field is left out there. In the carry case
    // 0xFFFF + 0x0002 gives 0x10001, the carry added back makes 0x0002, and the length brings it
    // to 6. In the last case the field covers bytes 2 to 5, which leaves 0x0010 + 0x0020 and the
    // length 8.
    const std::vector<Case> cases = {
        {"empty", {}, 64, 0},
        {"odd length: the last byte is a word of its own", {0x01, 0x02, 0x03}, 64, 0x0201 + 0x0003 + 3},
        {"carry folds back", {0xFF, 0xFF, 0x02, 0x00}, 64, 0x0002 + 4},
        {"the checksum field counts as zero", {0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x20, 0x00}, 2, 0x30 + 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeChecksum(c.file, c.checksumOffset), c.expected) << c.what;

    // The field's own value does not enter into it.
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x100, 0x200}});
    const std::uint32_t field = ParsePe(image).checksumOffset;
    const std::uint32_t sum = PeChecksum(image, field);
    Put32(image, field, sum);
    EXPECT_EQ(PeChecksum(image, field), sum);
    EXPECT_EQ(ParsePe(image).checksum, sum);
}

// What signing does to a padded library: appends one Authenticode entry of
// `room` bytes (the file is on an 8-byte boundary already) and names it in
// the data directory.
std::vector<std::uint8_t> SignedAsSigningDoes(std::vector<std::uint8_t> image, std::uint32_t room) {
    const PeInfo info = ParsePe(image);
    const size_t entry = 0x84 + 20 + (info.pe32Plus ? 112 : 96) + 4 * 8;
    const std::uint32_t table = static_cast<std::uint32_t>(image.size());
    image.resize(table + room, 0x30);
    Put32(image, table, room);
    Put16(image, table + 4, kPeCertificateRevision2);
    Put16(image, table + 6, kPeCertificatePkcsSignedData);
    Put32(image, entry, table);
    Put32(image, entry + 4, room);
    return image;
}

// A signed library cannot be padded afterwards: padded for the room of its
// signature, it fills its slot once signed, the zeros between its last
// section and the table fewer than the file alignment. Anything else in the
// slot's end is refused.
TEST(PeImage, ALibraryPaddedForItsSignatureFillsTheSlotSigned) {
    for (bool pe32Plus : {false, true}) {
        for (std::uint32_t room : {0x600u, 0x630u, 0x1FF8u}) {
            SCOPED_TRACE(std::to_string(room) + (pe32Plus ? " bytes, PE32+" : " bytes, PE32"));
            std::vector<std::uint8_t> image = MakeImage(pe32Plus, {{".text", 0x900, 0xA00}, {".reloc", 0x30, 0x200}});
            PadPeImageForSignature(image, UnzipLibrarySize, room);
            ASSERT_EQ(image.size(), UnzipLibrarySize - room);
            const PeInfo padded = ParsePe(image);
            EXPECT_EQ(padded.RawEnd() % 0x200, 0u);
            EXPECT_LT(image.size() - padded.RawEnd(), 0x200u);
            EXPECT_EQ(padded.checksum, 0u);
            const std::vector<std::uint8_t> signedImage = SignedAsSigningDoes(image, room);
            ASSERT_EQ(signedImage.size(), UnzipLibrarySize);
            EXPECT_EQ(SlotFillProblems(signedImage), std::vector<std::string>{});
        }
    }

    std::vector<std::uint8_t> padded = MakeImage(false, {{".text", 0x900, 0xA00}, {".reloc", 0x30, 0x200}});
    PadPeImageForSignature(padded, UnzipLibrarySize, 0x630);
    const std::vector<std::uint8_t> good = SignedAsSigningDoes(padded, 0x630);
    const size_t gap = ParsePe(good).RawEnd();
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
    };
    const Case cases[] = {
        {"a byte between the last section and the table", [&](auto& b) { b[gap] = 1; }},
        {"a byte behind the table", [](auto& b) { b.push_back(0); }},
        {"a table entry that is no Authenticode signature", [&](auto& b) { Put16(b, b.size() - 0x630 + 6, 1); }},
        {"a table that starts inside the last section",
         [](auto& b) {
             const size_t entry = 0x84 + 20 + 96 + 4 * 8;
             Put32(b, entry, static_cast<std::uint32_t>(b.size() - 0x1000));
             Put32(b, entry + 4, 0x1000);
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image = good;
        c.change(image);
        EXPECT_FALSE(SlotFillProblems(image).empty()) << c.what;
    }
    // Room that signing could not leave, or that the image does not leave.
    for (std::uint32_t room : {0x631u, UnzipLibrarySize, UnzipLibrarySize - 0x800}) {
        std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x900, 0xA00}, {".reloc", 0x30, 0x200}});
        EXPECT_THROW(PadPeImageForSignature(image, UnzipLibrarySize, room), PeFormatError) << room;
    }
}

TEST(PeImage, CertificateTableIsReadFromItsDataDirectory) {
    for (bool pe32Plus : {false, true}) {
        std::vector<std::uint8_t> image = MakeImage(pe32Plus, {{".text", 0x100, 0x200}});
        EXPECT_TRUE(ParsePe(image).certificateTable.Empty());
        // The data directories start 96 or 112 bytes into the optional header, and the certificate
        // table is entry 4 of 8 bytes each: 0x118 in PE32, 0x128 in PE32+.
        const size_t entry = 0x84 + 20 + (pe32Plus ? 112 : 96) + 4 * 8;
        // This offset lies behind the end of the 0x600-byte image. ParsePe has to report the range
        // as it stands; PeCertificates is what checks it against the file.
        Put32(image, entry, 0x1234);
        Put32(image, entry + 4, 0x58);
        const PeInfo info = ParsePe(image);
        EXPECT_EQ(info.certificateTable.offset, 0x1234u);
        EXPECT_EQ(info.certificateTable.size, 0x58u);
    }
}

// A certificate table of entries with the given lengths (each padded to 8
// bytes), starting at offset 16 of a buffer.
std::vector<std::uint8_t> Certificates(const std::vector<std::uint32_t>& lengths, PeFileRange& table) {
    std::vector<std::uint8_t> file(16, 0);
    for (std::uint32_t length : lengths) {
        const size_t at = file.size();
        file.resize(at + (length + 7) / 8 * 8, 0x30);
        // The stored length leaves out the padding: an entry of 1501 bytes takes 1504 in the file,
        // one of 800 needs none.
        Put32(file, at, length);
        Put16(file, at + 4, kPeCertificateRevision2);
        Put16(file, at + 6, kPeCertificatePkcsSignedData);
    }
    table = {16, static_cast<std::uint32_t>(file.size() - 16)};
    return file;
}

TEST(PeImage, CertificateEntriesMustFillTheTable) {
    PeFileRange table;
    std::vector<std::uint8_t> file = Certificates({800, 1501}, table);
    const std::vector<PeCertificate> certificates = PeCertificates(file, table);
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(certificates[0].length, 800u);
    EXPECT_EQ(certificates[1].length, 1501u);
    EXPECT_EQ(certificates[1].revision, kPeCertificateRevision2);
    EXPECT_EQ(certificates[1].type, kPeCertificatePkcsSignedData);

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&, PeFileRange&)> damage;
    };
    // The undamaged table is 800 + 1504 = 2304 bytes at offset 16 and ends with the file. The
    // misaligned case starts at 12 but is 4 bytes longer, so only the alignment is wrong. The
    // overlong entry claims 2305 bytes, one more than the table. Cutting 2 bytes spares the 1501
    // bytes of the second entry but not its padding. The last case leaves 4 bytes over, less than
    // an 8-byte entry header.
    const std::vector<Case> cases = {
        {"past the end of the file", [](auto&, PeFileRange& t) { t.size += 8; }},
        {"not on an 8-byte boundary", [](auto&, PeFileRange& t) { t.offset -= 4, t.size += 4; }},
        {"empty after all",
         [](auto& f, PeFileRange& t) {
             t = {16, 0}, f.resize(16);
         }},
        {"an entry shorter than its header", [](auto& f, PeFileRange&) { Put32(f, 16, 4); }},
        {"an entry longer than the table", [](auto& f, PeFileRange&) { Put32(f, 16, 800 + 1504 + 1); }},
        {"an entry's padding cut off", [](auto& f, PeFileRange& t) { t.size -= 2, f.resize(f.size() - 2); }},
        {"room for less than a header left", [](auto& f, PeFileRange& t) { t.size += 4, f.resize(f.size() + 4); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> damaged = file;
        PeFileRange range = table;
        c.damage(damaged, range);
        EXPECT_THROW(PeCertificates(damaged, range), PeFormatError) << c.what;
    }
}

// A resource table in the image's one section, as a linker lays it out:
// version (16) under two names, one of them in two languages, and a manifest
// (24). `versionTarget` is where the version's entry in the type level points.
std::vector<std::uint8_t> ImageWithResources(std::uint32_t versionTarget = 0x800000C0) {
    std::vector<std::uint8_t> b = MakeImage(false, {{".rsrc", 0x200, 0x200}});
    const size_t table = 0x400, resourceDirectory = 0x98 + 96 + 2 * 8;
    Put32(b, resourceDirectory, 0x1000);
    Put32(b, resourceDirectory + 4, 0x200);
    // A directory at `at` (from the table's start) with numbered entries.
    const auto directory = [&](size_t at, std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        // Clears the 0xCC filling from the 16-byte header, or the count of named entries at 12
        // would read 0xCCCC. Only the count of numbered entries at 14 is set afterwards.
        std::fill(b.begin() + table + at, b.begin() + table + at + 16, 0);
        Put16(b, table + at + 14, static_cast<std::uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            Put32(b, table + at + 16 + 8 * i, entries[i].first);
            Put32(b, table + at + 20 + 8 * i, entries[i].second);
        }
    };
    // Each pair is a number and a target counted from the table's start. The high bit of a target
    // means another directory, so 0x80000040 leads to the one at 0x040. The levels are type, name
    // and language; the targets 0x1C0 lack the bit and stand for data, of which nothing is
    // written.
    directory(0x000, {{24, 0x80000040}, {16, versionTarget}});
    directory(0x040, {{1, 0x80000080}});
    directory(0x080, {{0x0409, 0x1C0}});
    directory(0x0C0, {{2, 0x80000100}, {1, 0x80000140}});
    directory(0x100, {{0x0C0C, 0x1C0}});
    directory(0x140, {{0x0409, 0x1C0}, {0x0407, 0x1C0}});
    return b;
}

TEST(PeImage, ResourceLanguagesOfOneResource) {
    using Languages = std::vector<std::uint16_t>;
    const std::vector<std::uint8_t> image = ImageWithResources();
    // The languages come in the order of the table, not sorted: 0x0409 stands before 0x0407.
    EXPECT_EQ(PeResourceLanguages(image, 16, 1), (Languages{0x0409, 0x0407}));
    EXPECT_EQ(PeResourceLanguages(image, 16, 2), Languages{0x0C0C});
    EXPECT_EQ(PeResourceLanguages(image, 24, 1), Languages{0x0409});
    // An unknown name, an unknown type and an image without a resource table all give an empty
    // list, not an exception.
    EXPECT_TRUE(PeResourceLanguages(image, 16, 3).empty());
    EXPECT_TRUE(PeResourceLanguages(image, 6, 1).empty());
    EXPECT_TRUE(PeResourceLanguages(MakeImage(false, {{".text", 0x100, 0x200}}), 16, 1).empty());

    // A level that leads out of the image, or to data where a directory belongs.
    EXPECT_THROW(PeResourceLanguages(ImageWithResources(0x8000FFF0), 16, 1), PeFormatError);
    EXPECT_THROW(PeResourceLanguages(ImageWithResources(0x000000C0), 16, 1), PeFormatError);
}

}  // namespace

namespace {

// .text fills 0x400 to 0x600, so the record section's data starts at 0x600. With a raw size of 0
// the image ends there, and copying the placeholder would write past the buffer.
std::vector<std::uint8_t> ImageWithRecordSection(std::uint32_t rawSize = 0x200) {
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x100, 0x200}, {".payrec", 0x58, rawSize}});
    const PayloadRecordBytes placeholder = PayloadRecordPlaceholder();
    if (rawSize >= placeholder.size())
        std::copy(placeholder.begin(), placeholder.end(), image.begin() + 0x600);
    return image;
}

TEST(PayloadRecord, WrittenOverThePlaceholderAndReadBack) {
    const std::vector<std::uint8_t> library(UnzipLibrarySize, 0x4D), archive{'P', 'K', 5, 6};
    const PayloadRecord record = RecordParts(library.data(), library.size(), archive.data(), archive.size());
    EXPECT_EQ(record.libraryLength, UnzipLibrarySize);
    EXPECT_EQ(record.archiveLength, 4u);
    EXPECT_EQ(record.archiveDigest, Sha256Of(archive.data(), archive.size()));

    std::vector<std::uint8_t> image = ImageWithRecordSection();
    ASSERT_EQ(PayloadRecordOffset(image), 0x600u);
    EXPECT_FALSE(DecodePayloadRecord(image.data() + 0x600));  // the placeholder records nothing
    const std::vector<std::uint8_t> before = image;
    WritePayloadRecord(image, record);
    EXPECT_EQ(DecodePayloadRecord(image.data() + 0x600), record);
    // Nothing but the record changed; a second writing replaces the first.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x600, before.begin()));
    EXPECT_TRUE(std::equal(image.begin() + 0x600 + kPayloadRecordSize, image.end(),
                           before.begin() + 0x600 + kPayloadRecordSize));
    // Writing must accept a section that already holds a record, not just the placeholder.
    PayloadRecord other = record;
    other.archiveLength = 5;
    WritePayloadRecord(image, other);
    EXPECT_EQ(DecodePayloadRecord(image.data() + 0x600), other);
}

TEST(PayloadRecord, EveryFieldCounts) {
    const std::vector<std::uint8_t> bytes(100, 1);
    const PayloadRecord record = RecordParts(bytes.data(), 40, bytes.data(), 60);
    PayloadRecordBytes encoded = EncodePayloadRecord(record);
    ASSERT_EQ(DecodePayloadRecord(encoded.data()), record);
    // Flips the lowest bit of one byte at a time. A byte that decoding ignored would give back an
    // equal record and fail the test at its index.
    for (size_t i = 0; i < encoded.size(); ++i) {
        PayloadRecordBytes changed = encoded;
        changed[i] ^= 0x01;
        const std::optional<PayloadRecord> decoded = DecodePayloadRecord(changed.data());
        // A changed magic or format is no record; any other change is another record.
        EXPECT_TRUE(!decoded || *decoded != record) << i;
    }
}

TEST(PayloadRecord, ImageWithoutRoomForItIsRefused) {
    EXPECT_THROW(PayloadRecordOffset(MakeImage(false, {{".text", 0x100, 0x200}})), PayloadRecordError);
    std::vector<std::uint8_t> small = ImageWithRecordSection(0);
    EXPECT_THROW(PayloadRecordOffset(small), PayloadRecordError);
    // A section that is there but holds something else is never overwritten.
    std::vector<std::uint8_t> other = ImageWithRecordSection();
    // With its first byte changed, the section holds neither the placeholder nor a record.
    other[0x600] = 'X';
    EXPECT_THROW(WritePayloadRecord(other, PayloadRecord{}), PayloadRecordError);
}

}  // namespace

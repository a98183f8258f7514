#include "ImageLayout.h"
#include "PeImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A minimal PE32 or PE32+ image: headers, then the given sections' raw data.
struct SectionSpec {
    const char* name;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
};

void Put16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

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
        b.resize(raw + s.rawSize, 0xCC);
        raw += s.rawSize;
        rva += (s.virtualSize + sectionAlign - 1) / sectionAlign * sectionAlign;
        header += 40;
    }
    Put32(b, opt + 56, rva);
    return b;
}

TEST(PeImage, PaddingGrowsTheLastSectionToTheExactSize) {
    for (bool pe32Plus : {false, true}) {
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

TEST(PeImage, PaddingRefusesWhatDoesNotFit) {
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x900, 0xA00}});
    EXPECT_THROW(PadPeImage(image, 0x800), PeFormatError);       // larger than its slot
    EXPECT_THROW(PadPeImage(image, 0x1001), PeFormatError);      // breaks the file alignment
    image.push_back(0);                                          // data behind the last section
    EXPECT_THROW(PadPeImage(image, 0x2000), PeFormatError);
    std::vector<std::uint8_t> notPe(0x400, 0);
    EXPECT_THROW(PadPeImage(notPe, 0x2000), PeFormatError);
    std::vector<std::uint8_t> truncated = MakeImage(false, {{".text", 0x900, 0xA00}});
    truncated.resize(0x500);
    EXPECT_THROW(ParsePe(truncated), PeFormatError);
}

TEST(PeImage, ExactFitIsLeftAsIs) {
    std::vector<std::uint8_t> image = MakeImage(false, {{".text", 0x100, 0x200}});
    const size_t size = image.size();
    PadPeImage(image, static_cast<std::uint32_t>(size));
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(ParsePe(image).checksum, 0u);
}

}  // namespace

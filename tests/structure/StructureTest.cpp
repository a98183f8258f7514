#include "ImageInspection.h"
#include "ImageLayout.h"
#include "PayloadEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        ADD_FAILURE() << name << " is not set: run this through ctest in a Windows build tree";
        return {};
    }
    return value;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes Utf16(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class CollectingSink : public zip::ZipSink {
  public:
    bool Write(const unsigned char* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    Bytes bytes;
};

class Structure : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        image_ = new Bytes(ReadAll(Setting("KELVANE_IMAGE")));
        report_ = new InstallerImageReport(InspectInstallerImage(*image_));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete report_;
    }

    static Bytes Entry(const std::string& name) {
        zip::MemorySource source(image_->data() + PayloadOffset, image_->size() - PayloadOffset);
        zip::ZipArchive archive;
        EXPECT_EQ(archive.Open(source), zip::ZipError::None);
        for (const zip::ZipEntry& e : archive.Entries()) {
            if (e.name == name) {
                CollectingSink sink;
                EXPECT_EQ(archive.Extract(e, sink), zip::ZipError::None);
                return sink.bytes;
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    static bool Is32Bit() { return Setting("KELVANE_FLAVOUR") == "win32"; }

    static inline Bytes* image_ = nullptr;
    static inline InstallerImageReport* report_ = nullptr;
};

TEST_F(Structure, LayoutIsSound) {
    EXPECT_TRUE(report_->Sound()) << FormatReport(*report_);
    ASSERT_TRUE(report_->program && report_->library);
    const std::uint16_t machine = Is32Bit() ? 0x14C : 0x8664;
    EXPECT_EQ(report_->program->machine, machine);
    EXPECT_EQ(report_->program->pe32Plus, !Is32Bit());
    EXPECT_FALSE(report_->program->isDll);
    EXPECT_EQ(report_->program->checksum, 0u);
    EXPECT_EQ(report_->program->RawEnd(), 0x7F000u);

    // The library slot: a whole library of exactly its size.
    EXPECT_TRUE(report_->library->isDll);
    EXPECT_EQ(report_->library->machine, machine);
    EXPECT_EQ(report_->library->RawEnd(), 120320u);
    for (const char* name : {"UnzDllExec", "GetUnzDllVersion", "GetUnzDllPrivVersion"})
        EXPECT_NE(std::find(report_->libraryExports.begin(), report_->libraryExports.end(), name),
                  report_->libraryExports.end())
            << name;
    ASSERT_TRUE(report_->libraryVersion);
    EXPECT_EQ(report_->libraryVersion->ToString(), "1.76.2.1");

    // The archive runs to the end of the file, its end record last, no comment.
    const Bytes tail(image_->end() - 22, image_->end());
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 4), (Bytes{0x50, 0x4B, 0x05, 0x06}));
    EXPECT_EQ(tail[20] | tail[21] << 8, 0);
    EXPECT_EQ(Bytes(image_->begin() + 0x9C600, image_->begin() + 0x9C604), (Bytes{0x50, 0x4B, 0x03, 0x04}));
}

TEST_F(Structure, ImageIsTheConcatenationOfItsParts) {
    const Bytes program = ReadAll(Setting("KELVANE_PROGRAM_IMAGE"));
    const Bytes library = ReadAll(Setting("KELVANE_UNZDLL"));
    ASSERT_LE(program.size(), UnzipLibraryOffset);
    ASSERT_LE(library.size(), UnzipLibrarySize);
    // Padding changes only header fields; the code and data stay as built.
    const size_t programHeaders = 0x400, libraryHeaders = 0x400;
    EXPECT_TRUE(std::equal(program.begin() + programHeaders, program.end(), image_->begin() + programHeaders));
    EXPECT_TRUE(std::equal(library.begin() + libraryHeaders, library.end(),
                           image_->begin() + UnzipLibraryOffset + libraryHeaders));
}

TEST_F(Structure, PayloadHoldsTheListedEntries) {
    ASSERT_EQ(report_->entries.size(), kPayloadEntries.size());
    for (size_t i = 0; i < kPayloadEntries.size(); ++i) {
        const zip::ZipEntry& e = report_->entries[i];
        const PayloadEntry& listed = kPayloadEntries[i];
        EXPECT_EQ(e.name, listed.name);
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.versionNeeded, 20);
        EXPECT_EQ(e.externalAttributes, 0x20u) << e.name;
        EXPECT_EQ(e.flags, 0);
        if (listed.source == PayloadSource::EngineFile || listed.source == PayloadSource::EngineLibrary) {
            EXPECT_EQ(e.size, listed.size) << e.name;
            // Stand-ins compress about like program files.
            if (listed.source == PayloadSource::EngineFile) {
                EXPECT_NEAR(double(e.compressedSize) / e.size, 0.5, 0.15) << e.name;
            }
        }
    }
}

TEST_F(Structure, OwnFilesAreCarriedByteForByte) {
    const std::string sources = Setting("KELVANE_PAYLOAD_SOURCES");
    const Bytes config = Entry("IDAPI32.CFG");
    EXPECT_EQ(config.size(), 81u);
    EXPECT_EQ(config, ReadAll(sources + "/IDAPI32.CFG"));
    const Bytes batch = Entry("DelMorrant.bat");
    EXPECT_EQ(batch, ReadAll(sources + "/DelMorrant.bat"));
    EXPECT_EQ(batch, Ascii("@echo off\r\ncls\r\n:sprung\r\ndel Morrant.exe > nul\r\n"
                           "if not exist morrant.exe del DelMorrant.bat > nul\r\n"
                           "if exist DelMorrant.bat goto sprung\r\ncls\r\n"));
    EXPECT_EQ(Entry("Morrant.exe"), ReadAll(Setting("KELVANE_MORRANT")));

    const Bytes engine = Entry("IDAPI32.DLL");
    const PeInfo pe = ParsePe(engine);
    EXPECT_TRUE(pe.isDll);
    EXPECT_EQ(pe.RawEnd(), engine.size());
    const std::vector<std::string> exports = PeExportNames(engine);
    EXPECT_NE(std::find(exports.begin(), exports.end(), "DbiInitFn"), exports.end());
}

TEST_F(Structure, ProgramsCarryVersionResourceAndManifest) {
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const Bytes morrant = ReadAll(Setting("KELVANE_MORRANT"));
    struct Case {
        const Bytes* image;
        const char* internalName;
        const char* description;
    } cases[] = {{&program, "Kelvane", "Der Datenbanktreiber BDE..."},
                 {&morrant, "Morrant", "Der Uninstaller zu BDE..."}};
    for (const Case& c : cases) {
        const auto version = PeFileVersion(*c.image);
        ASSERT_TRUE(version) << c.internalName;
        EXPECT_EQ(version->ToString(), "1.1.0.0");
        for (const std::string& text : {std::string(c.internalName), std::string(c.internalName) + ".exe",
                                        std::string(c.description), std::string("Borland Database Engine"),
                                        std::string("5.0.0.0"), std::string("Keine"), std::string("Webseite")}) {
            EXPECT_TRUE(Contains(*c.image, Utf16(text))) << text;
        }
        // German, code page 1252.
        EXPECT_TRUE(Contains(*c.image, Utf16("040704E4")) || Contains(*c.image, Utf16("040704e4")));
        EXPECT_TRUE(Contains(*c.image, Ascii("Microsoft.Windows.Common-Controls"))) << c.internalName;
        EXPECT_TRUE(Contains(*c.image, Ascii("6.0.0.0"))) << c.internalName;
    }
}

TEST_F(Structure, InspectionRefusesDamagedImages) {
    const size_t size = image_->size();
    for (size_t cut : {size_t{0}, size_t{1000}, size_t{520191}, size_t{520192}, size_t{640511}, size_t{640512},
                       (size_t{PayloadOffset} + size) / 2, size - 1}) {
        const Bytes damaged(image_->begin(), image_->begin() + cut);
        EXPECT_FALSE(InspectInstallerImage(damaged).Sound()) << "cut at " << cut;
    }
    Bytes flipped = *image_;
    flipped[PayloadOffset + 100] ^= 0xFF;  // inside the first entry's data
    EXPECT_FALSE(InspectInstallerImage(flipped).Sound());
}

}  // namespace

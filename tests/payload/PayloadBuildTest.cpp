#include "core/zip/ZipReader.h"
#include "payload/PayloadBuild.h"
#include "payload/PayloadEntries.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side apart. Two objects alive in one process
// would share the folder, and the second would empty it.
class TempDir {
  public:
    TempDir() : path_(fs::temp_directory_path() / ("payload-test-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

void WriteFile(const fs::path& path, size_t size, char fill = 'x') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The returned inputs hold paths, not contents, so `dir` must last until the build is done.
PayloadInputs OwnFiles(const fs::path& dir) {
    WriteFile(dir / "Morrant.exe", 5000, 'm');
    PayloadInputs inputs;
    inputs.configFile = KELVANE_PAYLOAD_SOURCES "/IDAPI32.CFG";
    inputs.batchFile = KELVANE_PAYLOAD_SOURCES "/DelMorrant.bat";
    inputs.uninstaller = (dir / "Morrant.exe").string();
    return inputs;
}

TEST(StandInFiles, AreDeterministicExactAndCompressLikePrograms) {
    const auto a = MakeStandInFile("IDDR32.DLL", 167936);
    EXPECT_EQ(a.size(), 167936u);
    EXPECT_EQ(a, MakeStandInFile("IDDR32.DLL", 167936));
    EXPECT_NE(a, MakeStandInFile("IDPDX32.DLL", 167936));
    EXPECT_EQ(MakeStandInFile("X", 0).size(), 0u);

    // Holds the buffer's capacity before the call and the packed size after it.
    uLongf packed = compressBound(a.size());
    std::vector<Bytef> out(packed);
    ASSERT_EQ(compress2(out.data(), &packed, a.data(), a.size(), 9), Z_OK);
    // Allows 0.4 to 0.6, which for 167936 bytes is roughly 67,000 to 101,000.
    EXPECT_NEAR(double(packed) / a.size(), 0.5, 0.1);
}

TEST(PayloadBuild, RealDistributionMustBeComplete) {
    TempDir dir;
    PayloadInputs inputs = OwnFiles(dir.Path());
    const fs::path distribution = dir.Path() / "bde";
    fs::create_directories(distribution);
    inputs.distribution = distribution.string();
    for (const PayloadEntry& e : kPayloadEntries) {
        if (e.source == PayloadSource::EngineFile || e.source == PayloadSource::EngineLibrary)
            WriteFile(distribution / std::string(e.name), e.size);
    }
    // Two files are removed so that the message has to name both, not just the first one missed.
    fs::remove(distribution / "JAPAN.BTL");
    fs::remove(distribution / "IDAPI32.DLL");
    try {
        BuildPayload(inputs);
        FAIL() << "an incomplete distribution was accepted";
    } catch (const PayloadError& error) {
        EXPECT_NE(std::string(error.what()).find("JAPAN.BTL"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("IDAPI32.DLL"), std::string::npos) << error.what();
    }

    // Names match without regard to letter case; a size off the list is a warning.
    WriteFile(distribution / "japan.btl", 880364);
    WriteFile(distribution / "IDAPI32.DLL", 1234);
    const PayloadResult result = BuildPayload(inputs);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("IDAPI32.DLL"), std::string::npos);

    zip::MemorySource source(result.archive);
    zip::ZipArchive archive;
    ASSERT_EQ(archive.Open(source), zip::ZipError::None);
    ASSERT_EQ(archive.Entries().size(), 28u);
    EXPECT_EQ(archive.Entries()[23].name, "IDAPI32.DLL");
    // The archive carries the file's real size, although it differs from the list.
    EXPECT_EQ(archive.Entries()[23].size, 1234u);
}

TEST(PayloadBuild, MissingOrBadInputsAreRefused) {
    TempDir dir;
    PayloadInputs inputs = OwnFiles(dir.Path());
    // Nothing creates this file, so the build must refuse it by name.
    inputs.engineLibrary = (dir.Path() / "absent.dll").string();
    try {
        BuildPayload(inputs);
        FAIL() << "a missing engine library was accepted";
    } catch (const PayloadError& error) {
        EXPECT_NE(std::string(error.what()).find("absent.dll"), std::string::npos);
    }
    inputs.scale = 0;
    EXPECT_THROW(BuildPayload(inputs), PayloadError);
}

}  // namespace

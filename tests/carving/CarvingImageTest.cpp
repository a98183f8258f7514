/*
 * Carves a built installer image by the record it holds, with extra bytes appended, and checks
 * both carved parts.
 */
#include "CarvingFixture.h"

namespace carving_test {
namespace {

// Wine maps Z: to the Unix root by default, so /a/b becomes Z:\a\b.
std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST_F(Carving, RealImageGivesTheLibraryAndItsRecordedArchive) {
    const std::string built = WinePath(KELVANE_INSTALLER_IMAGE);
    const ImageToCarve recorded = RecordedImage(built);
    ASSERT_TRUE(recorded.record);
    const Bytes image = ReadAll(built);
    // Strictly greater, so the subtraction below cannot wrap and the archive is not empty.
    ASSERT_GT(image.size(), PayloadOffset);
    EXPECT_EQ(recorded.record->archiveLength, image.size() - PayloadOffset);
    // Bytes behind the archive are no part of it.
    Bytes withTail = image;
    withTail.insert(withTail.end(), {'t', 'a', 'i', 'l'});
    WriteAll(source_, withTail);

    ASSERT_NO_THROW(Carve(*recorded.record));
    const Bytes library = ReadAll(Library()), archive = ReadAll(Archive());
    ASSERT_EQ(library.size(), UnzipLibrarySize);
    EXPECT_EQ(library[0], 'M');
    EXPECT_EQ(library[1], 'Z');
    // Compared with the image without its tail: carving to the source's end would give four bytes
    // more.
    EXPECT_EQ(archive, Bytes(image.begin() + PayloadOffset, image.end()));
    EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 4), (Bytes{0x50, 0x4B, 0x03, 0x04}));
    // The carved library loads as a library of its own.
    HMODULE loaded = LoadLibraryExA(Library().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Mapped as a data file, so the library's entry point does not run.
    EXPECT_NE(loaded, nullptr);
    if (loaded)
        FreeLibrary(loaded);
}

}  // namespace
}  // namespace carving_test

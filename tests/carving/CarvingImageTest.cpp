#include "CarvingFixture.h"

namespace carving_test {
namespace {

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST_F(Carving, RealImageGivesTheLibraryAndAZipArchive) {
    const Bytes image = ReadAll(WinePath(KELVANE_INSTALLER_IMAGE));
    ASSERT_GT(image.size(), PayloadOffset);
    Bytes withTail = image;
    withTail.insert(withTail.end(), {'t', 'a', 'i', 'l'});
    WriteAll(source_, withTail);

    ASSERT_NO_THROW(Carve());
    const Bytes library = ReadAll(Library()), archive = ReadAll(Archive());
    ASSERT_EQ(library.size(), UnzipLibrarySize);
    EXPECT_EQ(library[0], 'M');
    EXPECT_EQ(library[1], 'Z');
    ASSERT_EQ(archive.size(), withTail.size() - PayloadOffset);
    EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 4), (Bytes{0x50, 0x4B, 0x03, 0x04}));
    EXPECT_EQ(Bytes(archive.end() - 4, archive.end()), (Bytes{'t', 'a', 'i', 'l'}));
    // The carved library loads as a library of its own.
    HMODULE loaded = LoadLibraryExA(Library().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(loaded, nullptr);
    if (loaded)
        FreeLibrary(loaded);
}

}  // namespace
}  // namespace carving_test

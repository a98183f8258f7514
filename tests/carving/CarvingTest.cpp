#include "CarvingFixture.h"

namespace carving_test {
namespace {

TEST_F(Carving, CutsLibraryAndArchiveByTheLayout) {
    // Sizes: a normal image, one ending exactly at the archive, and one with
    // bytes appended behind the archive (they belong to the archive).
    for (size_t size : {size_t{PayloadOffset} + 5000, size_t{PayloadOffset}, size_t{PayloadOffset} + 70001}) {
        const Bytes image = MakeImage(size);
        WriteAll(source_, image);
        WriteAll(copy_, Bytes(10, 'x'));  // an old temporary copy is replaced, not reused

        ASSERT_NO_THROW(Carve()) << size;

        EXPECT_EQ(ReadAll(copy_), image) << size;
        const Bytes library = ReadAll(Library()), archive = ReadAll(Archive());
        ASSERT_EQ(library.size(), UnzipLibrarySize) << size;
        EXPECT_TRUE(std::equal(library.begin(), library.end(), image.begin() + UnzipLibraryOffset));
        EXPECT_EQ(library[0], 'M');
        ASSERT_EQ(archive.size(), size - PayloadOffset) << size;
        EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.begin() + PayloadOffset));
        // Every stream is closed again.
        EXPECT_TRUE(DeleteFileA(Library().c_str()));
        EXPECT_TRUE(DeleteFileA(Archive().c_str()));
        EXPECT_TRUE(DeleteFileA(copy_.c_str()));
    }
}

TEST_F(Carving, ShortImageFailsAfterTheLibraryAndBeforeTheArchive) {
    WriteAll(source_, MakeImage(PayloadOffset - 1));
    EXPECT_THROW(Carve(), EReadError);
    EXPECT_TRUE(Exists(Library()));
    EXPECT_FALSE(Exists(Archive()));
    // No stream is left open on the error path.
    EXPECT_TRUE(DeleteFileA(Library().c_str()));
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    WriteAll(source_, MakeImage(1000));
    EXPECT_THROW(Carve(), EReadError);
}

TEST_F(Carving, FailuresAreRaisedByClass) {
    WriteAll(source_, MakeImage(PayloadOffset + 100));

    // The install directory is missing: the library cannot be created.
    EXPECT_THROW(CarveAppendedDataFrom(source_, windows_, installDir_ + "missing\\"), EFCreateError);
    EXPECT_TRUE(Exists(copy_));  // nothing is cleaned up after a failure
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    // Neither the executable nor an earlier copy exists: the copy cannot be opened.
    EXPECT_THROW(CarveAppendedDataFrom(source_ + ".absent", windows_, installDir_), EFOpenError);

    // Another process holds the temporary copy open without sharing.
    HANDLE held = CreateFileA(copy_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(Carve(), EFOpenError);
    CloseHandle(held);

    // Without a Windows folder nothing is written to the root of the drive.
    EXPECT_THROW(CarveAppendedDataFrom(source_, "", installDir_), EStreamError);
    EXPECT_FALSE(Exists("\\Temp\\~Kelvane.tmp"));
}

}  // namespace
}  // namespace carving_test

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

// Runs `carve`, which must raise `Error`; returns the code it carries.
template <typename Error, typename Carve>
DWORD ExpectCarvingError(Carve carve) {
    try {
        carve();
    } catch (const Error& error) {
        return error.Code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return 0;
    }
    ADD_FAILURE() << "nothing raised";
    return 0;
}

TEST_F(Carving, StaleReadOnlyCopyIsNeverCarved) {
    // A cut-short copy of another image, read-only, from an earlier run.
    const Bytes stale = MakeImage(PayloadOffset + 3000);
    Bytes image = MakeImage(PayloadOffset + 5000);
    image[PayloadOffset + 10] ^= 0xFF;
    image[UnzipLibraryOffset + 10] ^= 0xFF;
    WriteAll(copy_, Bytes(stale.begin(), stale.end() - 1000));
    ASSERT_TRUE(SetFileAttributesA(copy_.c_str(), FILE_ATTRIBUTE_READONLY));
    WriteAll(source_, image);

    ASSERT_NO_THROW(Carve());
    EXPECT_EQ(ReadAll(copy_), image);
    EXPECT_EQ(ReadAll(Archive()), Bytes(image.begin() + PayloadOffset, image.end()));
    EXPECT_EQ(ReadAll(Library()), Bytes(image.begin() + UnzipLibraryOffset, image.begin() + PayloadOffset));
    // Neither the old copy's nor the image's read-only state stays on the
    // copy, which the installation deletes after the extraction.
    ASSERT_TRUE(SetFileAttributesA(source_.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NO_THROW(Carve());
    EXPECT_EQ(GetFileAttributesA(copy_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));
    SetFileAttributesA(source_.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Something that is no file in the copy's place: the copy fails and
    // nothing is carved from whatever stands there.
    ASSERT_TRUE(CreateDirectoryA(copy_.c_str(), nullptr));
    DeleteFileA(Library().c_str());
    EXPECT_NE(ExpectCarvingError<EFCreateError>([&] { Carve(); }), 0u);
    EXPECT_FALSE(Exists(Library()));
    RemoveDirectoryA(copy_.c_str());
}

TEST_F(Carving, StreamErrorsKeepTheSystemsCode) {
    WriteAll(source_, MakeImage(PayloadOffset + 100));
    // A write into a stream opened for reading fails: access denied, not "disk full".
    FileStream image(source_, FileStream::Mode::OpenRead);
    {
        const std::string target = installDir_ + "read-only-target";
        WriteAll(target, Bytes(10, 'x'));
        FileStream readOnly(target, FileStream::Mode::OpenRead);
        EXPECT_EQ(ExpectCarvingError<EWriteError>([&] { readOnly.CopyFrom(image, 100); }),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    DeleteFileA((installDir_ + "read-only-target").c_str());

    // A read from a pipe whose writer is gone fails: broken pipe, not "end of file".
    const std::string pipeName = "\\\\.\\pipe\\kelvane-carving-test";
    ScopedHandle server(
        CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server.IsValid());
    FileStream reader(pipeName, FileStream::Mode::OpenRead);
    server.Reset();
    FileStream target(installDir_ + "from-pipe", FileStream::Mode::Create);
    EXPECT_EQ(ExpectCarvingError<EReadError>([&] { target.CopyFrom(reader, 100); }),
              static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // A file that simply ends early: the end of the file.
    image.Seek(PayloadOffset + 50);
    EXPECT_EQ(ExpectCarvingError<EReadError>([&] { target.CopyFrom(image, 100); }),
              static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(Carving, FailuresAreRaisedByClass) {
    WriteAll(source_, MakeImage(PayloadOffset + 100));

    // The install directory is missing: the library cannot be created.
    EXPECT_THROW(CarveAppendedDataFrom(source_, windows_, installDir_ + "missing\\"), EFCreateError);
    EXPECT_TRUE(Exists(copy_));  // nothing is cleaned up after a failure
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    // A copy that cannot be made raises the file-creation error with the
    // system's code: no executable, or an earlier copy held open without
    // sharing by another process.
    const DWORD notFound =
        ExpectCarvingError<EFCreateError>([&] { CarveAppendedDataFrom(source_ + ".absent", windows_, installDir_); });
    EXPECT_EQ(notFound, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    {
        ScopedHandle held(
            CreateFileA(copy_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(held.IsValid());
        EXPECT_EQ(ExpectCarvingError<EFCreateError>([&] { Carve(); }), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    // Without a Windows folder nothing is written to the root of the drive.
    EXPECT_THROW(CarveAppendedDataFrom(source_, "", installDir_), EStreamError);
    EXPECT_FALSE(Exists("\\Temp\\~Kelvane.tmp"));
}

}  // namespace
}  // namespace carving_test

#include "CarvingFixture.h"

#include <functional>

#include "WineTest.h"

namespace carving_test {
namespace {

// Whether another process could open `path` for writing or delete it now.
bool OthersCanChange(const std::string& path) {
    ScopedHandle write(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    ScopedHandle remove(CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return write.IsValid() || remove.IsValid();
}

TEST_F(Carving, CutsLibraryAndTheRecordedArchive) {
    // Sizes: a normal image, one ending exactly at the archive, and one with
    // bytes behind the recorded archive (a signature's table: no part of it).
    for (size_t size : {size_t{PayloadOffset} + 5000, size_t{PayloadOffset}, size_t{PayloadOffset} + 70001}) {
        SCOPED_TRACE(size);
        const Bytes image = MakeImage(size);
        const PayloadRecord record = RecordOf(Bytes(image.begin(), image.end() - (size > 700000 ? 3001 : 0)));
        WriteAll(source_, image);
        WriteAll(copy_, Bytes(10, 'x'));  // an old temporary copy is replaced, not reused
        {
            CarvedFiles carved = CarveAppendedDataFrom(Source(record), windows_, installDir_);
            EXPECT_EQ(carved.TemporaryCopy(), copy_);
            EXPECT_EQ(ReadAll(copy_), image);
            const Bytes library = ReadAll(Library()), archive = ReadAll(Archive());
            ASSERT_EQ(library.size(), UnzipLibrarySize);
            EXPECT_TRUE(std::equal(library.begin(), library.end(), image.begin() + UnzipLibraryOffset));
            EXPECT_EQ(library[0], 'M');
            ASSERT_EQ(archive.size(), record.archiveLength);
            EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.begin() + PayloadOffset));
            // Checked and held: readable, but nobody changes or deletes them.
            EXPECT_FALSE(OthersCanChange(Library()));
            EXPECT_FALSE(OthersCanChange(Archive()));
            carved.Release();
        }
        EXPECT_TRUE(DeleteFileA(Library().c_str()));
        EXPECT_TRUE(DeleteFileA(Archive().c_str()));
        EXPECT_TRUE(DeleteFileA(copy_.c_str()));
    }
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

TEST_F(Carving, PartsThatDifferFromTheRecordAreRefused) {
    const Bytes built = MakeImage(PayloadOffset + 5000);
    const PayloadRecord record = RecordOf(built);
    struct Case {
        const char* situation;
        std::function<void(Bytes&, PayloadRecord&)> change;
        bool libraryPasses;
    };
    const Case cases[] = {
        {"a byte of the library slot changed",
         [](Bytes& image, PayloadRecord&) { image[UnzipLibraryOffset + 4000] ^= 1; }, false},
        {"a byte of the archive changed", [](Bytes& image, PayloadRecord&) { image[PayloadOffset + 4999] ^= 1; }, true},
        {"another archive of the same length",
         [](Bytes& image, PayloadRecord&) { std::fill(image.begin() + PayloadOffset + 4, image.end(), 'y'); }, true},
        {"the archive cut short by a byte, a byte appended",
         [](Bytes& image, PayloadRecord& r) {
             --r.archiveLength;
             image.push_back(0);
         },
         true},
        {"a recorded library of another length", [](Bytes&, PayloadRecord& r) { ++r.libraryLength; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        Bytes image = built;
        PayloadRecord expected = record;
        c.change(image, expected);
        WriteAll(source_, image);
        EXPECT_EQ(ExpectCarvingError<IntegrityError>([&] { Carve(expected); }), static_cast<DWORD>(ERROR_INVALID_DATA));
        // The library is never left for loading, nor is the archive made,
        // when the library is not the recorded one.
        EXPECT_EQ(Exists(Archive()), c.libraryPasses);
        DeleteFileA(Library().c_str());
        DeleteFileA(Archive().c_str());
    }
    // An image without a record is not carved at all.
    WriteAll(source_, built);
    EXPECT_THROW(CarveAppendedDataFrom(ImageToCarve{WideOf(source_), std::nullopt}, windows_, installDir_),
                 IntegrityError);
    EXPECT_FALSE(Exists(Library()));
}

TEST_F(Carving, ShortImageFailsAfterTheLibraryAndBeforeTheArchive) {
    const Bytes full = MakeImage(PayloadOffset + 3000);
    WriteAll(source_, Bytes(full.begin(), full.begin() + PayloadOffset - 1));
    EXPECT_THROW(Carve(RecordOf(full)), StreamReadError);
    EXPECT_TRUE(Exists(Library()));
    EXPECT_FALSE(Exists(Archive()));
    // No stream is left open on the error path.
    EXPECT_TRUE(DeleteFileA(Library().c_str()));
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    WriteAll(source_, MakeImage(1000));
    EXPECT_THROW(Carve(RecordOf(full)), StreamReadError);

    // An archive shorter than recorded ends early too.
    WriteAll(source_, Bytes(full.begin(), full.end() - 1));
    EXPECT_THROW(Carve(RecordOf(full)), StreamReadError);
    EXPECT_TRUE(DeleteFileA(Library().c_str()));
    EXPECT_TRUE(DeleteFileA(Archive().c_str()));
}

// C:\Windows\Temp is writable by every user: whatever stands at ~Kelvane.tmp
// is never read, and never keeps the carving from its own fresh copy.
TEST_F(Carving, AStaleOrHeldCopyIsNeverRead) {
    const Bytes stale = MakeImage(PayloadOffset + 3000);
    Bytes image = MakeImage(PayloadOffset + 5000);
    image[PayloadOffset + 10] ^= 0xFF;
    image[UnzipLibraryOffset + 10] ^= 0xFF;
    const PayloadRecord record = RecordOf(image);
    WriteAll(source_, image);

    struct Case {
        const char* situation;
        bool sameName;  // the usual name can be cleared and used
        std::function<void()> plant;
        std::function<void()> remove;
    };
    ScopedHandle held;
    const Case cases[] = {
        {"a read-only copy of another image", true,
         [&] {
             WriteAll(copy_, stale);
             SetFileAttributesA(copy_.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         [] {}},
        {"a copy of another image held open without sharing", false,
         [&] {
             WriteAll(copy_, stale);
             held.Reset(
                 CreateFileA(copy_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
             ASSERT_TRUE(held.IsValid());
         },
         [&] {
             held.Reset();
             DeleteFileA(copy_.c_str());
         }},
        {"a directory in its place", false, [&] { CreateDirectoryA(copy_.c_str(), nullptr); },
         [&] { RemoveDirectoryA(copy_.c_str()); }},
        // A link is left alone: neither the attributes nor the content of
        // what it leads to may change (clearing the attributes of a hard link
        // clears those of the file it shares).
        {"a hard link to a read-only, hidden file of the system", false,
         [&] {
             ASSERT_TRUE(CreateHardLinkA(copy_.c_str(), system_.c_str(), nullptr));
             ASSERT_TRUE(SetFileAttributesA(system_.c_str(), kSystemAttributes));
         },
         [&] {
             ExpectSystemFileUntouched(kSystemAttributes);
             EXPECT_TRUE(Exists(copy_));
             SetFileAttributesA(system_.c_str(), FILE_ATTRIBUTE_NORMAL);
             DeleteFileA(copy_.c_str());
         }},
        // Wine lists it as a plain file; the path it reaches gives it away.
        {"a symbolic link to a read-only, hidden file of the system", false,
         [&] {
             ASSERT_TRUE(SetFileAttributesA(system_.c_str(), kSystemAttributes));
             ASSERT_TRUE(wine_test::MakeSymbolicLink(system_, copy_));
         },
         [&] {
             ExpectSystemFileUntouched(kSystemAttributes);
             SetFileAttributesA(system_.c_str(), FILE_ATTRIBUTE_NORMAL);
             DeleteFileA(copy_.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        c.plant();
        ASSERT_NO_THROW(Carve(record));
        EXPECT_EQ(ReadAll(Archive()), Bytes(image.begin() + PayloadOffset, image.end()));
        EXPECT_EQ(ReadAll(Library()), Bytes(image.begin() + UnzipLibraryOffset, image.begin() + PayloadOffset));
        EXPECT_EQ(ReadAll(carvedCopy_), image);
        EXPECT_EQ(carvedCopy_ == copy_, c.sameName) << carvedCopy_;
        // Beside the usual one, in the same folder.
        EXPECT_EQ(carvedCopy_.rfind('\\'), copy_.rfind('\\'));
        EXPECT_EQ(carvedCopy_.substr(0, copy_.rfind('\\')), copy_.substr(0, copy_.rfind('\\')));
        // The copy is our own: neither the old copy's nor the image's
        // read-only state is on it, so the clean-up can delete it.
        EXPECT_EQ(GetFileAttributesA(carvedCopy_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_TRUE(DeleteFileA(carvedCopy_.c_str()));
        c.remove();
        DeleteFileA(Library().c_str());
        DeleteFileA(Archive().c_str());
    }
}

// An install folder that was there before may hold links in the parts'
// places: a part is never written through one, and what it leads to stays.
TEST_F(Carving, PartsAreNeverWrittenThroughALink) {
    const Bytes image = MakeImage(PayloadOffset + 100);
    const PayloadRecord record = RecordOf(image);
    WriteAll(source_, image);
    struct Case {
        const char* situation;
        std::string link;
        std::function<bool(const std::string&)> plant;
    };
    const Case cases[] = {
        {"the library's place a hard link", Library(),
         [&](const std::string& link) { return CreateHardLinkA(link.c_str(), system_.c_str(), nullptr) != FALSE; }},
        {"the archive's place a symbolic link", Archive(),
         [&](const std::string& link) { return wine_test::MakeSymbolicLink(system_, link); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        ASSERT_TRUE(c.plant(c.link));
        EXPECT_EQ(ExpectCarvingError<FileCreateError>([&] { Carve(record); }), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ExpectSystemFileUntouched();
        DeleteFileA(Library().c_str());
        DeleteFileA(Archive().c_str());
        DeleteFileA(copy_.c_str());
    }
}

TEST_F(Carving, StreamErrorsKeepTheSystemsCode) {
    WriteAll(source_, MakeImage(PayloadOffset + 100));
    // A write into a stream opened for reading fails: access denied, not "disk full".
    FileStream image(source_, FileStream::Mode::OpenRead);
    {
        const std::string target = installDir_ + "read-only-target";
        WriteAll(target, Bytes(10, 'x'));
        FileStream readOnly(target, FileStream::Mode::OpenRead);
        EXPECT_EQ(ExpectCarvingError<StreamWriteError>([&] { readOnly.CopyBytesFrom(image, 100); }),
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
    EXPECT_EQ(ExpectCarvingError<StreamReadError>([&] { target.CopyBytesFrom(reader, 100); }),
              static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // A file that simply ends early: the end of the file.
    image.Seek(PayloadOffset + 50);
    EXPECT_EQ(ExpectCarvingError<StreamReadError>([&] { target.CopyBytesFrom(image, 100); }),
              static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(Carving, FailuresAreRaisedByClass) {
    const Bytes image = MakeImage(PayloadOffset + 100);
    const PayloadRecord record = RecordOf(image);
    WriteAll(source_, image);

    // The install directory is missing: the library cannot be created.
    EXPECT_THROW(CarveAppendedDataFrom(Source(record), windows_, installDir_ + "missing\\"), FileCreateError);
    EXPECT_TRUE(Exists(copy_));  // nothing is cleaned up after a failure
    EXPECT_TRUE(DeleteFileA(copy_.c_str()));

    // A copy that cannot be made raises the file-creation error with the
    // system's code: no executable.
    const DWORD notFound = ExpectCarvingError<FileCreateError>([&] {
        CarveAppendedDataFrom({WideOf(source_ + ".absent"), record}, windows_, installDir_);
    });
    EXPECT_EQ(notFound, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Without a Windows folder nothing is written to the root of the drive.
    EXPECT_THROW(CarveAppendedDataFrom(Source(record), "", installDir_), StreamError);
    EXPECT_FALSE(Exists("\\Temp\\~Kelvane.tmp"));
}

}  // namespace
}  // namespace carving_test

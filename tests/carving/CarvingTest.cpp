#include "tests/carving/CarvingFixture.h"

#include <cstdio>
#include <functional>
#include <regex>
#include <set>

#include "core/zip/FileSource.h"

#include "tests/support/WineTest.h"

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
            const Bytes library = ReadAll(Library()), archive = ReadAll(Archive());
            ASSERT_EQ(library.size(), UnzipLibrarySize);
            EXPECT_TRUE(std::equal(library.begin(), library.end(), image.begin() + UnzipLibraryOffset));
            EXPECT_EQ(library[0], 'M');
            ASSERT_EQ(archive.size(), record.archiveLength);
            EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.begin() + PayloadOffset));
            // Checked and held: readable, but nobody changes or deletes them.
            EXPECT_FALSE(OthersCanChange(Library()));
            EXPECT_FALSE(OthersCanChange(Archive()));
            // The archive component can read the archive meanwhile.
            EXPECT_NE(zip::FileSource::Open(Archive().c_str()), nullptr);
            carved.Release();
        }
        EXPECT_TRUE(test_bytes::SameBytes(ReadAll(copy_), image));
        EXPECT_TRUE(DeleteFileA(Library().c_str()));
        EXPECT_TRUE(DeleteFileA(Archive().c_str()));
        EXPECT_TRUE(DeleteFileA(copy_.c_str()));
    }
    // Carved files that nobody takes over are deleted when they go: an error
    // raised after the carving leaves none behind either.
    WriteAll(source_, MakeImage(PayloadOffset + 5000));
    {
        CarvedFiles carved =
            CarveAppendedDataFrom(Source(RecordOf(MakeImage(PayloadOffset + 5000))), windows_, installDir_);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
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

// The image on disk changed after the program started (the record is the
// one its loaded image holds): the integrity error, and the carving deletes
// what it made.
TEST_F(Carving, PartsThatDifferFromTheRecordAreRefused) {
    const Bytes built = MakeImage(PayloadOffset + 5000);
    const PayloadRecord record = RecordOf(built);
    struct Case {
        const char* situation;
        std::function<void(Bytes&, PayloadRecord&)> change;
    };
    const Case cases[] = {
        {"a byte of the library slot changed",
         [](Bytes& image, PayloadRecord&) { image[UnzipLibraryOffset + 4000] ^= 1; }},
        {"a byte of the archive changed", [](Bytes& image, PayloadRecord&) { image[PayloadOffset + 4999] ^= 1; }},
        {"another archive of the same length",
         [](Bytes& image, PayloadRecord&) { std::fill(image.begin() + PayloadOffset + 4, image.end(), 'y'); }},
        {"the archive cut short by a byte, a byte appended",
         [](Bytes& image, PayloadRecord& r) {
             --r.archiveLength;
             image.push_back(0);
         }},
        {"a recorded library of another length", [](Bytes&, PayloadRecord& r) { ++r.libraryLength; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        Bytes image = built;
        PayloadRecord expected = record;
        c.change(image, expected);
        WriteAll(source_, image);
        EXPECT_EQ(ExpectCarvingError<IntegrityError>([&] { Carve(expected); }), static_cast<DWORD>(ERROR_INVALID_DATA));
        // Neither part is left for loading or extracting, nor the working copy.
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
    }
    // An image without a record is not carved at all.
    WriteAll(source_, built);
    EXPECT_THROW(CarveAppendedDataFrom(ImageToCarve{WideOf(source_), std::nullopt}, windows_, installDir_),
                 IntegrityError);
    EXPECT_FALSE(Exists(Library()));
}

// An image cut short in the library, before it, or in the archive: the
// read error, and nothing of the carving is left.
TEST_F(Carving, ShortImageFailsAndLeavesNothing) {
    const Bytes full = MakeImage(PayloadOffset + 3000);
    for (size_t size : {size_t{PayloadOffset} - 1, size_t{1000}, full.size() - 1}) {
        SCOPED_TRACE(size);
        WriteAll(source_, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_EQ(ExpectCarvingError<StreamReadError>([&] { Carve(RecordOf(full)); }),
                  static_cast<DWORD>(ERROR_HANDLE_EOF));
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
    }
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
    std::set<std::string> randomNames;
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
        EXPECT_TRUE(test_bytes::SameBytes(ReadAll(Archive()), Bytes(image.begin() + PayloadOffset, image.end())));
        EXPECT_TRUE(test_bytes::SameBytes(ReadAll(Library()),
                                          Bytes(image.begin() + UnzipLibraryOffset, image.begin() + PayloadOffset)));
        EXPECT_TRUE(test_bytes::SameBytes(ReadAll(carvedCopy_), image));
        EXPECT_EQ(carvedCopy_ == copy_, c.sameName) << carvedCopy_;
        if (!c.sameName) {
            // A name nobody can guess or take first: 128 random bits, new each time.
            EXPECT_TRUE(std::regex_match(carvedCopy_.substr(carvedCopy_.rfind('\\') + 1),
                                         std::regex("~Kelvane-[0-9a-f]{32}\\.tmp")))
                << carvedCopy_;
            EXPECT_TRUE(randomNames.insert(carvedCopy_).second) << carvedCopy_;
        }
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

// The names in `folder` that match `pattern`.
std::vector<std::string> Listing(const std::string& folder, const char* pattern = "*") {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
            names.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

// A write that fails on a full disk (a small file system of the test's own,
// filled up), in the working copy, the library and the archive: the
// system's code, and nothing of the carving is left on either disk.
TEST_F(Carving, FullDiskLeavesNothing) {
    char small[MAX_PATH] = {}, refused[512] = {};
    if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_REFUSED", refused, sizeof refused) > 0)
        GTEST_SKIP() << "no small file system for the disk-full case: " << refused;
    if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_PATH", small, MAX_PATH) == 0)
        GTEST_SKIP() << "no small file system for the disk-full case: the harness was not asked for one";
    std::printf("[ note     ] the disk-full case runs on a small file system at %s\n", small);
    const std::string disk = small, fullWindows = disk + "\\Windows", fullInstall = disk + "\\BDE\\";
    const std::string filler = disk + "\\filler";
    ASSERT_TRUE(CreateDirectoryA(fullWindows.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((fullWindows + "\\Temp").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(fullInstall.c_str(), nullptr));
    const Bytes image = MakeImage(PayloadOffset + 1500000);
    WriteAll(source_, image);
    const PayloadRecord record = RecordOf(image);

    struct Case {
        const char* situation;
        bool copyOnTheFullDisk;  // else the parts
        ULONGLONG room;
    };
    const Case cases[] = {
        {"the working copy", true, image.size() / 2},
        {"the library", false, UnzipLibrarySize / 2},
        {"the archive", false, UnzipLibrarySize + 700000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        ULARGE_INTEGER free = {};
        ASSERT_TRUE(GetDiskFreeSpaceExA(small, &free, nullptr, nullptr));
        ASSERT_GT(free.QuadPart, c.room) << "the small file system is too small for this case";
        WriteAll(filler, Bytes(static_cast<size_t>(free.QuadPart - c.room), 0));
        const std::string windows = c.copyOnTheFullDisk ? fullWindows : windows_;
        const std::string install = c.copyOnTheFullDisk ? installDir_ : fullInstall;
        EXPECT_EQ(ExpectCarvingError<StreamError>([&] { CarveAppendedDataFrom(Source(record), windows, install); }),
                  static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(Listing(fullInstall), std::vector<std::string>());
        EXPECT_EQ(Listing(fullWindows + "\\Temp"), std::vector<std::string>());
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
        ASSERT_TRUE(DeleteFileA(filler.c_str()));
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
    EXPECT_EQ(Leftovers(), std::vector<std::string>());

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

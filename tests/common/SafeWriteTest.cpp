// Opening a file for writing where others can write too. What Wine shows of
// links differs from Windows, and the checks catch both forms: Wine lists a
// Unix symbolic link to a file as a plain file, and opens a linked folder as
// the folder it points to whatever FILE_FLAG_OPEN_REPARSE_POINT asks, so
// there the path the system reaches (GetFinalPathNameByHandleW) refuses them;
// on Windows the reparse point itself does. Wine has no 8.3 short names, so
// their spelling out is not shown here. Wine reports every file as the
// prefix's one user's, who is this elevated run's own account: a file of
// another account cannot be made, and its refusal is not shown, nor that of
// a folder of another account that would hold the file; only that a file of
// our own that was there before is accepted.
#include "common/SafeWrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/CodePage.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

std::wstring Wide(const std::string& path) {
    return code_page::ToWide(path, CP_ACP);
}

// Writes `text` through an opened handle.
bool Append(const safe_write::Opened& opened, const std::string& text) {
    DWORD written = 0;
    return ::WriteFile(opened.handle.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

class SafeWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = MakeTempFolder("safe-write");
        elsewhere_ = MakeTempFolder("safe-write-elsewhere");
        system_ = elsewhere_ + "\\system.ini";
        ASSERT_TRUE(WriteFile(system_, kSystemContent));
    }

    static constexpr char kSystemContent[] = "[the system's own]";
    std::string folder_, elsewhere_, system_;
};

TEST_F(SafeWrite, LinksAreRefusedAndWhatTheyLeadToStaysUntouched) {
    struct Case {
        const char* what;
        std::function<bool(const std::string& link)> plant;
        std::string name;  // below the test's folder
        safe_write::Disposition disposition;
    };
    const Case cases[] = {
        {"a hard link to a file of the system",
         [&](const std::string& link) { return CreateHardLinkA(link.c_str(), system_.c_str(), nullptr) != FALSE; },
         "hard.log", safe_write::Disposition::Replace},
        {"the same, to be appended to",
         [&](const std::string& link) { return CreateHardLinkA(link.c_str(), system_.c_str(), nullptr) != FALSE; },
         "hard-append.log", safe_write::Disposition::OpenOrCreate},
        {"a symbolic link to a file of the system",
         [&](const std::string& link) { return MakeSymbolicLink(system_, link); }, "symbolic.log",
         safe_write::Disposition::Replace},
        {"a file in a folder that is a link",
         [&](const std::string& link) { return MakeSymbolicLink(elsewhere_, link); }, "linked\\new.log",
         safe_write::Disposition::OpenOrCreate},
        {"the same, to be created new", [&](const std::string& link) { return MakeSymbolicLink(elsewhere_, link); },
         "linked-new\\new.log", safe_write::Disposition::CreateNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_ + "\\" + c.name;
        const std::string link = path.substr(0, path.find('\\', folder_.size() + 1));
        ASSERT_TRUE(c.plant(link)) << "cannot plant " << link;
        const safe_write::Opened opened = safe_write::OpenFile(Wide(path), GENERIC_WRITE, 0, c.disposition);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.refusal, safe_write::Refusal::None);
        EXPECT_EQ(opened.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(FileHolds(system_, kSystemContent));
        EXPECT_EQ(NamesIn(elsewhere_), std::vector<std::string>{"system.ini"}) << "created behind the link";
    }
}

// Wine follows a Unix link whatever FILE_FLAG_OPEN_REPARSE_POINT asks: a
// file opened or created at a link whose target is missing would be created
// there, behind the link.
TEST_F(SafeWrite, ADanglingSymbolicLinkIsNeverFollowedToCreateItsTarget) {
    const std::string link = folder_ + "\\dangling.log";
    const std::string target = elsewhere_ + "\\made-through-the-link.log";
    ASSERT_TRUE(WriteFile(target, "soon gone"));
    ASSERT_TRUE(MakeSymbolicLink(target, link));
    ASSERT_TRUE(DeleteFileA(target.c_str()));
    for (const safe_write::Disposition disposition :
         {safe_write::Disposition::CreateNew, safe_write::Disposition::OpenOrCreate,
          safe_write::Disposition::Replace}) {
        const safe_write::Opened opened = safe_write::OpenFile(Wide(link), GENERIC_WRITE, 0, disposition);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(FileExists(target));
    }
    EXPECT_EQ(safe_write::OpenFile(Wide(link), GENERIC_WRITE, 0, safe_write::Disposition::OpenOrCreate).refusal,
              safe_write::Refusal::ReparsePoint);
}

TEST_F(SafeWrite, TheSamePlaceSpeltOtherwiseIsAccepted) {
    const std::string path = folder_ + "\\Protokoll.log";
    // Our own file from before: accepted in this elevated run, and kept.
    ASSERT_TRUE(WriteFile(path, "before."));
    std::string upper = path;
    CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    std::string slashes = path;
    for (char& c : slashes) {
        if (c == '\\')
            c = '/';
    }
    const std::string spellings[] = {path,
                                     upper,
                                     "\\\\?\\" + path,
                                     slashes,
                                     folder_ + "\\.\\Protokoll.log",
                                     folder_ + "\\..\\safe-write\\Protokoll.log"};
    std::string expected = "before.";
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const safe_write::Opened opened = safe_write::OpenFile(Wide(spelling), FILE_APPEND_DATA, FILE_SHARE_READ,
                                                               safe_write::Disposition::OpenOrCreate);
        ASSERT_TRUE(opened) << opened.error << " " << safe_write::Describe(opened.refusal);
        ASSERT_TRUE(Append(opened, "x"));
        expected += "x";
    }
    EXPECT_TRUE(FileHolds(path, expected));
}

TEST_F(SafeWrite, DispositionsAndErrors) {
    const std::string path = folder_ + "\\file.dat";
    ASSERT_TRUE(WriteFile(path, "old content"));
    {
        // Emptied only once it passed the checks.
        const safe_write::Opened opened =
            safe_write::OpenFile(Wide(path), GENERIC_WRITE, 0, safe_write::Disposition::Replace);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(Append(opened, "new"));
    }
    EXPECT_TRUE(FileHolds(path, "new"));
    EXPECT_EQ(safe_write::OpenFile(Wide(path), GENERIC_WRITE, 0, safe_write::Disposition::CreateNew).error,
              static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(
        safe_write::OpenFile(Wide(folder_ + "\\absent.dat"), GENERIC_WRITE, 0, safe_write::Disposition::OpenExisting)
            .error,
        static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder is a path not found for the file, as the system says it.
    EXPECT_EQ(safe_write::OpenFile(Wide(folder_ + "\\no such folder\\x.log"), GENERIC_WRITE, 0,
                                   safe_write::Disposition::OpenOrCreate)
                  .error,
              static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    {
        const safe_write::Opened opened =
            safe_write::OpenFile(Wide(folder_ + "\\fresh.dat"), GENERIC_WRITE, 0, safe_write::Disposition::CreateNew);
        ASSERT_TRUE(opened);
    }
    EXPECT_TRUE(FileExists(folder_ + "\\fresh.dat"));
}

// A racer who links a file in the moment between its creation and its check
// has it refused; the file made goes again, through the handle that made it.
// The test plays the racer there, as it cannot hit that moment by chance.
std::wstring gRacerLink;
void LinkInTheMomentBetween(const std::wstring& path) {
    CreateHardLinkW(gRacerLink.c_str(), path.c_str(), nullptr);
}

TEST_F(SafeWrite, AFileMadeNewAndThenRefusedIsDeletedAgain) {
    for (const safe_write::Disposition disposition :
         {safe_write::Disposition::CreateNew, safe_write::Disposition::OpenOrCreate}) {
        const std::string path = folder_ + "\\raced.log";
        gRacerLink = Wide(folder_ + "\\racer.log");
        safe_write::SetMomentBetweenForTests(LinkInTheMomentBetween);
        const safe_write::Opened opened =
            safe_write::OpenFile(Wide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition);
        safe_write::SetMomentBetweenForTests(nullptr);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.refusal, safe_write::Refusal::SeveralLinks);
        EXPECT_FALSE(FileExists(path)) << "the refused file stays";
        // The racer's own name is the racer's.
        EXPECT_TRUE(FileExists(folder_ + "\\racer.log"));
        ASSERT_TRUE(DeleteFileA((folder_ + "\\racer.log").c_str()));
    }
    // A file that was there before is never deleted for a refusal.
    const std::string before = folder_ + "\\before.log";
    ASSERT_TRUE(WriteFile(before, "kept"));
    ASSERT_TRUE(CreateHardLinkA((folder_ + "\\second-name.log").c_str(), before.c_str(), nullptr));
    EXPECT_EQ(safe_write::OpenFile(Wide(before), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   safe_write::Disposition::OpenOrCreate)
                  .refusal,
              safe_write::Refusal::SeveralLinks);
    EXPECT_TRUE(FileHolds(before, "kept"));
}

TEST_F(SafeWrite, DirectoriesAreOpenedWithoutFollowingLinks) {
    const std::string real = folder_ + "\\real";
    CreateDirectoryA(real.c_str(), nullptr);
    const std::string link = folder_ + "\\link";
    ASSERT_TRUE(MakeSymbolicLink(elsewhere_, link));
    ASSERT_TRUE(WriteFile(folder_ + "\\plain", "a file"));

    const safe_write::Opened linked = safe_write::OpenDirectory(Wide(link));
    EXPECT_FALSE(linked);
    EXPECT_NE(linked.refusal, safe_write::Refusal::None);
    EXPECT_EQ(safe_write::OpenDirectory(Wide(folder_ + "\\plain")).error, static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(safe_write::OpenDirectory(Wide(folder_ + "\\absent")).error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // With its backslash, as the install directory's levels are asked for.
    // While it is held, Windows refuses to rename it (a rename opens it for
    // deletion, which the sharing refuses), so nobody puts a link in its
    // place; Wine applies no sharing to directories, so that is not shown here.
    const safe_write::Opened held = safe_write::OpenDirectory(Wide(real + "\\"));
    EXPECT_TRUE(held) << held.error << " " << safe_write::Describe(held.refusal);
}

}  // namespace

#include "uninstaller/DirectoryTree.h"

#include "payload/PayloadEntries.h"
#include "tests/removal/PendingDeletions.h"
#include "uninstaller/Deletions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/support/WineTest.h"

namespace {

// One entry of a tree: a path relative to the case's folder, a trailing
// backslash for a directory, and the attributes to give it.
struct Entry {
    std::string path;
    DWORD attributes = 0;
};

struct TreeCase {
    const char* name;
    std::vector<Entry> tree;
    std::string directory;  // as passed, relative to the case's folder
    std::string mask;
    bool recurse;
    std::set<std::string> remaining;  // what is left below the case's folder
};

const DWORD kRO = FILE_ATTRIBUTE_READONLY;
const DWORD kHid = FILE_ATTRIBUTE_HIDDEN;
const DWORD kSys = FILE_ATTRIBUTE_SYSTEM;

void LayOut(const std::string& folder, const std::vector<Entry>& tree) {
    // Attributes last, so that read-only and hidden directories can be filled.
    for (const Entry& entry : tree) {
        const std::string path = folder + entry.path;
        if (entry.path.back() == '\\') {
            ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
        } else {
            ASSERT_TRUE(wine_test::WriteFile(path, "content of " + entry.path)) << path;
        }
    }
    for (const Entry& entry : tree) {
        if (entry.attributes != 0) {
            const std::string path = folder + entry.path;
            const DWORD kind = entry.path.back() == '\\' ? FILE_ATTRIBUTE_DIRECTORY : 0;
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), entry.attributes)) << path;
            ASSERT_EQ(GetFileAttributesA(path.c_str()) & ~FILE_ATTRIBUTE_ARCHIVE, entry.attributes | kind) << path;
        }
    }
}

// Everything below `folder` + `relative`, hidden and system entries too, as
// paths from `folder`; directories with a trailing backslash.
std::set<std::string> Contents(const std::string& folder, const std::string& relative = "") {
    std::set<std::string> found;
    for (const wine_test::DirectoryEntry& entry : wine_test::WalkTree(folder + relative))
        found.insert(relative + entry.name + (entry.IsDirectory() ? "\\" : ""));
    return found;
}

const std::vector<Entry> kDeepTree = {
    {"T\\"},         {"T\\top.dll"},           {"T\\a\\"},
    {"T\\a\\b\\"},   {"T\\a\\b\\c\\"},         {"T\\a\\b\\c\\d\\"},
    {"T\\a\\x.cfg"}, {"T\\a\\b\\c\\d\\f.txt"}, {"T\\a\\b\\c\\d\\noextension"},
    {"T\\e\\"},      {"T\\e\\g.hlp"},
};

TEST(DeleteDirectoryTree, FollowsTheAttributeRules) {
    const TreeCase cases[] = {
        {"empty directory", {{"T\\"}}, "T", "*", true, {}},
        {"deep tree", kDeepTree, "T", "*", true, {}},
        {"trailing backslash", kDeepTree, "T\\", "*", true, {}},
        {"hidden and system files",
         {{"T\\"}, {"T\\h.txt", kHid}, {"T\\s.sys", kSys}, {"T\\hs", kHid | kSys}, {"T\\sub\\"}, {"T\\sub\\h", kHid}},
         "T",
         "*",
         true,
         {}},
        {"read-only file keeps its directories",
         {{"T\\"},
          {"T\\x"},
          {"T\\a\\"},
          {"T\\a\\b\\"},
          {"T\\a\\b\\ro.txt", kRO},
          {"T\\a\\b\\y"},
          {"T\\a\\c\\"},
          {"T\\a\\c\\z"},
          {"T\\hro", kHid | kRO}},
         "T",
         "*",
         true,
         {"T\\", "T\\a\\", "T\\a\\b\\", "T\\a\\b\\ro.txt", "T\\hro"}},
        {"hidden and system subdirectories are not entered",
         {{"T\\"},
          {"T\\h\\", kHid},
          {"T\\h\\f"},
          {"T\\s\\", kSys},
          {"T\\s\\f"},
          {"T\\p\\"},
          {"T\\p\\f"},
          {"T\\e\\", kHid}},
         "T",
         "*",
         true,
         {"T\\", "T\\h\\", "T\\h\\f", "T\\s\\", "T\\s\\f", "T\\e\\"}},
        {"without recursion subdirectories stay",
         {{"T\\"}, {"T\\f"}, {"T\\sub\\"}, {"T\\sub\\f"}},
         "T",
         "*",
         false,
         {"T\\", "T\\sub\\", "T\\sub\\f"}},
        {"without recursion, only files", {{"T\\"}, {"T\\f"}, {"T\\g.txt", kHid}}, "T\\", "*", false, {}},
        {"another mask at every level",
         {{"T\\"},
          {"T\\a.dll"},
          {"T\\b.txt"},
          {"T\\sub\\"},
          {"T\\sub\\c.DLL"},
          {"T\\sub\\e.cfg"},
          {"T\\only\\"},
          {"T\\only\\d.dll"},
          {"T\\only\\deeper\\"},
          {"T\\only\\deeper\\x.dll"}},
         "T",
         "*.dll",
         true,
         {"T\\", "T\\b.txt", "T\\sub\\", "T\\sub\\e.cfg"}},
        {"a path naming a file", {{"T\\"}, {"T\\file.txt"}}, "T\\file.txt", "*", true, {"T\\", "T\\file.txt"}},
        {"a path naming a file, with backslash",
         {{"T\\"}, {"T\\file.txt"}},
         "T\\file.txt\\",
         "*",
         true,
         {"T\\", "T\\file.txt"}},
        {"a path naming nothing", {{"T\\"}, {"T\\f"}}, "T\\missing", "*", true, {"T\\", "T\\f"}},
    };

    const std::string root = wine_test::MakeTempFolder("tree") + "\\";
    int number = 0;
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + std::to_string(++number) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        LayOut(folder, c.tree);
        DeleteDirectoryTree(folder + c.directory, c.mask, c.recurse);
        const std::set<std::string> remaining = Contents(folder);
        EXPECT_EQ(remaining, c.remaining);
    }
}

TEST(DeleteDirectoryTree, LinksAreNeverEntered) {
    // A folder elsewhere, with everything the removal would delete in it:
    // plain, hidden and system files, and a subfolder.
    const std::string root = wine_test::MakeTempFolder("links") + "\\";
    LayOut(root, {{"Keep\\"},
                  {"Keep\\a.txt"},
                  {"Keep\\h.txt", kHid},
                  {"Keep\\s.sys", kSys},
                  {"Keep\\sub\\"},
                  {"Keep\\sub\\deep.txt"}});
    const std::set<std::string> kept = Contents(root, "Keep\\");
    ASSERT_EQ(kept.size(), 5u);

    // A tree with a link to Keep inside it.
    LayOut(root, {{"T\\"}, {"T\\f.txt"}, {"T\\sub\\"}, {"T\\sub\\g.txt"}});
    const std::string inside = root + "T\\sub\\link";
    ASSERT_TRUE(wine_test::MakeSymbolicLink(root + "Keep", inside)) << "this Wine cannot make a link";
    ASSERT_EQ(GetFileAttributesA(inside.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    DeleteDirectoryTree(root + "T", "*", true);
    const std::set<std::string> now = Contents(root, "Keep\\");
    EXPECT_EQ(now, kept) << "files behind the link were deleted";
    // The rest of the tree is gone. On Windows the link goes too; Wine 8 cannot
    // remove a link to a folder that holds files, and then the link stays with
    // the folders that hold it.
    const std::set<std::string> left = Contents(root, "T\\");
    for (const std::string& name : left)
        EXPECT_EQ(name.rfind("T\\sub\\", 0), 0u) << name << " left";
    EXPECT_FALSE(wine_test::FileExists(root + "T\\f.txt"));
    EXPECT_FALSE(wine_test::FileExists(root + "T\\sub\\g.txt"));

    // The directory given is itself a link, with or without a backslash.
    for (const std::string& given : {root + "L1", root + "L2\\"}) {
        SCOPED_TRACE(given);
        const std::string link = given.back() == '\\' ? given.substr(0, given.size() - 1) : given;
        ASSERT_TRUE(wine_test::MakeSymbolicLink(root + "Keep", link));
        DeleteDirectoryTree(given, "*", true);
        EXPECT_EQ(Contents(root, "Keep\\"), kept) << "files behind the link were deleted";
    }
}

// Creates a directory or a file by a wide path.
void MakeWide(const std::wstring& path, bool directory) {
    if (directory) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
        return;
    }
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), "x", 1, &written, nullptr));
}

std::wstring Wide(const std::string& path) {
    return std::wstring(path.begin(), path.end());  // the test's paths are ASCII
}

TEST(DeleteDirectoryTree, NamesAreNeverTurnedIntoPathsOutOfTheTree) {
    // Full-width full stops and backslash (U+FF0E U+FF0E U+FF3C): a plain name
    // in wide characters, which the best-fit conversion of code page 1252
    // renders as "..\victim". A walk that listed 8-bit names would then
    // empty the folder beside the tree. (Wine converts as Windows does; the
    // first assertion shows that the case can catch such a walk here.)
    const std::wstring fullWidth = L"\xFF0E\xFF0E\xFF3Cvictim";
    char converted[32] = {};
    WideCharToMultiByte(1252, 0, fullWidth.c_str(), -1, converted, sizeof converted, nullptr, nullptr);
    ASSERT_STREQ(converted, "..\\victim");

    const std::string root = wine_test::MakeTempFolder("fullwidth") + "\\";
    LayOut(root, {{"victim\\"}, {"victim\\letter.txt"}, {"victim.txt"}, {"T\\"}, {"T\\f.txt"}});
    const std::wstring tree = Wide(root) + L"T\\";
    MakeWide(tree + fullWidth, true);
    MakeWide(tree + fullWidth + L"\\inside.txt", false);
    MakeWide(tree + fullWidth + L".txt", false);

    DeleteDirectoryTree(root + "T", "*", true);
    EXPECT_EQ(Contents(root), (std::set<std::string>{"victim\\", "victim\\letter.txt", "victim.txt"}));
}

TEST(DeleteDirectoryTree, AnyDepthIsRemoved) {
    // 300 levels: far beyond MAX_PATH, made through "\\?\" paths.
    const std::string root = wine_test::MakeTempFolder("depth") + "\\";
    std::wstring path = L"\\\\?\\" + Wide(root) + L"deep";
    MakeWide(path, true);
    for (int level = 1; level <= 300; ++level) {
        path += L"\\level";
        MakeWide(path, true);
        if (level % 50 == 0)
            MakeWide(path + L"\\file.txt", false);
    }
    ASSERT_GT(path.size(), 1500u);
    MakeWide(path + L"\\bottom.txt", false);
    DeleteDirectoryTree(root + "deep", "*", true);
    EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + Wide(root) + L"deep").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Contents(root).empty());
}

TEST(DeleteDirectoryTree, EmptyPathDeletesNothing) {
    // An empty path must not stand for the current directory.
    const std::string folder = wine_test::MakeTempFolder("current") + "\\";
    LayOut(folder, {{"f.txt"}, {"sub\\"}, {"sub\\g"}});
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    DeleteDirectoryTree("", "*", true);
    const std::set<std::string> remaining = Contents(folder);
    EXPECT_EQ(remaining, (std::set<std::string>{"f.txt", "sub\\", "sub\\g"}));
}

// The walk as the removal runs it: what stays is scheduled when a program
// holds it, kept when it is not the engine's, and otherwise a failure. Wine
// deletes a file held with the loader's sharing once it is let go (Windows
// refuses that for a loaded library but renames it: the in-process removal
// tests reproduce it); its folder then goes at the next start. Held without
// delete sharing, a file can be neither deleted nor renamed, and stays.
TEST(RemoveTree, ReportsWhatStays) {
    struct Case {
        const char* name;
        std::vector<Entry> tree;
        const char* held;  // relative to the case's folder, or nullptr
        DWORD sharing;     // what the program that holds it grants
        bool onlyEngineFiles;
        removal::Fate fate;
        removal::Verdict verdict;
        std::set<std::string> remaining;
        std::vector<std::string> scheduled;  // in this order
    };
    const Case cases[] = {
        {"a file held with the loader's sharing, two levels down",
         {{"T\\"}, {"T\\a.dll"}, {"T\\sub\\"}, {"T\\sub\\held.dll"}, {"T\\sub\\b.dll"}},
         "T\\sub\\held.dll",
         FILE_SHARE_READ | FILE_SHARE_DELETE,
         false,
         removal::Fate::Scheduled,
         removal::Verdict::AtNextStart,
         {"T\\", "T\\sub\\"},
         {"T\\sub", "T"}},
        {"a file held without delete sharing",
         {{"T\\"}, {"T\\a.dll"}, {"T\\sub\\"}, {"T\\sub\\held.dll"}},
         "T\\sub\\held.dll",
         FILE_SHARE_READ,
         false,
         removal::Fate::Failed,
         removal::Verdict::Incomplete,
         {"T\\", "T\\sub\\", "T\\sub\\held.dll"},
         {}},
        {"a read-only file",
         {{"T\\"}, {"T\\ro.dll", kRO}, {"T\\b.dll"}},
         nullptr,
         0,
         false,
         removal::Fate::Failed,
         removal::Verdict::Incomplete,
         {"T\\", "T\\ro.dll"},
         {}},
        {"a hidden folder of someone else's",
         {{"T\\"}, {"T\\a.dll"}, {"T\\h\\", kHid}, {"T\\h\\f"}},
         nullptr,
         0,
         false,
         removal::Fate::Kept,
         removal::Verdict::Complete,
         {"T\\", "T\\h\\", "T\\h\\f"},
         {}},
        {"a folder of others: only the engine's names",
         {{"T\\"}, {"T\\IDAPI32.DLL"}, {"T\\old1F.tmp"}, {"T\\letter.txt"}, {"T\\sub\\"}, {"T\\sub\\BLW32.DLL"}},
         nullptr,
         0,
         true,
         removal::Fate::Kept,
         removal::Verdict::Complete,
         {"T\\", "T\\letter.txt", "T\\sub\\", "T\\sub\\BLW32.DLL"},
         {}},
        {"a folder of the engine's names only",
         {{"T\\"}, {"T\\IDAPI32.DLL"}, {"T\\Morrant.exe"}},
         nullptr,
         0,
         true,
         removal::Fate::Gone,
         removal::Verdict::Complete,
         {},
         {}},
    };
    const std::string root = wine_test::MakeTempFolder("report") + "\\";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending::Clear();
        const std::string folder = root + std::to_string(++number) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        LayOut(folder, c.tree);
        Deletions deletions;
        TreeRemoval how;
        how.deletions = &deletions;
        if (c.onlyEngineFiles) {
            how.recurse = false;
            how.chooses = [names = PayloadFileNames()](const std::wstring& name) {
                return removal::IsEngineFileName(name, names);
            };
        }
        removal::Fate fate = removal::Fate::Gone;
        {
            const ScopedHandle held(c.held == nullptr ? INVALID_HANDLE_VALUE
                                                      : CreateFileA((folder + c.held).c_str(), GENERIC_READ, c.sharing,
                                                                    nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_EQ(held.IsValid(), c.held != nullptr);
            fate = RemoveTree(Wide(folder + "T"), how);
        }
        EXPECT_EQ(fate, c.fate);
        EXPECT_EQ(deletions.Result(), c.verdict);
        EXPECT_EQ(Contents(folder), c.remaining);
        std::vector<int> places;
        for (const std::string& path : c.scheduled)
            places.push_back(pending::PlaceOf(folder + path));
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_GE(places[i], 0) << c.scheduled[i];
            if (i > 0) {
                EXPECT_GT(places[i], places[i - 1]) << c.scheduled[i] << " before what it holds";
            }
        }
        // Nothing else waits for the next start: never a held file's own name.
        EXPECT_EQ(pending::Deletions().size(), c.scheduled.size());
    }
}

}  // namespace

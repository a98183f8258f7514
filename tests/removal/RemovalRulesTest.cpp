#include "RemovalRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace removal;

TEST(ListingFilter, YieldsWhatTheAttributeSetAdmits) {
    struct Case {
        std::uint32_t entry;
        bool inFileListing;       // set 47
        bool inDirectoryListing;  // set 16
    };
    const Case cases[] = {
        {0, true, true},                               // plain file without attributes
        {kArchive, true, true},                        // plain file
        {kReadOnly | kArchive, true, true},            // read-only never keeps an entry out
        {kHidden, true, false},                        // hidden file
        {kSystem | kArchive, true, false},             // system file
        {kHidden | kSystem | kReadOnly, true, false},  //
        {kDirectory, false, true},                     // plain subdirectory, also "." and ".."
        {kDirectory | kReadOnly, false, true},         //
        {kDirectory | kHidden, false, false},          // hidden subdirectory is not entered
        {kDirectory | kSystem, false, false},          // nor a system one
        {kVolumeLabel, true, false},                   //
        {0x80 | 0x100 | 0x400 | 0x2000, true, true},   // normal, temporary, reparse, not indexed
        {kDirectory | 0x400, false, true},             //
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListingYields(c.entry, kFileListing), c.inFileListing) << std::hex << c.entry;
        EXPECT_EQ(ListingYields(c.entry, kDirectoryListing), c.inDirectoryListing) << std::hex << c.entry;
    }
    EXPECT_EQ(kFileListing, 47u);
    EXPECT_EQ(kDirectoryListing, 16u);
    // A set with every filtered bit admits everything.
    EXPECT_TRUE(ListingYields(0xFFFFFFFFu, kHidden | kSystem | kVolumeLabel | kDirectory));
}

TEST(ListingFilter, DotEntriesAndTrailingBackslash) {
    EXPECT_TRUE(IsDotEntry("."));
    EXPECT_TRUE(IsDotEntry(".."));
    EXPECT_FALSE(IsDotEntry("..."));
    EXPECT_FALSE(IsDotEntry(".profile"));
    EXPECT_FALSE(IsDotEntry(""));

    EXPECT_EQ(WithTrailingBackslash(""), "");
    EXPECT_EQ(WithTrailingBackslash("C:\\BDE"), "C:\\BDE\\");
    EXPECT_EQ(WithTrailingBackslash("C:\\BDE\\"), "C:\\BDE\\");
}

TEST(PathGuard, NormalisesForComparison) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\", "C:\\PROGRAM FILES"},
        {"c:/program files//x/", "C:\\PROGRAM FILES\\X"},
        {"C:\\", "C:"},
        {"C:", "C:"},
        {"C:\\a\\.\\b\\..\\c", "C:\\A\\C"},
        {"C:\\..\\..\\Windows", "C:\\WINDOWS"},
        {"\\\\?\\C:\\Windows\\", "C:\\WINDOWS"},
        {"\\\\.\\C:\\Windows", "C:\\WINDOWS"},
        {"\\\\?\\UNC\\Server\\Share\\Dir", "\\\\SERVER\\SHARE\\DIR"},
        {"\\\\server\\share\\..\\..\\x", "\\\\SERVER\\SHARE\\X"},
        {"C:\\Gemeinsame Dateien\\\xe4rger\xff", "C:\\GEMEINSAME DATEIEN\\\xc4RGER\x9f"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(NormalisePath(path), expected) << path;
}

TEST(PathGuard, RefusesRootsSystemFoldersAndTheirParents) {
    const std::vector<std::string> kept = {"C:\\windows", "C:\\windows\\system32", "C:\\Program Files"};
    struct Case {
        const char* path;
        bool mayRemove;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\", true},
        {"c:\\PROGRAM FILES\\Gemeinsame Dateien\\Borland Shared\\BDE", true},
        {"C:\\Program Files\\Gemeinsame Dateien", true},
        {"C:\\Windows\\Temp\\BDE", true},  // below a kept folder is fine
        {"C:\\Windowsfoo", true},          // a name that only begins alike
        {"C:\\Program", true},             //
        {"D:\\BDE", true},                 //
        {"\\\\server\\share\\BDE", true},  //
        {"", false},                       // empty path
        {"C:\\", false},                   // drive roots, however written
        {"C:", false},                     //
        {"d:/", false},                    //
        {"\\\\?\\C:\\", false},            //
        {"\\\\server\\share", false},      // share roots
        {"\\\\server\\share\\", false},    //
        {"\\\\server", false},             //
        {"\\\\?\\UNC\\server\\share\\", false},
        {"C:\\WINDOWS\\", false},          // the kept folders themselves
        {"C:\\Windows\\System32", false},  //
        {"C:\\program files", false},      //
        {"C:\\Program Files\\.", false},   //
        {"C:\\BDE\\..\\Windows", false},   //
        {"\\\\?\\C:\\Windows", false},     //
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayRemoveTree(c.path, kept), c.mayRemove) << c.path;

    // A folder that holds a kept one (here the system folder below another
    // folder than Windows) is kept too.
    const std::vector<std::string> elsewhere = {"C:\\Win", "D:\\OS\\Sys\\System32", "C:\\Programs"};
    EXPECT_FALSE(MayRemoveTree("D:\\OS", elsewhere));
    EXPECT_FALSE(MayRemoveTree("D:\\OS\\Sys\\", elsewhere));
    EXPECT_TRUE(MayRemoveTree("D:\\OS\\Other", elsewhere));
}

TEST(PathGuard, OnlyFullyQualifiedPathsNameOnePlace) {
    struct Case {
        const char* path;
        bool qualified;
    } cases[] = {
        {"C:\\BDE", true},        {"c:/BDE", true}, {"C:\\", true},     {"\\\\server\\share\\BDE", true},
        {"\\\\?\\C:\\BDE", true}, {"C:", false},    {"C:BDE", false},   {"\\BDE", false},
        {"BDE", false},           {".", false},     {"..\\BDE", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFullyQualified(c.path), c.qualified) << c.path;
}

TEST(PathGuard, UnresolvedFolderKeepsEverything) {
    EXPECT_TRUE(MayRemoveTree("C:\\BDE", {"C:\\Windows"}));
    EXPECT_FALSE(MayRemoveTree("C:\\BDE", {"C:\\Windows", ""}));
}

}  // namespace

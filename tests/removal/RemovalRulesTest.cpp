#include "RemovalRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace removal;

TEST(ListingFilter, YieldsWhatTheAttributeSetAdmits) {
    constexpr DirectoryStep Enter = DirectoryStep::Enter, RemoveLink = DirectoryStep::RemoveLink;
    struct Case {
        std::uint32_t entry;
        bool inFileListing;       // set 47: deleted as a file
        bool inDirectoryListing;  // set 16: then handled by its step
        DirectoryStep step;
    };
    const Case cases[] = {
        {0, true, true, Enter},                               // plain file without attributes
        {kArchive, true, true, Enter},                        // plain file (its call lists nothing)
        {kReadOnly | kArchive, true, true, Enter},            // read-only never keeps an entry out
        {kHidden, true, false, Enter},                        // hidden file
        {kSystem | kArchive, true, false, Enter},             // system file
        {kHidden | kSystem | kReadOnly, true, false, Enter},  //
        {kDirectory, false, true, Enter},                     // plain subdirectory, also "." and ".."
        {kDirectory | kReadOnly, false, true, Enter},         //
        {kDirectory | kHidden, false, false, Enter},          // hidden subdirectory is not entered
        {kDirectory | kSystem, false, false, Enter},          // nor a system one
        {kVolumeLabel, true, false, Enter},                   //
        {0x80 | 0x100 | 0x2000, true, true, Enter},           // normal, temporary, not indexed
        // Reparse points (junctions, symbolic links, mount points): a file link
        // is deleted as a file, a directory link removed as a link, neither
        // ever entered.
        {kArchive | kReparsePoint, true, true, RemoveLink},                          // file link
        {kDirectory | kReparsePoint, false, true, RemoveLink},                       // directory link, junction
        {kDirectory | kReadOnly | kReparsePoint, false, true, RemoveLink},           //
        {kDirectory | kHidden | kSystem | kReparsePoint, false, false, RemoveLink},  // left alone, as hidden
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListingYields(c.entry, kFileListing), c.inFileListing) << std::hex << c.entry;
        EXPECT_EQ(ListingYields(c.entry, kDirectoryListing), c.inDirectoryListing) << std::hex << c.entry;
        EXPECT_EQ(StepFor(c.entry), c.step) << std::hex << c.entry;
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

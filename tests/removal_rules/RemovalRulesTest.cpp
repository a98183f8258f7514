#include "core/removal/RemovalRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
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

TEST(ListingFilter, OnlyNamesThatStayInTheDirectoryAreFollowed) {
    struct Case {
        const wchar_t* name;
        bool follow;
    };
    const Case cases[] = {
        {L"sub", true},
        {L"IDAPI32.DLL", true},
        {L"...x", true},
        {L".profile", true},
        {L"a b", true},
        // Full-width dots and backslash: a plain name in the wide listing, even
        // though the 8-bit listing's best-fit conversion turns it into "..\victim".
        {L"\xFF0E\xFF0E\xFF3Cvictim", true},
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"...", false},
        {L". .", false},
        {L".. ", false},
        {L" ", false},
        {L"..\\victim", false},
        {L"../victim", false},
        {L"a\\b", false},
        {L"C:x", false},
        {L"x::$DATA", false},
        {L"tab\there", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayFollowName(c.name), c.follow) << testing::PrintToString(std::wstring(c.name));
}

TEST(PathGuard, OnlyPlainFullPathsAreChecked) {
    struct Case {
        const wchar_t* path;
        bool plain;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\", true},
        {L"c:/BDE", true},
        {L"C:\\", true},
        {L"C:\\BDE\\\\sub", true},  // doubled separators are collapsed
        {L"\\\\server\\share\\BDE", true},
        {L"\\\\server\\share", true},
        {L"\\\\?\\C:\\BDE", true},
        {L"\\\\?\\UNC\\server\\share\\BDE", true},
        {L"C:\\Gemeinsame Dateien\\\u00c4rger", true},
        // Depending on a current directory.
        {L"", false},
        {L"C:", false},
        {L"C:BDE", false},
        {L"\\BDE", false},
        {L"BDE", false},
        {L".", false},
        {L"..\\BDE", false},
        // Other namespaces and device paths.
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows", false},
        {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\BDE", false},
        {L"\\\\.\\C:\\Windows", false},
        {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1", false},
        {L"//?/C:/BDE", false},
        {L"\\\\?\\C:/BDE", false},  // no separator behind "\\?\"
        // Administrative shares.
        {L"\\\\localhost\\C$\\Windows", false},
        {L"\\\\host\\d$", false},
        {L"\\\\host\\ADMIN$\\System32", false},
        {L"\\\\?\\UNC\\host\\C$\\BDE", false},
        {L"\\\\server", false},
        {L"\\\\server\\", false},
        // Streams, dot segments, trimmed names.
        {L"C:\\BDE::$INDEX_ALLOCATION", false},
        {L"C:\\Windows:stream", false},
        {L"C:\\BDE\\.", false},
        {L"C:\\BDE\\..\\Windows", false},
        {L"C:\\.\\BDE", false},
        {L"\\\\?\\C:\\BDE\\..\\Windows", false},
        {L"C:\\Windows.", false},
        {L"C:\\Windows \\", false},
        {L"C:\\Windows...\\Fonts", false},
        // No path at all.
        {L"C:\\BDE*", false},
        {L"C:\\BD?", false},
        {L"C:\\\"BDE\"", false},
        {L"C:\\BDE\x01", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainFullPath(c.path), c.plain) << testing::PrintToString(std::wstring(c.path));
}

TEST(PathGuard, PathAndTheFoldersItLiesIn) {
    using Chain = std::vector<std::wstring>;
    const std::pair<const wchar_t*, Chain> cases[] = {
        {L"C:\\A\\B\\", {L"C:\\A\\B", L"C:\\A", L"C:\\"}},
        {L"C:\\A\\B", {L"C:\\A\\B", L"C:\\A", L"C:\\"}},
        {L"c:/A//B/", {L"c:/A//B", L"c:/A", L"c:/"}},
        {L"C:\\", {L"C:\\"}},
        {L"\\\\server\\share\\A", {L"\\\\server\\share\\A", L"\\\\server\\share\\"}},
        {L"\\\\server\\share", {L"\\\\server\\share"}},
        {L"\\\\?\\C:\\A\\B", {L"\\\\?\\C:\\A\\B", L"\\\\?\\C:\\A", L"\\\\?\\C:\\"}},
        {L"\\\\?\\UNC\\s\\t\\A", {L"\\\\?\\UNC\\s\\t\\A", L"\\\\?\\UNC\\s\\t\\"}},
        {L"C:", {}},
        {L"\\\\?\\GLOBALROOT\\x", {}},
    };
    for (const auto& [path, chain] : cases) {
        EXPECT_EQ(PathAndParents(path), chain) << testing::PrintToString(std::wstring(path));
        EXPECT_EQ(IsRootPath(path), chain.size() == 1) << testing::PrintToString(std::wstring(path));
    }
}

TEST(PathGuard, TheLongFormSharesThePlainFormsPlaceUnlessADeviceNameChangesIt) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"\\\\?\\C:\\Program Files (x86)\\BDE", L"C:\\Program Files (x86)\\BDE"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\C:\\A\\CONSOLE\\COM10", L"C:\\A\\CONSOLE\\COM10"},
        // Without the prefix these name a device, not the folder.
        {L"\\\\?\\C:\\A\\CON", L"\\\\?\\C:\\A\\CON"},
        {L"\\\\?\\C:\\nul.txt\\B", L"\\\\?\\C:\\nul.txt\\B"},
        {L"\\\\?\\C:\\A\\lpt1 .log", L"\\\\?\\C:\\A\\lpt1 .log"},
        {L"\\\\?\\C:\\A\\Com\x00B9", L"\\\\?\\C:\\A\\Com\x00B9"},
        // Not plain, not a drive, or no prefix: as given.
        {L"\\\\?\\C:\\A\\B.", L"\\\\?\\C:\\A\\B."},
        {L"\\\\?\\UNC\\s\\t\\A", L"\\\\?\\UNC\\s\\t\\A"},
        {L"\\\\?\\GLOBALROOT\\x", L"\\\\?\\GLOBALROOT\\x"},
        {L"C:\\A", L"C:\\A"},
    };
    for (const auto& [path, same] : cases)
        EXPECT_EQ(WithoutLongPrefixWhereSame(path), same) << testing::PrintToString(std::wstring(path));
}

// Identities of a small machine: C:\ holding Windows (with System32, Fonts and
// the system folder's drivers), Program Files with Common Files, Users with a
// profile, and an engine folder below Common Files.
constexpr PlaceId kRoot{1, 5}, kWindows{1, 10}, kSystem32{1, 11}, kDrivers{1, 12}, kFonts{1, 13}, kProgramFiles{1, 20},
    kCommonFiles{1, 21}, kBorland{1, 22}, kEngine{1, 23}, kUsers{1, 30}, kProfile{1, 31}, kDocuments{1, 32},
    kOtherRoot{2, 5}, kOtherBde{2, 40}, kSameIndexElsewhere{2, 11};

ProtectedPlaces Machine() {
    ProtectedPlaces places;
    places.Keep({kRoot});
    places.Keep({kOtherRoot});
    places.KeepWithEverythingInside({kWindows, kRoot});
    places.KeepWithEverythingInside({kSystem32, kWindows, kRoot});
    places.Keep({kProgramFiles, kRoot});
    places.Keep({kCommonFiles, kProgramFiles, kRoot});
    places.Keep({kUsers, kRoot});
    places.Keep({kProfile, kUsers, kRoot});
    return places;
}

TEST(PathGuard, ComparesPlacesByIdentity) {
    struct Case {
        const char* what;
        std::vector<PlaceId> chain;
        bool mayRemove;
    };
    const Case cases[] = {
        {"engine folder", {kEngine, kBorland, kCommonFiles, kProgramFiles, kRoot}, true},
        {"Borland Shared", {kBorland, kCommonFiles, kProgramFiles, kRoot}, true},
        {"folder in a profile", {kDocuments, kProfile, kUsers, kRoot}, true},
        {"folder on another drive", {kOtherBde, kOtherRoot}, true},
        {"same index on another volume", {kSameIndexElsewhere, kOtherRoot}, true},
        {"drive root", {kRoot}, false},
        {"other drive's root", {kOtherRoot}, false},
        {"Windows folder", {kWindows, kRoot}, false},
        {"system folder", {kSystem32, kWindows, kRoot}, false},
        {"the system folder's drivers", {kDrivers, kSystem32, kWindows, kRoot}, false},
        // Reached through an alias, the chain of names shows another folder
        // above, while its final path shows the Windows folder.
        {"drivers through an alias", {kDrivers, kSystem32, kRoot, kWindows}, false},
        {"fonts: inside Windows, holding nothing protected", {kFonts, kWindows, kRoot}, false},
        {"program-files folder", {kProgramFiles, kRoot}, false},
        {"common-files folder", {kCommonFiles, kProgramFiles, kRoot}, false},
        {"users folder", {kUsers, kRoot}, false},
        {"profile folder", {kProfile, kUsers, kRoot}, false},
        {"nothing known", {}, false},
    };
    const ProtectedPlaces places = Machine();
    for (const Case& c : cases)
        EXPECT_EQ(places.MayRemove(c.chain), c.mayRemove) << c.what;
}

TEST(PathGuard, UnresolvedFolderKeepsEverything) {
    ProtectedPlaces places = Machine();
    const std::vector<PlaceId> engine = {kEngine, kBorland, kCommonFiles, kProgramFiles, kRoot};
    EXPECT_TRUE(places.MayRemove(engine));
    places.MarkUnresolved();
    EXPECT_FALSE(places.MayRemove(engine));
    EXPECT_FALSE(places.MayRemove({kOtherBde, kOtherRoot}));
}

}  // namespace

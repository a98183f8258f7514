// The removal guard under Wine, called in-process: which directories Morrant
// may hand to the tree removal, by place rather than by spelling.
#include "uninstaller/ProtectedPlaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/support/WineTest.h"
#include "uninstaller/EngineFolders.h"

namespace {

using namespace wine_test;

// Gives an empty string both for an unset variable and for a value that does not fit: with too
// small a buffer the call returns the size it needs, which is at least MAX_PATH, so a cut-off path
// is not handed on.
std::string Environment(const char* name) {
    char value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

// True for files and folders alike; a query that fails for another reason, such as a path that
// cannot be reached, also counts as absent.
bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Volume serial number and file index of a directory, links followed.
std::pair<DWORD, ULONGLONG> Identity(const std::string& path) {
    // Backup semantics are what lets CreateFile open a directory at all.
    // FILE_FLAG_OPEN_REPARSE_POINT is left out on purpose here: with it the handle would be the
    // link's own, and a link would no longer compare equal to its target.
    ScopedHandle handle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    // {0, 0} stands for a folder that could not be opened or queried. Two such failures compare
    // equal, so a caller has to rule this value out before it trusts an equality.
    if (!handle || !GetFileInformationByHandle(handle.Get(), &information))
        return {0, 0};
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return {information.dwVolumeSerialNumber,
            (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// The strings are owned, not pointed to, because many paths are joined at run time from
// temporaries.
struct GuardCase {
    std::string what;
    std::string path;
    bool mayRemove;
};

// Uses EXPECT, so one wrong answer does not hide the cases after it; the trace names the case and
// its path in the failure message.
void Check(const std::vector<GuardCase>& cases) {
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.what + ": " + c.path);
        EXPECT_EQ(MayRemoveDirectoryTree(c.path), c.mayRemove);
    }
}

// The folders are created parent first, as CreateDirectoryA makes only the last level of a path.
// Its result is ignored because a folder may already be there. "missing" is never created: it
// shares its parent with the admitted BDE, so only its absence sets it apart.
TEST(RemovalGuard, AnEngineFolderMayGoInAnyPlainSpelling) {
    const std::string engine = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE";
    for (const std::string& folder :
         {ProgramFilesFolder() + "\\Gemeinsame Dateien", ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared",
          engine, std::string("C:\\Kelvane Guard"), std::string("C:\\Kelvane Guard\\BDE")})
        CreateDirectoryA(folder.c_str(), nullptr);
    Check({
        {"the installation's folder", engine + "\\", true},
        {"without a backslash", engine, true},
        {"with slashes", "c:/Kelvane Guard/BDE/", true},
        {"in the long-path form", "\\\\?\\C:\\Kelvane Guard\\BDE", true},
        {"a folder directly below the root", "C:\\Kelvane Guard", true},
        {"a folder that does not exist", "C:\\Kelvane Guard\\missing", false},
    });
}

TEST(RemovalGuard, FormsThatHideThePlaceAreRefusedOutright) {
    // The same harmless folder, written in forms that are refused whatever
    // they lead to.
    CreateDirectoryA("C:\\Kelvane Guard", nullptr);
    CreateDirectoryA("C:\\Kelvane Guard\\BDE", nullptr);
    // The control for the table below: the plain spelling is admitted first, so a refusal there
    // comes from the form of the path and not from the folder.
    ASSERT_TRUE(MayRemoveDirectoryTree("C:\\Kelvane Guard\\BDE"));
    Check({
        {"a dot segment", "C:\\Kelvane Guard\\BDE\\.", false},
        {"a dot-dot segment", "C:\\Kelvane Guard\\x\\..\\BDE", false},
        {"a trailing dot", "C:\\Kelvane Guard\\BDE.", false},
        {"a trailing blank", "C:\\Kelvane Guard\\BDE \\", false},
        {"stream syntax", "C:\\Kelvane Guard\\BDE::$INDEX_ALLOCATION", false},
        {"the global root", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Kelvane Guard\\BDE", false},
        {"a volume name", "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\Kelvane Guard\\BDE", false},
        {"an administrative share", "\\\\localhost\\C$\\Kelvane Guard\\BDE", false},
        {"a device path", "\\\\.\\C:\\Kelvane Guard\\BDE", false},
        {"drive-relative", "C:Kelvane Guard\\BDE", false},
        {"relative", "Kelvane Guard\\BDE", false},
        {"empty", "", false},
    });
}

// Two strengths of protection show here. Windows is refused together with what lies inside it,
// such as Fonts, while the program-files folder is refused itself although the first test may
// remove folders below it.
TEST(RemovalGuard, ProtectedFoldersAndWhatHoldsThem) {
    const std::string windows = WindowsFolder();
    const std::string system = SystemFolder();
    const std::string programFiles = ProgramFilesFolder();
    const std::string temp = MakeTempFolder("guarded");
    std::vector<GuardCase> cases = {
        {"drive root", "C:\\", false},
        {"another drive's root", "Z:\\", false},
        {"the Windows folder", windows, false},
        {"a folder inside Windows that holds no protected one", windows + "\\Fonts\\", false},
        {"a folder of the test's own inside Windows", temp, false},
        {"the system folder", system, false},
        {"the system folder's drivers", system + "\\drivers\\", false},
        {"the program-files folder", programFiles, false},
        {"the common-files folder", programFiles + "\\Common Files", false},
        {"ProgramData", Environment("ProgramData"), false},
        {"the users folder", "C:\\users", false},
        {"the public profile", Environment("PUBLIC"), false},
        {"the user's profile", Environment("USERPROFILE"), false},
    };
    // Present on 64-bit Windows only.
    for (const char* name : {"ProgramW6432", "CommonProgramW6432", "ProgramFiles(x86)", "CommonProgramFiles(x86)"}) {
        // An empty path is refused for its form alone, so a case built from an unset variable
        // would pass without testing a place.
        if (!Environment(name).empty())
            cases.push_back({name, Environment(name), false});
    }
    // The call returns 0 where there is no such folder, as on 32-bit Windows, and the case is then
    // left out.
    char wow64[MAX_PATH] = {};
    if (GetSystemWow64DirectoryA(wow64, MAX_PATH) > 0)
        cases.push_back({"SysWOW64", wow64, false});
    // "sysnative" exists for 32-bit programs on 64-bit Windows only.
    if (Exists(windows + "\\sysnative\\drivers"))
        cases.push_back({"the 64-bit drivers through sysnative", windows + "\\sysnative\\drivers\\", false});
    Check(cases);
}

TEST(RemovalGuard, LinksAndAliasesLeadToTheSamePlace) {
    const std::string windows = WindowsFolder();
    const std::string system = SystemFolder();
    // The folder has to exist, or its case below could be refused as missing instead of for its
    // place. GetLastError is read only when the creation failed, and a folder left by an earlier
    // run is good enough.
    ASSERT_TRUE(CreateDirectoryA((windows + "\\Fonts\\Kelvane").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    CreateDirectoryA("C:\\Kelvane Guard", nullptr);
    CreateDirectoryA("C:\\Kelvane Guard\\BDE", nullptr);
    // The target comes first, the link second. Without the links the cases below would ask about
    // paths that do not exist, so a failure ends the test here.
    ASSERT_TRUE(MakeSymbolicLink(system, "C:\\Alias System")) << "this Wine cannot make a link";
    ASSERT_TRUE(MakeSymbolicLink(windows + "\\Fonts", "C:\\Alias Fonts"));
    ASSERT_TRUE(MakeSymbolicLink("C:\\Kelvane Guard", "C:\\Alias Guard"));

    // Wine gives file indexes from the inodes: a folder reached through a
    // link is the same place, and another folder is not.
    ASSERT_NE(Identity(system).second, 0u);
    // The system folder's index was just shown not to be 0, so this equality cannot come from two
    // failed lookups. The next check shows that different folders do differ; if they all shared
    // one identity, the equality would mean nothing.
    EXPECT_EQ(Identity("C:\\Alias System"), Identity(system));
    EXPECT_NE(Identity("C:\\Alias Fonts"), Identity(system));

    // The last case is the counterpart to the refusals: a link on the way is no reason to refuse,
    // only the place it leads to.
    Check({
        {"the system folder through a link", "C:\\Alias System", false},
        {"its drivers through a link", "C:\\Alias System\\drivers\\", false},
        // The link's own name lies in no protected folder: the folder's final
        // path shows the Windows folder above it.
        {"a folder inside Windows through a link to Fonts", "C:\\Alias Fonts\\Kelvane", false},
        {"a harmless folder through a link", "C:\\Alias Guard\\BDE", true},
    });
}

// Within one run the places that must stay are gathered once, but the place
// asked about is looked up anew each time: a folder, or a folder above it,
// replaced by a link between two questions is judged by where it leads now.
TEST(RemovalGuard, ARunJudgesEachQuestionByThePlaceAsItIsNow) {
    const std::string windows = WindowsFolder();
    ASSERT_TRUE(CreateDirectoryA((windows + "\\Fonts\\Kelvane").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    for (const char* folder : {"C:\\Kelvane Run", "C:\\Kelvane Run\\Kelvane", "C:\\Kelvane Run\\BDE"})
        CreateDirectoryA(folder, nullptr);
    const RemovalRun run;
    EXPECT_EQ(GuardTreeRemoval("C:\\Kelvane Run\\BDE"), TreeGuard::May);
    EXPECT_EQ(GuardTreeRemoval("C:\\Kelvane Run\\Kelvane"), TreeGuard::May);

    ASSERT_TRUE(RemoveDirectoryA("C:\\Kelvane Run\\BDE"));
    ASSERT_TRUE(MakeSymbolicLink(SystemFolder(), "C:\\Kelvane Run\\BDE")) << "this Wine cannot make a link";
    EXPECT_EQ(GuardTreeRemoval("C:\\Kelvane Run\\BDE"), TreeGuard::Protected);

    ASSERT_TRUE(MoveFileA("C:\\Kelvane Run", "C:\\Kelvane Run Before"));
    ASSERT_TRUE(MakeSymbolicLink(windows + "\\Fonts", "C:\\Kelvane Run"));
    EXPECT_EQ(GuardTreeRemoval("C:\\Kelvane Run\\Kelvane"), TreeGuard::Protected);
}

// The identity a directory had while it was judged, asked again afterwards:
// in one run (the volume's serial number asked once), a directory that is
// another one by the second question is told apart, the same one is not.
TEST(RemovalGuard, ADirectoryIsToldApartFromTheOneThatTookItsPlace) {
    const std::string root = MakeTempFolder("identity");
    struct Change {
        std::string what;
        void (*between)(const std::string& folder);
        bool same;
    };
    const Change changes[] = {
        {"nothing", [](const std::string&) {}, true},
        {"renamed away, another renamed to its name",
         [](const std::string& folder) {
             ASSERT_TRUE(MoveFileA(folder.c_str(), (folder + " away").c_str()));
             ASSERT_TRUE(MoveFileA((folder + " other").c_str(), folder.c_str()));
         },
         false},
        {"renamed away, a link to another in its place",
         [](const std::string& folder) {
             ASSERT_TRUE(MoveFileA(folder.c_str(), (folder + " away").c_str()));
             ASSERT_TRUE(MakeSymbolicLink(folder + " other", folder)) << "this Wine cannot make a link";
         },
         false},
    };
    const RemovalRun run;
    int number = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::string folder = root + "\\engine" + std::to_string(++number);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((folder + " other").c_str(), nullptr));
        const auto before = IdentityOf(folder);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(std::make_pair(DWORD{before->volume}, ULONGLONG{before->index}), Identity(folder));
        c.between(folder);
        const auto after = IdentityOf(folder);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(std::make_pair(DWORD{after->volume}, ULONGLONG{after->index}), Identity(folder));
        EXPECT_EQ(*before == *after, c.same);
    }
    // Nothing to judge: absent, or written in a form the system reinterprets.
    EXPECT_FALSE(IdentityOf(root + "\\absent").has_value());
    EXPECT_FALSE(IdentityOf(root + "\\engine1\\.").has_value());
}

}  // namespace

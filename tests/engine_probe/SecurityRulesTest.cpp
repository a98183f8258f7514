// Which places a run with administrator rights loads code from, judged from
// descriptors made up as Windows gives them: the owner, and the access list
// read in order, with access-denied and inherit-only entries.
#include "core/security/SecurityRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace security_rules;

// Rights as Windows writes them in access lists.
constexpr std::uint32_t kFullControl = 0x1F01FF;
// Full control less three rights: 0x1F01FF - 0x1301BF = 0xC0040, which is delete-child (0x40),
// changing the permissions (0x40000) and taking ownership (0x80000). So an entry with this mask is
// expected to yield kWriteData | kAppendData and nothing more.
constexpr std::uint32_t kModify = 0x1301BF;
// Has neither the write bit 0x2 nor the append bit 0x4, so a list that gives others just this
// leaves a place trusted.
constexpr std::uint32_t kReadAndExecute = 0x1200A9;
// A generic right is one high bit that stands for a set of file rights, so it shares no bit with
// the specific masks above.
constexpr std::uint32_t kGenericRead = 0x80000000;
// This and kDelete are rights on the object itself that leave its contents as they are; the table
// below expects them not to count against a file.
constexpr std::uint32_t kWriteAttributes = 0x100;
constexpr std::uint32_t kDelete = 0x10000;
// An account outside the trusted owners. It counts as foreign unless a test hands it to the rules
// as trusted.
constexpr char kSomeUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kAllApplicationPackages[] = "S-1-15-2-1";

// Leaves the inheritance flags toFiles and toFolders at their defaults, so the entry acts on the
// object itself and is not handed down. Tests about inheritance set those flags on the result.
Ace Allow(const char* sid, std::uint32_t mask) {
    return {true, sid, mask, false};
}
Ace Deny(const char* sid, std::uint32_t mask) {
    return {false, sid, mask, false};
}
// Takes the entry by value and returns the changed copy, so it can wrap Allow, Deny or another
// helper in one expression. It sets just the flag that keeps the entry from acting on the folder
// itself, not what the entry is handed down to.
Ace InheritOnly(Ace ace) {
    ace.inheritOnly = true;
    return ace;
}

// The access list of a folder that Windows sets up for programs.
std::vector<Ace> ProgramFilesList() {
    // On the folder itself, only TrustedInstaller, SYSTEM and the Administrators get rights to
    // change anything; the broad CREATOR OWNER entry is inherit-only. The list is therefore
    // harmless by itself, and rows that share it differ in their verdict by the owner alone.
    return {Allow(kTrustedInstaller, kFullControl),           Allow(kLocalSystem, kModify),
            InheritOnly(Allow(kLocalSystem, kGenericAll)),    Allow(kAdministrators, kModify),
            InheritOnly(Allow(kAdministrators, kGenericAll)), Allow(kUsers, kReadAndExecute),
            InheritOnly(Allow(kUsers, kGenericRead)),         InheritOnly(Allow(kCreatorOwner, kGenericAll)),
            Allow(kAllApplicationPackages, kReadAndExecute)};
}

// Each row gives one descriptor and the whole verdict expected for it. The order of entries
// matters: a right is settled by the first entry that covers it. With kWriteData denied to Users
// and then kWriteData | kAppendData allowed, kAppendData is left, while the same denial placed
// after the grant takes nothing away. A denial for Everyone also covers Users; one for INTERACTIVE
// does not.
TEST(SecurityRules, OwnerAndAccessListDecideWhereAnElevatedRunLoadsFrom) {
    struct Case {
        const char* what;
        Descriptor descriptor;
        Kind kind;
        Finding finding;
        // Rows that expect Trusted, NoOwner or OpenToAll leave this empty, which requires the
        // verdict to name nobody.
        std::string sid = "";
        // The effective rights that matter for this kind of object, not the entry's mask. Generic
        // all on a file gives write, append, change permissions and take ownership, but no
        // delete-child, which has a meaning only for folders. A foreign owner is reported with 0.
        std::uint32_t rights = 0;
    };
    const Case cases[] = {
        {"a folder of the system's programs",
         {kTrustedInstaller, true, ProgramFilesList()},
         Kind::Folder,
         Finding::Trusted},
        {"a folder an elevated installer made there",
         {kAdministrators, true, ProgramFilesList()},
         Kind::Folder,
         Finding::Trusted},
        {"owned by SYSTEM, the owner's SID in lower case", {"s-1-5-18", true, {}}, Kind::Folder, Finding::Trusted},
        {"owned by a user, who may change its access list any time",
         {kSomeUser, true, ProgramFilesList()},
         Kind::Folder,
         Finding::ForeignOwner,
         kSomeUser},
        {"owned by Users", {kUsers, true, {}}, Kind::File, Finding::ForeignOwner, kUsers},
        {"no owner", {"", true, {}}, Kind::Folder, Finding::NoOwner},
        {"a null access list lets everybody do everything",
         {kAdministrators, false, {}},
         Kind::Folder,
         Finding::OpenToAll},
        {"an empty access list lets nobody do anything", {kAdministrators, true, {}}, Kind::Folder, Finding::Trusted},
        // A folder made in a drive's root inherits these.
        {"Users may add folders",
         {kAdministrators, true, {Allow(kUsers, kReadAndExecute | kAppendData)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kAppendData},
        {"Authenticated Users may modify",
         {kAdministrators, true, {Allow(kAdministrators, kFullControl), Allow(kAuthenticatedUsers, kModify)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kAuthenticatedUsers,
         kWriteData | kAppendData},
        {"Everyone may delete what the folder holds",
         {kAdministrators, true, {Allow(kEveryone, kDeleteChild)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kEveryone,
         kDeleteChild},
        {"INTERACTIVE may change the permissions",
         {kAdministrators, true, {Allow(kInteractive, kWriteDac)}},
         Kind::File,
         Finding::OthersMayWrite,
         kInteractive,
         kWriteDac},
        {"a user may take ownership",
         {kAdministrators, true, {Allow(kSomeUser, kWriteOwner)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kSomeUser,
         kWriteOwner},
        {"one user may write the file",
         {kAdministrators, true, {Allow(kSomeUser, kWriteData)}},
         Kind::File,
         Finding::OthersMayWrite,
         kSomeUser,
         kWriteData},
        {"Users may append to the file",
         {kAdministrators, true, {Allow(kUsers, kAppendData)}},
         Kind::File,
         Finding::OthersMayWrite,
         kUsers,
         kAppendData},
        {"generic write for Users",
         {kAdministrators, true, {Allow(kUsers, kGenericWrite)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kWriteData | kAppendData},
        {"generic all for Everyone",
         {kAdministrators, true, {Allow(kEveryone, kGenericAll)}},
         Kind::File,
         Finding::OthersMayWrite,
         kEveryone,
         kWriteData | kAppendData | kWriteDac | kWriteOwner},
        {"rights that change nothing in it",
         {kAdministrators, true, {Allow(kUsers, kGenericRead | kWriteAttributes | kDelete)}},
         Kind::File,
         Finding::Trusted},
        {"delete-child means nothing for a file",
         {kAdministrators, true, {Allow(kUsers, kDeleteChild)}},
         Kind::File,
         Finding::Trusted},
        {"handed down only, no right on the folder itself",
         {kAdministrators, true, {InheritOnly(Allow(kUsers, kFullControl))}},
         Kind::Folder,
         Finding::Trusted},
        {"CREATOR OWNER and OWNER RIGHTS give only the trusted owner rights",
         {kAdministrators, true, {Allow(kCreatorOwner, kFullControl), Allow(kOwnerRights, kFullControl)}},
         Kind::Folder,
         Finding::Trusted},
        {"Everyone denied writing first",
         {kAdministrators, true, {Deny(kEveryone, kWriteData | kAppendData), Allow(kUsers, kModify)}},
         Kind::File,
         Finding::Trusted},
        {"the same group denied first",
         {kAdministrators, true, {Deny(kUsers, kFullControl), Allow(kUsers, kFullControl)}},
         Kind::Folder,
         Finding::Trusted},
        {"a denial after the grant comes too late",
         {kAdministrators, true, {Allow(kUsers, kWriteData), Deny(kUsers, kWriteData)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kWriteData},
        {"a denial for another group does not cover Users",
         {kAdministrators, true, {Deny(kInteractive, kFullControl), Allow(kUsers, kWriteData)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kWriteData},
        {"denied in part: the rest stays",
         {kAdministrators, true, {Deny(kUsers, kWriteData), Allow(kUsers, kWriteData | kAppendData)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kAppendData},
        {"a denial handed down only takes nothing away here",
         {kAdministrators, true, {InheritOnly(Deny(kEveryone, kFullControl)), Allow(kUsers, kWriteData)}},
         Kind::Folder,
         Finding::OthersMayWrite,
         kUsers,
         kWriteData},
        {"grants add up over entries",
         {kAdministrators, true, {Allow(kUsers, kReadAndExecute), Deny(kUsers, kWriteData), Allow(kUsers, kModify)}},
         Kind::File,
         Finding::OthersMayWrite,
         kUsers,
         kAppendData},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the checks below do not stop the loop, so the
        // remaining rows still run.
        SCOPED_TRACE(c.what);
        const Verdict verdict = JudgeLoadPlace(c.descriptor, c.kind);
        EXPECT_EQ(verdict.finding, c.finding);
        EXPECT_EQ(verdict.sid, c.sid);
        // Compared exactly, so a right reported in excess fails the row just as a missing one
        // does.
        EXPECT_EQ(verdict.rights, c.rights);
    }
}

// Whoever owns the system folder has the machine anyway: trusted beside the
// three, where a system gives it another owner (Wine gives every file its one user).
TEST(SecurityRules, TheSystemFoldersOwnerIsTrustedToo) {
    // The user is both the owner and the holder of a full-control entry, so trusting that SID has
    // to cover both roles before the place can pass.
    const Descriptor place = {
        kSomeUser,
        true,
        {Allow(kLocalSystem, kFullControl), Allow(kSomeUser, kFullControl), Allow(kEveryone, kReadAndExecute)}};
    EXPECT_EQ(JudgeLoadPlace(place, Kind::Folder).finding, Finding::ForeignOwner);
    // The third argument adds SIDs to the trusted ones for this one call. Without it, the same
    // place was judged ForeignOwner just above.
    EXPECT_TRUE(JudgeLoadPlace(place, Kind::Folder, {kSomeUser}).Trusted());
    Descriptor open = place;
    // Relies on Everyone's entry being the last one in `place`; keep it there when adding entries.
    open.accessList.back().mask = kFullControl;
    // The added trust reaches only the SID that was passed: the user's own entry is passed over,
    // and the verdict names Everyone.
    const Verdict verdict = JudgeLoadPlace(open, Kind::Folder, {kSomeUser});
    EXPECT_EQ(verdict.finding, Finding::OthersMayWrite);
    EXPECT_EQ(verdict.sid, kEveryone);
}

// Windows' inheritance, which Wine does not keep (it stores only a file's
// mode bits): an object made in a folder takes what the folder hands down
// unless its own list is protected, and a renamed file keeps its list until
// it is reset to inherit from its new folder. So a staging folder made with
// the protected list holds files nobody else may change, in any engine
// folder; a placed file reset to inherit may be changed by whom the engine
// folder lets, and then an elevated run does not load it.
TEST(SecurityRules, WhatAFolderHandsDownAndWhatAProtectedListKeepsOut) {
    // Marks an entry as handed down to files and subfolders alike. Without inherit-only it still
    // acts on the folder that carries it.
    const auto handed = [](Ace ace) {
        ace.toFiles = ace.toFolders = true;
        return ace;
    };
    // Legacy installers often let every user change the engine folder.
    const Descriptor legacy = {kAdministrators,
                               true,
                               {handed(Allow(kAdministrators, kFullControl)), handed(Allow(kLocalSystem, kFullControl)),
                                handed(Allow(kUsers, kModify))}};
    const Descriptor ordinary = {
        kAdministrators,
        true,
        {handed(Allow(kAdministrators, kFullControl)), handed(Allow(kLocalSystem, kFullControl)),
         handed(Allow(kUsers, kReadAndExecute)), InheritOnly(handed(Allow(kCreatorOwner, kGenericAll)))}};
    Descriptor staging = ProtectedFolder();
    // Every descriptor in this test is owned by the Administrators, so the verdicts depend on the
    // access lists alone.
    staging.owner = kAdministrators;
    // An unprotected list without entries of its own: whatever an object made with it ends up with
    // comes from the folder it is made in.
    const Descriptor madeByAdministrators = {kAdministrators, true, {}};
    struct Case {
        const char* what;
        const Descriptor& engineFolder;
        const Descriptor& stagingMadeWith;
        const char* stagedOpenTo;  // who may change the staging folder and its files; null: nobody else
        const char* placedOpenTo;  // who may change a placed file once reset to inherit
    };
    const Case cases[] = {
        {"a legacy engine folder, the staging protected", legacy, staging, nullptr, kUsers},
        {"a legacy engine folder, the staging made as any folder", legacy, madeByAdministrators, kUsers, kUsers},
        {"an ordinary engine folder, the staging protected", ordinary, staging, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first row the protected list keeps out the legacy folder's kModify for Users. In
        // the second nothing stops it, so Users can change the staging folder too.
        const Descriptor folder = MadeInside(c.engineFolder, c.stagingMadeWith, Kind::Folder);
        // Made in `folder`, not in the engine folder, so this checks inheritance over two levels.
        const Descriptor staged = MadeInside(folder, madeByAdministrators, Kind::File);
        // Resetting a placed file to inherit is modelled as making it anew in the engine folder;
        // how it was staged no longer plays a part.
        const Descriptor placed = MadeInside(c.engineFolder, madeByAdministrators, Kind::File);
        const std::pair<Verdict, const char*> judged[] = {{JudgeLoadPlace(folder, Kind::Folder), c.stagedOpenTo},
                                                          {JudgeLoadPlace(staged, Kind::File), c.stagedOpenTo},
                                                          {JudgeLoadPlace(placed, Kind::File), c.placedOpenTo}};
        for (const auto& [verdict, openTo] : judged) {
            EXPECT_EQ(verdict.finding, openTo != nullptr ? Finding::OthersMayWrite : Finding::Trusted);
            // A null expectation means a trusted verdict, and that carries an empty SID.
            EXPECT_EQ(verdict.sid, openTo != nullptr ? openTo : "");
        }
    }
    // A folder hands on to its files what it takes for them alone.
    const Descriptor filesOnly = {kAdministrators, true, {[] {
                                      Ace ace = Allow(kUsers, kModify);
                                      // toFolders stays unset: a subfolder must not be opened by
                                      // this entry, yet has to pass it on to the files made in it.
                                      ace.toFiles = true;
                                      return ace;
                                  }()}};
    // The two checks belong together: `below` itself is trusted although its parent lets Users
    // modify files, while a file made in `below` is open to Users.
    const Descriptor below = MadeInside(filesOnly, madeByAdministrators, Kind::Folder);
    EXPECT_TRUE(JudgeLoadPlace(below, Kind::Folder).Trusted());
    EXPECT_EQ(JudgeLoadPlace(MadeInside(below, madeByAdministrators, Kind::File), Kind::File).sid, kUsers);
}

// The wording depends on the kind: kWriteData reads "add files" for a folder and "write" for a
// file. The engine probe's tests search the log for parts of these sentences, so a change here
// affects them as well.
TEST(SecurityRules, TheLogSaysWhoMayDoWhat) {
    EXPECT_EQ(Describe({Finding::OthersMayWrite, kUsers, kWriteData | kAppendData | kDeleteChild}, Kind::Folder),
              "S-1-5-32-545 (Users) may add files, add folders, delete what it holds (the folder)");
    // A SID without a well-known name is written bare, with no name in brackets.
    EXPECT_EQ(Describe({Finding::OthersMayWrite, kSomeUser, kWriteData | kWriteDac}, Kind::File),
              std::string(kSomeUser) + " may write, change its permissions (the file)");
    EXPECT_EQ(
        Describe({Finding::ForeignOwner, kSomeUser, 0}, Kind::Folder),
        std::string("the folder belongs to ") + kSomeUser + ", not to the Administrators, SYSTEM or TrustedInstaller");
    EXPECT_EQ(Named(kAuthenticatedUsers), "S-1-5-11 (Authenticated Users)");
}

TEST(SecurityRules, OwnersAWriteMayGoThrough) {
    for (const char* owner : {kAdministrators, kLocalSystem, kTrustedInstaller, kSomeUser})
        EXPECT_TRUE(OwnerIsOurs(owner, kSomeUser)) << owner;
    // Differs from the user's SID only in its last number, 1002 against 1001, so the whole SID has
    // to match.
    EXPECT_FALSE(OwnerIsOurs("S-1-5-21-1004336348-1177238915-682003330-1002", kSomeUser));
    EXPECT_FALSE(OwnerIsOurs(kUsers, kSomeUser));
    // An empty user SID adds no owner to the accepted ones. Two empty strings are equal, yet the
    // next line must be false too, so comparing owner and user alone would not do.
    EXPECT_FALSE(OwnerIsOurs(kSomeUser, ""));
    EXPECT_FALSE(OwnerIsOurs("", ""));
}

// The accepted form is a letter, a colon and then a slash of either kind; a drive's root counts as
// a folder.
TEST(SecurityRules, OnlyDriveLetterFormsNameALocalFolder) {
    for (const char* path : {"C:\\BDE", "c:/BDE", "C:\\"})
        EXPECT_TRUE(NamesADriveFolder(path)) << path;
    // "C:" and "C:BDE" depend on the drive's current directory and "\BDE" on the current drive, so
    // they name no fixed folder. Mixed slashes must not hide a share, and a device prefix is
    // refused even with a drive letter behind it.
    for (const char* path :
         {"", "C:", "C:BDE", "\\\\server\\share\\BDE", "//server/share/BDE", "\\/server/share", "\\\\?\\C:\\BDE",
          "\\\\.\\C:\\BDE", "\\\\?\\UNC\\server\\share", "\\??\\C:\\BDE", "\\BDE", "1:\\BDE"})
        EXPECT_FALSE(NamesADriveFolder(path)) << path;
}

}  // namespace

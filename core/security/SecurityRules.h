// Who may change a place, decided from its security descriptor: the owner and
// the access list, in a small model of SID strings and access masks, so that
// the rules need no Windows and are tested with descriptors made up for it.
//
// A run with administrator rights must load code only from where nobody
// without those rights can put it: a library that a user may replace, or a
// folder a user may add a library to, would run the user's code with the
// administrators' rights.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace security_rules {

// Well-known SIDs, in their string form.
inline constexpr char kAdministrators[] = "S-1-5-32-544";
inline constexpr char kLocalSystem[] = "S-1-5-18";
inline constexpr char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr char kUsers[] = "S-1-5-32-545";
inline constexpr char kAuthenticatedUsers[] = "S-1-5-11";
inline constexpr char kEveryone[] = "S-1-1-0";
inline constexpr char kInteractive[] = "S-1-5-4";
inline constexpr char kCreatorOwner[] = "S-1-3-0";
inline constexpr char kOwnerRights[] = "S-1-3-4";

// Access rights as Windows numbers them, those the rules look at.
inline constexpr std::uint32_t kWriteData = 0x2;     // a folder: add a file
inline constexpr std::uint32_t kAppendData = 0x4;    // a folder: add a folder
inline constexpr std::uint32_t kDeleteChild = 0x40;  // a folder: delete what it holds
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;

// One entry of an access list.
struct Ace {
    bool allows = true;  // an access-allowed entry; otherwise an access-denied one
    std::string sid;
    std::uint32_t mask = 0;
    // Only handed down to what is made inside; no right on the object itself.
    bool inheritOnly = false;
    // Handed down to the files made inside (object inherit), to the folders
    // made inside (container inherit).
    bool toFiles = false;
    bool toFolders = false;
};

struct Descriptor {
    std::string owner;  // empty: the descriptor names none
    // False for a null access list, which lets everybody do everything (an
    // empty list lets nobody do anything).
    bool hasAccessList = true;
    std::vector<Ace> accessList;
    // Takes nothing of what the folder above hands down.
    bool isProtected = false;
};

enum class Kind { Folder, File };

enum class Finding {
    Trusted,
    NoOwner,
    ForeignOwner,    // `sid` owns it, and an owner may always change its access list
    OpenToAll,       // a null access list
    OthersMayWrite,  // `sid` may do `rights` to it
};

struct Verdict {
    Finding finding = Finding::Trusted;
    std::string sid;
    std::uint32_t rights = 0;
    bool Trusted() const { return finding == Finding::Trusted; }
};

// Whether a run with administrator rights may load code from a place with
// this descriptor. It must belong to the Administrators, SYSTEM,
// TrustedInstaller or one of `alsoTrusted` (the system folder's own owner, who
// has the machine anyway), and no entry that applies to the object itself may
// leave anyone else a right that changes it: for a folder adding files or
// folders, deleting what it holds, changing its access list or owner; for a
// file writing or appending to it, changing its access list or owner. An
// access-denied entry takes away only what no earlier entry granted, as
// Windows reads the list in order, and only from those it surely covers: the
// SID it names, or everybody. Everyone without those rights counts, not only
// the usual user groups: a right given to one user is as good as to all.
Verdict JudgeLoadPlace(const Descriptor& descriptor, Kind kind, const std::vector<std::string>& alsoTrusted = {});

// The access list an installation gives the folders it stages new files
// in and keeps earlier ones in: the Administrators and SYSTEM with full
// control, handed down to every file and folder made inside, and protected,
// so that nothing comes from the folders above, whoever those let change
// what they hold. No owner: the folder's maker owns it.
Descriptor ProtectedFolder();

// The access list of `descriptor` in the system's text form (SDDL), as the
// system reads it to make a folder: "D:P(A;OICI;FA;;;S-1-5-32-544)...".
std::string AccessListText(const Descriptor& descriptor);

// What Windows gives an object of `kind` made in a folder whose descriptor
// is `folder`, with `own` as the list it is made with (a file renamed into
// the folder and reset to inherit counts as made there with an empty,
// unprotected list; a rename alone keeps the list it had): the owner and
// entries of `own`, then, unless `own` is protected, each entry the folder
// hands down to an object of that kind; one for CREATOR OWNER is the
// object's owner's. A folder also keeps, as inherit-only, what is handed
// down to files alone, for the files made in it.
Descriptor MadeInside(const Descriptor& folder, const Descriptor& own, Kind kind);

// The verdict in words for the log; empty when trusted.
std::string Describe(const Verdict& verdict, Kind kind);

// A SID with its well-known name where it has one: "S-1-5-32-545 (Users)".
std::string Named(const std::string& sid);

// Whether a place a run with administrator rights writes through (a log's
// folder, a file it appends to) has an owner of its own side: the
// Administrators, SYSTEM, TrustedInstaller, or the run's own account. Any
// other owner can change the place, and what it leads to, at any time.
bool OwnerIsOurs(const std::string& owner, const std::string& ownAccount);

// Whether `path` names a folder by its drive letter ("C:\x", "C:/x"): not a
// share, and none of the forms that start with two separators (UNC, "\\?\",
// "\\.\"), which can name a share or a device as well.
bool NamesADriveFolder(std::string_view path);

}  // namespace security_rules

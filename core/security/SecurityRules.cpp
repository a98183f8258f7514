#include "core/security/SecurityRules.h"

#include <algorithm>

namespace security_rules {

namespace {

// What the generic rights of an entry mean for files and folders.
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;
constexpr std::uint32_t kFileGenericWrite = 0x120116;

constexpr std::uint32_t kCountedForFolder = kWriteData | kAppendData | kDeleteChild | kWriteDac | kWriteOwner;
constexpr std::uint32_t kCountedForFile = kWriteData | kAppendData | kWriteDac | kWriteOwner;

struct WellKnown {
    const char* sid;
    const char* name;
};
constexpr WellKnown kNames[] = {
    {kAdministrators, "Administrators"},
    {kLocalSystem, "SYSTEM"},
    {kTrustedInstaller, "TrustedInstaller"},
    {kUsers, "Users"},
    {kAuthenticatedUsers, "Authenticated Users"},
    {kEveryone, "Everyone"},
    {kInteractive, "INTERACTIVE"},
    {kCreatorOwner, "CREATOR OWNER"},
    {kOwnerRights, "OWNER RIGHTS"},
};

struct RightName {
    std::uint32_t right;
    const char* folder;
    const char* file;
};
constexpr RightName kRightNames[] = {
    {kWriteData, "add files", "write"},
    {kAppendData, "add folders", "append"},
    {kDeleteChild, "delete what it holds", ""},
    {kWriteDac, "change its permissions", "change its permissions"},
    {kWriteOwner, "take ownership", "take ownership"},
};

// SIDs in string form compare without regard to case ("S-1-5-18", "s-1-5-18").
bool SameSid(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return upper(x) == upper(y);
           });
}

bool IsTrusted(const std::string& sid, const std::vector<std::string>& alsoTrusted) {
    for (const char* trusted : {kAdministrators, kLocalSystem, kTrustedInstaller}) {
        if (SameSid(sid, trusted))
            return true;
    }
    return std::any_of(alsoTrusted.begin(), alsoTrusted.end(), [&](const std::string& s) { return SameSid(sid, s); });
}

// An entry for CREATOR OWNER on the object itself matches nobody's token;
// one for OWNER RIGHTS gives the owner, already trusted, its rights.
bool MatchesOnlyTheOwner(const std::string& sid) {
    return SameSid(sid, kCreatorOwner) || SameSid(sid, kOwnerRights);
}

std::uint32_t Mapped(std::uint32_t mask) {
    if (mask & kGenericAll)
        mask |= kFileAllAccess;
    if (mask & kGenericWrite)
        mask |= kFileGenericWrite;
    return mask;
}

// What `sid` may do to the object, of the rights in `counted`.
std::uint32_t RightsOf(const std::string& sid, const std::vector<Ace>& list, std::uint32_t counted) {
    std::uint32_t granted = 0, denied = 0;
    for (const Ace& ace : list) {
        if (ace.inheritOnly)
            continue;
        const std::uint32_t mask = Mapped(ace.mask);
        if (ace.allows && SameSid(ace.sid, sid))
            granted |= mask & ~denied;
        else if (!ace.allows && (SameSid(ace.sid, sid) || SameSid(ace.sid, kEveryone)))
            denied |= mask & ~granted;
    }
    return granted & counted;
}

}  // namespace

Verdict JudgeLoadPlace(const Descriptor& descriptor, Kind kind, const std::vector<std::string>& alsoTrusted) {
    if (descriptor.owner.empty())
        return {Finding::NoOwner, "", 0};
    if (!IsTrusted(descriptor.owner, alsoTrusted))
        return {Finding::ForeignOwner, descriptor.owner, 0};
    if (!descriptor.hasAccessList)
        return {Finding::OpenToAll, "", 0};
    const std::uint32_t counted = kind == Kind::Folder ? kCountedForFolder : kCountedForFile;
    for (const Ace& ace : descriptor.accessList) {
        if (!ace.allows || ace.inheritOnly || IsTrusted(ace.sid, alsoTrusted) || MatchesOnlyTheOwner(ace.sid))
            continue;
        if (const std::uint32_t rights = RightsOf(ace.sid, descriptor.accessList, counted))
            return {Finding::OthersMayWrite, ace.sid, rights};
    }
    return {};
}

Descriptor ProtectedFolder() {
    Descriptor descriptor;
    descriptor.isProtected = true;
    for (const char* sid : {kAdministrators, kLocalSystem})
        descriptor.accessList.push_back({true, sid, kFileAllAccess, false, true, true});
    return descriptor;
}

std::string AccessListText(const Descriptor& descriptor) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "D:";
    if (descriptor.isProtected)
        text += 'P';
    for (const Ace& ace : descriptor.accessList) {
        std::string mask = "0x";
        bool leading = true;
        for (int shift = 28; shift >= 0; shift -= 4) {
            const char digit = kDigits[(ace.mask >> shift) & 0xF];
            if (leading && digit == '0' && shift != 0)
                continue;
            leading = false;
            mask += digit;
        }
        text += std::string("(") + (ace.allows ? "A" : "D") + ";" + (ace.toFiles ? "OI" : "") +
                (ace.toFolders ? "CI" : "") + (ace.inheritOnly ? "IO" : "") + ";" + mask + ";;;" + ace.sid + ")";
    }
    return text;
}

Descriptor MadeInside(const Descriptor& folder, const Descriptor& own, Kind kind) {
    Descriptor made = own;
    if (own.isProtected || !folder.hasAccessList)
        return made;
    for (const Ace& ace : folder.accessList) {
        const bool handed = kind == Kind::File ? ace.toFiles : ace.toFolders;
        if (!handed && !(kind == Kind::Folder && ace.toFiles))
            continue;
        Ace inherited = ace;
        if (kind == Kind::File) {
            inherited.inheritOnly = inherited.toFiles = inherited.toFolders = false;
        } else {
            inherited.inheritOnly = !handed;
        }
        if (!inherited.inheritOnly && SameSid(inherited.sid, kCreatorOwner)) {
            // The owner's own entry on the object; a folder hands the
            // CREATOR OWNER entry on as it is.
            Ace owners = inherited;
            owners.sid = made.owner;
            owners.toFiles = owners.toFolders = false;
            made.accessList.push_back(owners);
            if (kind == Kind::File)
                continue;
            inherited.inheritOnly = true;
        }
        made.accessList.push_back(inherited);
    }
    return made;
}

std::string Named(const std::string& sid) {
    for (const WellKnown& known : kNames) {
        if (SameSid(sid, known.sid))
            return sid + " (" + known.name + ")";
    }
    return sid;
}

std::string Describe(const Verdict& verdict, Kind kind) {
    const char* const what = kind == Kind::Folder ? "the folder" : "the file";
    switch (verdict.finding) {
        case Finding::Trusted:
            return "";
        case Finding::NoOwner:
            return std::string(what) + " names no owner";
        case Finding::ForeignOwner:
            return std::string(what) + " belongs to " + Named(verdict.sid) +
                   ", not to the Administrators, SYSTEM or TrustedInstaller";
        case Finding::OpenToAll:
            return std::string(what) + " has no access list, which lets everybody change it";
        case Finding::OthersMayWrite: {
            std::string rights;
            for (const RightName& name : kRightNames) {
                const char* const word = kind == Kind::Folder ? name.folder : name.file;
                if ((verdict.rights & name.right) != 0 && *word != '\0')
                    rights += (rights.empty() ? "" : ", ") + std::string(word);
            }
            return Named(verdict.sid) + " may " + rights + " (" + what + ")";
        }
    }
    return "";
}

bool OwnerIsOurs(const std::string& owner, const std::string& ownAccount) {
    return !owner.empty() && (IsTrusted(owner, {}) || (!ownAccount.empty() && SameSid(owner, ownAccount)));
}

bool NamesADriveFolder(std::string_view path) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace security_rules

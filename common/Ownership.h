// Who owns a kernel object or a file, and who may change it: what a run of
// ours makes belongs to the Administrators or SYSTEM; an object of any other
// account is someone else's. The rules themselves are the core's
// (SecurityRules.h); this reads what they judge from the system.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/Scoped.h"
#include "core/security/SecurityRules.h"

// Whether `object`, of kind `type`, belongs to the Administrators or SYSTEM,
// or to `alsoOurs` when one is given. False when the owner cannot be read.
inline bool OwnedByAdministrators(HANDLE object, SE_OBJECT_TYPE type, PSID alsoOurs = nullptr) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return false;
    const ScopedLocalMemory<PSECURITY_DESCRIPTOR> owned(descriptor);
    if (owner == nullptr || !IsValidSid(owner))
        return false;
    return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid) ||
           (alsoOurs != nullptr && EqualSid(owner, alsoOurs));
}

// A SID in its string form ("S-1-5-32-544"); empty when it is none.
inline std::string SidText(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid))
        return {};
    ScopedLocalMemory<char*> text;
    if (!ConvertSidToStringSidA(sid, text.Receive()))
        return {};
    return text.Get();
}

// Who this process is: whether it runs with administrator rights (an
// elevated token, or one holding the Administrators group), and its account.
struct RunAccount {
    bool elevated = false;
    std::vector<BYTE> user;  // the account's SID
    std::string userSid;     // the same in string form
};

inline const RunAccount& ThisRun() {
    static const RunAccount account = [] {
        RunAccount result;
        ScopedHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
            return result;
        TOKEN_ELEVATION elevation = {};
        DWORD size = 0;
        if (GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
            result.elevated = elevation.TokenIsElevated != 0;
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD sidSize = sizeof administrators;
        BOOL member = FALSE;
        if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
            CheckTokenMembership(nullptr, administrators, &member) && member)
            result.elevated = true;
        size = 0;
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size > 0 && GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
            const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
            const BYTE* bytes = static_cast<const BYTE*>(sid);
            result.user.assign(bytes, bytes + GetLengthSid(sid));
            result.userSid = SidText(sid);
        }
        return result;
    }();
    return account;
}

// The owner and access list of `descriptor` as the core's rules read them.
// An access-allowed entry of any kind (conditional ones too) counts as
// granting, with an unreadable SID as nobody trusted; of the access-denied
// entries only the plain ones count, since a conditional one may not apply.
inline security_rules::Descriptor DescriptorOf(PSECURITY_DESCRIPTOR descriptor) {
    security_rules::Descriptor result;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        result.owner = SidText(owner);
    BOOL present = FALSE;
    PACL list = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || list == nullptr) {
        result.hasAccessList = false;
        return result;
    }
    ACL_SIZE_INFORMATION size = {};
    if (!GetAclInformation(list, &size, sizeof size, AclSizeInformation)) {
        result.hasAccessList = false;
        return result;
    }
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry)) {
            // An entry that cannot be read might grant anything.
            result.accessList.push_back({true, "?", security_rules::kGenericAll, false});
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        const bool inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        const bool toFiles = (header->AceFlags & OBJECT_INHERIT_ACE) != 0;
        const bool toFolders = (header->AceFlags & CONTAINER_INHERIT_ACE) != 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_ACE_TYPE: {
                // These three share one layout: header, mask, SID.
                const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
                const std::string sid = SidText(const_cast<DWORD*>(&ace->SidStart));
                result.accessList.push_back({header->AceType != ACCESS_DENIED_ACE_TYPE, sid.empty() ? "?" : sid,
                                             ace->Mask, inheritOnly, toFiles, toFolders});
                break;
            }
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
                const auto* ace = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(entry);
                const BYTE* at = reinterpret_cast<const BYTE*>(&ace->ObjectType);
                if (ace->Flags & ACE_OBJECT_TYPE_PRESENT)
                    at += sizeof(GUID);
                if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
                    at += sizeof(GUID);
                const std::string sid = SidText(const_cast<BYTE*>(at));
                result.accessList.push_back(
                    {true, sid.empty() ? "?" : sid, ace->Mask, inheritOnly, toFiles, toFolders});
                break;
            }
            default:
                break;
        }
    }
    return result;
}

// The owner and access list of an open file, folder or object; false, with
// the system's code in `error`, when they cannot be read.
inline bool ReadSecurity(HANDLE object, SE_OBJECT_TYPE type, security_rules::Descriptor& read, DWORD& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    error = GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return false;
    const ScopedLocalMemory<PSECURITY_DESCRIPTOR> owned(descriptor);
    read = DescriptorOf(descriptor);
    return true;
}

// The owner of an open file, folder or object in string form; empty when it
// cannot be read.
inline std::string OwnerOf(HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return {};
    const ScopedLocalMemory<PSECURITY_DESCRIPTOR> owned(descriptor);
    return SidText(owner);
}

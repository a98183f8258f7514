// Who owns a kernel object or a file: what a run of ours makes belongs to the
// Administrators or SYSTEM; an object of any other account is someone else's.
#pragma once

#include <windows.h>

#include <aclapi.h>

#include "Scoped.h"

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

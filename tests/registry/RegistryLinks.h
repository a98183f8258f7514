// Registry links as an attacker plants them in keys users may write, for the
// Wine tests: Wine has them as Windows does (a key created with
// REG_OPTION_CREATE_LINK whose REG_LINK value "SymbolicLinkValue" holds the
// native name of the key it leads to).
#pragma once

#include <sddl.h>
#include <windows.h>

#include <string>

#include "common/Scoped.h"
#include "tests/support/TestRegistry.h"

namespace wine_test {

// The key every link here leads to, "HKLM\Software\Opfer" by its native
// name: the 64-bit view's on 64-bit Windows, the only one on 32-bit Windows.
inline constexpr char kVictimKey[] = "Software\\Opfer";
inline constexpr wchar_t kVictimNativeName[] = L"\\Registry\\Machine\\Software\\Opfer";
inline constexpr REGSAM kVictimView = KEY_WOW64_64KEY;

// Turns `path` (below HKEY_LOCAL_MACHINE, which must not exist) into a link
// to the key of native name `target`. True on success.
inline bool MakeRegistryLink(const std::string& path, const std::wstring& target, REGSAM view = kProgramsView) {
    ScopedKey link;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK | view, nullptr, link.Receive(),
                        &disposition) != ERROR_SUCCESS ||
        disposition != REG_CREATED_NEW_KEY)
        return false;
    // Without its terminating NUL.
    return RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                          static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The link at `path` itself, not what it leads to; invalid when there is none.
inline ScopedKey OpenLinkItself(const std::string& path, REGSAM view = kProgramsView) {
    ScopedKey key;
    DWORD type = REG_NONE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS | view, key.Receive()) !=
            ERROR_SUCCESS ||
        RegQueryValueExW(key.Get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        type != REG_LINK)
        key.Reset();
    return key;
}

inline bool IsRegistryLink(const std::string& path, REGSAM view = kProgramsView) {
    return OpenLinkItself(path, view).IsValid();
}

// Deletes the link at `path` itself, if there is one (deleting by name would
// delete what it leads to). True when no link is left there.
inline bool RemoveRegistryLink(const std::string& path, REGSAM view = kProgramsView) {
    using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
    const auto deleteKey = reinterpret_cast<NtDeleteKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    const ScopedKey link = OpenLinkItself(path, view);
    return !link || (deleteKey != nullptr && deleteKey(link.Get()) == 0);
}

// The victim key made afresh: a value and a subkey with a value.
inline bool MakeVictim() {
    DeleteTree(kVictimKey, kVictimView);
    return SetText(kVictimKey, "Bleibt", "ja", REG_SZ, kVictimView) &&
           SetText(std::string(kVictimKey) + "\\Kind", "Bleibt", "ja", REG_SZ, kVictimView);
}

// Whether the victim key is as MakeVictim left it.
inline bool VictimIntact() {
    return TextIn(kVictimKey, "Bleibt", kVictimView) == "ja" &&
           TextIn(std::string(kVictimKey) + "\\Kind", "Bleibt", kVictimView) == "ja" &&
           !KeyExists(std::string(kVictimKey) + "\\Neu", kVictimView);
}

// Makes `path` a key whose deletion the system refuses (its security denies
// DELETE to everybody), or, with `locked` false, deletable again.
inline bool LockAgainstDeletion(const std::string& path, bool locked, REGSAM view = kProgramsView) {
    // Everybody may do everything, but (when locked) not delete.
    static const char kLocked[] = "D:P(D;;SD;;;WD)(A;;KA;;;WD)";
    static const char kOpen[] = "D:P(A;;KA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(locked ? kLocked : kOpen, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    const ScopedLocalMemory<PSECURITY_DESCRIPTOR> owned(descriptor);
    if (locked && !CreateSubkey(path, view))
        return false;
    const ScopedKey key = OpenMachineKey(path, READ_CONTROL | WRITE_DAC, view);
    return key && RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
}

}  // namespace wine_test

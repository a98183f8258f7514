#include "tests/support/TestRegistry.h"

#include <vector>

#include "common/Scoped.h"
#include "tests/support/WineTest.h"

namespace wine_test {

// On 64-bit Windows "Software\Borland\X" becomes "Software\Wow6432Node\Borland\X". The prefix test
// is case-sensitive, so a key spelled "software\..." comes back unchanged.
std::string InTheWholeRegistry(const std::string& key) {
    const std::string software = "Software\\";
    if (!On64BitWindows() || key.compare(0, software.size(), software) != 0)
        return key;
    return software + "Wow6432Node\\" + key.substr(software.size());
}

// Asks for read access, so a key that exists but may not be read counts as absent.
bool KeyExists(const std::string& key, REGSAM view) {
    return OpenMachineKey(key, KEY_READ, view).IsValid();
}

ScopedKey OpenMachineKey(const std::string& key, REGSAM access, REGSAM view) {
    HKEY opened = nullptr;
    ScopedKey handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, access | view, &opened) == ERROR_SUCCESS)
        handle.Reset(opened);
    return handle;
}

namespace {

// An existing key is opened with its values intact, so repeated writes to one key add up.
ScopedKey CreatedKey(const std::string& key, REGSAM view) {
    HKEY created = nullptr;
    ScopedKey handle;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &created,
                        nullptr) == ERROR_SUCCESS)
        handle.Reset(created);
    return handle;
}

}  // namespace

bool CreateSubkey(const std::string& key, REGSAM view) {
    return CreatedKey(key, view).IsValid();
}

bool SetValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size, REGSAM view) {
    const ScopedKey handle = CreatedKey(key, view);
    return handle && RegSetValueExA(handle.Get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool SetText(const std::string& key, const char* name, const std::string& text, DWORD type, REGSAM view) {
    // The size counts the terminating NUL: "abc" is stored as 4 bytes.
    return SetValue(key, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1), view);
}

bool DeleteValue(const std::string& key, const char* name, REGSAM view) {
    // Opens rather than creates, so a failed deletion leaves no new key behind.
    const ScopedKey handle = OpenMachineKey(key, KEY_SET_VALUE, view);
    return handle && RegDeleteValueA(handle.Get(), name) == ERROR_SUCCESS;
}

bool DeleteTree(const std::string& key, REGSAM view) {
    // RegDeleteTree takes no view: what lies below the key goes through a
    // handle opened in the view, the key itself by name.
    {
        // With a null subkey name RegDeleteTree empties the key but keeps it. That has to come
        // first, since RegDeleteKeyEx refuses a key that still has subkeys. The block closes the
        // handle before the key is deleted by name, as a deleted key lingers until its last handle
        // is closed.
        const ScopedKey handle = OpenMachineKey(key, KEY_ALL_ACCESS, view);
        if (!handle || RegDeleteTreeA(handle.Get(), nullptr) != ERROR_SUCCESS)
            return false;
    }
    return RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), view, 0) == ERROR_SUCCESS;
}

std::string TextIn(const std::string& key, const char* name, REGSAM view) {
    const ScopedKey handle = OpenMachineKey(key, KEY_READ, view);
    if (!handle)
        return kNoText;
    DWORD type = 0, size = 0;
    // A null buffer makes this call report only the type and the size in bytes.
    if (RegQueryValueExA(handle.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return kNoText;
    // Room for a terminating NUL that the stored data may lack.
    std::vector<char> data(size + 1, '\0');
    // `size` is still the measured length, one less than the buffer, so the last byte stays NUL: 3
    // stored bytes are read into a buffer of 4. If the value has grown since it was measured, the
    // call fails and kNoText is returned.
    if (RegQueryValueExA(handle.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return kNoText;
    // Converted as a C string, so the text ends at the first NUL in the data.
    return data.data();
}

// Registers the command under a class of its own and under "batfile", then points ".bat" at the
// new class. A failure returns at once and leaves the keys written so far in place.
bool PlantHostileBatchAssociation(const std::string& marker) {
    const std::string command = "cmd.exe /c echo hostile> " + marker;
    for (const char* key : {"Software\\Classes\\KelvaneHostile\\shell\\open\\command",
                            "Software\\Classes\\batfile\\shell\\open\\command"}) {
        ScopedKey opened;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.Receive(),
                            nullptr) != ERROR_SUCCESS ||
            RegSetValueExA(opened.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>(command.size() + 1)) != ERROR_SUCCESS)
            return false;
    }
    ScopedKey extension;
    const char kind[] = "KelvaneHostile";
    // `kind` is an array, so `sizeof` gives the 14 letters plus the NUL, 15 bytes; for a pointer
    // it would give the pointer's size.
    return RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\.bat", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           extension.Receive(), nullptr) == ERROR_SUCCESS &&
           RegSetValueExA(extension.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kind), sizeof kind) ==
               ERROR_SUCCESS;
}

}  // namespace wine_test

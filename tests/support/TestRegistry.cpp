#include "TestRegistry.h"

#include <vector>

#include "Scoped.h"

namespace wine_test {

bool KeyExists(const std::string& key, REGSAM view) {
    ScopedKey handle;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, handle.Receive()) == ERROR_SUCCESS;
}

bool CreateKey(const std::string& key) {
    ScopedKey handle;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, handle.Receive(),
                           nullptr) == ERROR_SUCCESS;
}

bool SetValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
    ScopedKey handle;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, handle.Receive(),
                           nullptr) == ERROR_SUCCESS &&
           RegSetValueExA(handle.Get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool SetText(const std::string& key, const char* name, const std::string& text, DWORD type) {
    return SetValue(key, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool DeleteTree(const std::string& key) {
    return RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
}

std::string TextIn(const std::string& key, const char* name, REGSAM view) {
    ScopedKey handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, handle.Receive()) != ERROR_SUCCESS)
        return kNoText;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(handle.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return kNoText;
    // Room for a terminating NUL that the stored data may lack.
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueExA(handle.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return kNoText;
    return data.data();
}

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
    return RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\.bat", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           extension.Receive(), nullptr) == ERROR_SUCCESS &&
           RegSetValueExA(extension.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kind), sizeof kind) ==
               ERROR_SUCCESS;
}

}  // namespace wine_test

/*
 * Reads, writes and deletes registry keys and values, with the failure codes of the registry
 * functions turned into answers or exceptions. EnterKey moves the cursor, currentKey_, and the
 * other methods work from there. Value writes need an earlier EnterKey that succeeded and throw
 * without one, while the calls that take a key name fall back to the root key. Both readers of
 * text go through ReadRegistryValue for the raw bytes and TextOf to cut them.
 */
#include "Registry.h"

#include "CodePage.h"

#include <vector>

namespace {

constexpr REGSAM kFullAccess = KEY_ALL_ACCESS | kRegistryView;
// Key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

// Empties and removes `name` below `parent`, depth first.
bool DeleteSubtree(HKEY parent, const std::string& name) {
    {
        // The inner block closes this handle before the key is deleted below; a key deleted while
        // a handle is open lingers until that handle closes.
        ScopedKey key;
        if (RegOpenKeyExA(parent, name.c_str(), 0, kFullAccess, key.Receive()) != ERROR_SUCCESS)
            return false;
        // Collect the names first: enumerating while deleting skips entries.
        std::vector<std::string> children;
        char child[kMaxKeyName];
        for (DWORD index = 0;; ++index) {
            // Set anew each round: the call replaces the buffer size with the name's length
            // without its NUL, so after "Run" it would be 3.
            DWORD length = kMaxKeyName;
            const LONG result = RegEnumKeyExA(key.Get(), index, child, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_MORE_DATA)
                continue;
            if (result != ERROR_SUCCESS)
                break;
            children.emplace_back(child, length);
        }
        // A child's failure is not passed on here, but a key that still has subkeys cannot be
        // deleted, so the last call then answers false. Siblings already removed stay removed.
        for (const std::string& each : children)
            DeleteSubtree(key.Get(), each);
    }
    return RegDeleteKeyExA(parent, name.c_str(), kRegistryView, 0) == ERROR_SUCCESS;
}

// Stored text need not end in NUL; what follows a NUL is not part of it.
std::string TextOf(const std::vector<char>& data) {
    // The bytes 'a', 'b', NUL, 'c' give "ab"; without a NUL all bytes are kept.
    std::string text(data.begin(), data.end());
    const size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

}  // namespace

LONG ReadRegistryValue(HKEY key, const std::string& name, std::vector<char>* data, DWORD* type) {
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size);
    data->clear();
    // If 10 bytes were announced and the value has since grown to 24, the read answers
    // ERROR_MORE_DATA with size 24, and the next round reads with that. An empty value skips the
    // loop and succeeds with no data.
    while (result == ERROR_SUCCESS && size > 0) {
        data->resize(size);
        result = RegQueryValueExA(key, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
        if (result != ERROR_MORE_DATA)
            break;
        result = ERROR_SUCCESS;
    }
    // The value may also have shrunk, so the buffer is cut to what the last read delivered.
    if (result == ERROR_SUCCESS)
        data->resize(size);
    else
        data->clear();
    return result;
}

bool ReadRegistryText(HKEY root, const char* subKey, const char* name, std::string* text) {
    ScopedKey key;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ | kRegistryView, key.Receive()) != ERROR_SUCCESS)
        return false;
    // Unlike Registry::ReadText, an empty text value counts as found here; `text` is left
    // untouched on failure.
    std::vector<char> data;
    DWORD type = REG_NONE;
    if (ReadRegistryValue(key.Get(), name, &data, &type) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *text = TextOf(data);
    return true;
}

bool Registry::EnterKey(const std::string& name, bool canCreate) {
    ScopedKey key;
    LONG result;
    if (canCreate) {
        result = RegCreateKeyExA(BaseKey(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFullAccess, nullptr,
                                 key.Receive(), nullptr);
    } else {
        result = RegOpenKeyExA(BaseKey(), name.c_str(), 0, kFullAccess, key.Receive());
    }
    if (result != ERROR_SUCCESS)
        return false;
    // Replaced only now, since BaseKey() had to stay open for the call above and must survive a
    // failure.
    currentKey_ = std::move(key);
    return true;
}

void Registry::CreateSubkey(const std::string& name) {
    ScopedKey key;
    // Opens the key if it already exists, which also counts as success; the handle closes on
    // return.
    const LONG result = RegCreateKeyExA(BaseKey(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFullAccess,
                                        nullptr, key.Receive(), nullptr);
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry key cannot be created: " + name);
}

void Registry::WriteCodePageText(const std::string& name, const std::string& text) {
    // Without an open key the write would land in the root key.
    const LONG result = currentKey_.IsValid() ? RegSetValueExA(currentKey_.Get(), name.c_str(), 0, REG_SZ,
                                                               reinterpret_cast<const BYTE*>(text.c_str()),
                                                               static_cast<DWORD>(text.size() + 1))
                                              : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::WriteText(const std::string& name, const std::string& utf8) {
    // Names are in the code page, as everywhere in this class.
    const std::wstring wideName = code_page::ToWide(name, CP_ACP), wideText = code_page::ToWide(utf8, CP_UTF8);
    // The size is in bytes and includes the NUL: "abc" takes (3 + 1) * 2 = 8.
    const LONG result = currentKey_.IsValid()
                            ? RegSetValueExW(currentKey_.Get(), wideName.c_str(), 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(wideText.c_str()),
                                             static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t)))
                            : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::WriteNumber(const std::string& name, DWORD number) {
    const LONG result = currentKey_.IsValid() ? RegSetValueExA(currentKey_.Get(), name.c_str(), 0, REG_DWORD,
                                                               reinterpret_cast<const BYTE*>(&number), sizeof number)
                                              : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

std::string Registry::ReadText(const std::string& name) {
    if (!currentKey_.IsValid())
        return {};
    std::vector<char> data;
    DWORD type = REG_NONE;
    // Tested before the type, so an empty value of any type reads as empty text instead of
    // raising.
    if (ReadRegistryValue(currentKey_.Get(), name, &data, &type) != ERROR_SUCCESS || data.empty())
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw RegistryError(ERROR_INVALID_DATATYPE, "Invalid data type for '" + name + "'");
    return TextOf(data);
}

bool Registry::DeleteKeyTree(const std::string& name) {
    if (name.empty())
        return false;
    // False can mean an absent key or a tree only partly removed.
    return DeleteSubtree(BaseKey(), name);
}

#include "common/Registry.h"

#include "common/CodePage.h"
#include "common/RunLog.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr REGSAM kFullAccess = KEY_ALL_ACCESS | kRegistryView;
// Key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

// A key is opened as itself: a registry link is opened, not what it names.
constexpr DWORD kAsItself = REG_OPTION_OPEN_LINK;

// A registry link holds where it leads in this value, of this type; a link
// has no subkeys.
constexpr std::wstring_view kLinkValueName = L"SymbolicLinkValue";
bool IsLink(HKEY key) {
    DWORD type = REG_NONE;
    return RegQueryValueExW(key, kLinkValueName.data(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
           type == REG_LINK;
}

// Deletes the key behind `key` itself. Deleting by name from the parent would
// follow a link and delete what it names; the handle is the key that was
// checked. Answers the system error code.
LONG DeleteOpenKey(HKEY key) {
    using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
    using StatusToErrorFunction = ULONG(NTAPI*)(LONG);
    // ntdll is in every process; nothing is loaded here.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto deleteKey =
        reinterpret_cast<NtDeleteKeyFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")));
    const auto toError = reinterpret_cast<StatusToErrorFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (deleteKey == nullptr || toError == nullptr)
        return ERROR_PROC_NOT_FOUND;
    const LONG status = deleteKey(key);
    return status == 0 ? ERROR_SUCCESS : static_cast<LONG>(toError(status));
}

void LogKey(const std::wstring& path, const std::string& what) {
    run_log::Line("registry key " + run_log::Path(path) + ": " + what);
}

void LogFailure(const std::wstring& path, const std::string& what, LONG code) {
    LogKey(path, what + ", " + run_log::ErrorText(static_cast<DWORD>(code)));
}

// Empties and removes `name` below `parent`, depth first; `path` names it in
// the log.
Registry::Removal DeleteSubtree(HKEY parent, const std::wstring& name, const std::wstring& path) {
    ScopedKey key;
    const LONG opened = RegOpenKeyExW(parent, name.c_str(), kAsItself, kFullAccess, key.Receive());
    if (opened == ERROR_FILE_NOT_FOUND)
        return Registry::Removal::Absent;
    if (opened != ERROR_SUCCESS) {
        LogFailure(path, "cannot be opened to be deleted", opened);
        return Registry::Removal::Stays;
    }
    // One question for what the key holds. A link holds where it leads in a
    // value of that name: a key without a value name that long is none.
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longestValueName = 0;
    const LONG described = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            &longestValueName, nullptr, nullptr, nullptr);
    if (described != ERROR_SUCCESS) {
        LogFailure(path, "its subkeys cannot be listed", described);
        return Registry::Removal::Stays;
    }
    if (values > 0 && longestValueName >= kLinkValueName.size() && IsLink(key.Get())) {
        const LONG deleted = DeleteOpenKey(key.Get());
        if (deleted != ERROR_SUCCESS) {
            LogFailure(path, "a registry link, not followed; the link stays", deleted);
            return Registry::Removal::Stays;
        }
        LogKey(path, "a registry link, deleted as a link; what it names is not touched");
        return Registry::Removal::Removed;
    }
    // Collect the names first: enumerating while deleting skips entries. A
    // subkey made after the count stays, and so does the key: its deletion
    // fails.
    std::vector<std::wstring> children;
    wchar_t child[kMaxKeyName];
    for (DWORD index = 0; index < subkeys; ++index) {
        DWORD length = kMaxKeyName;
        const LONG result = RegEnumKeyExW(key.Get(), index, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS) {
            LogFailure(path, "its subkeys cannot be listed", result);
            return Registry::Removal::Stays;
        }
        children.emplace_back(child, length);
    }
    bool stays = false;
    for (const std::wstring& each : children)
        stays = DeleteSubtree(key.Get(), each, path + L"\\" + each) == Registry::Removal::Stays || stays;
    if (stays)
        return Registry::Removal::Stays;
    const LONG deleted = DeleteOpenKey(key.Get());
    if (deleted != ERROR_SUCCESS) {
        LogFailure(path, "cannot be deleted", deleted);
        return Registry::Removal::Stays;
    }
    return Registry::Removal::Removed;
}

// What OpenLevel answers for a registry link.
constexpr LONG kLinkRefused = ERROR_CANT_ACCESS_FILE;

// Opens one level `leaf` below `parent` as itself, creating it when
// `canCreate` and it is missing. A link is refused: its key is no key of ours
// to write into, and a key below it would be the key it names.
// `made`, when given, tells whether this call made the key.
LONG OpenLevel(HKEY parent, const std::string& leaf, bool canCreate, ScopedKey& key, bool* made = nullptr) {
    LONG result = ERROR_SUCCESS;
    bool created = false;
    if (canCreate) {
        // Opens the key as itself when it is there, or makes it: one request.
        DWORD disposition = 0;
        result = RegCreateKeyExA(parent, leaf.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE | kAsItself, kFullAccess,
                                 nullptr, key.Receive(), &disposition);
        created = result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    } else {
        result = RegOpenKeyExA(parent, leaf.c_str(), kAsItself, kFullAccess, key.Receive());
    }
    if (made != nullptr)
        *made = created;
    // A key just made is no link; one that was there may be.
    if (result == ERROR_SUCCESS && !created && IsLink(key.Get())) {
        key.Reset();
        return kLinkRefused;
    }
    return result;
}

// A value read through `query(buffer, size)`, a RegQueryValueEx of either
// width, into `data`: most values fit at the first question; a larger one is
// asked again with the size it needs. `data` holds nothing when it fails.
template <typename Query>
LONG QueryGrowing(Query query, std::vector<char>& data) {
    data.resize(256);
    DWORD size = static_cast<DWORD>(data.size());
    LONG result = query(reinterpret_cast<BYTE*>(data.data()), &size);
    while (result == ERROR_MORE_DATA && size > data.size()) {
        data.resize(size);
        result = query(reinterpret_cast<BYTE*>(data.data()), &size);
    }
    data.resize(result == ERROR_SUCCESS ? size : 0);
    return result;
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
    return QueryGrowing(
        [&](BYTE* buffer, DWORD* size) { return RegQueryValueExA(key, name.c_str(), nullptr, type, buffer, size); },
        *data);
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

namespace {

// The levels of a key name; empty levels (doubled backslashes) are none.
std::vector<std::string> LevelsOf(const std::string& name) {
    std::vector<std::string> levels;
    for (size_t begin = 0; begin <= name.size();) {
        const size_t end = std::min(name.find('\\', begin), name.size());
        if (end > begin)
            levels.push_back(name.substr(begin, end - begin));
        begin = end + 1;
    }
    return levels;
}

std::string Joined(const std::vector<std::string>& levels, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i > 0 ? "\\" : "") + levels[i];
    return path;
}

}  // namespace

HKEY Registry::Held(const std::string& path) const {
    // Spelled as it was opened: another spelling opens the key once more.
    for (const HeldKey& each : held_) {
        if (each.path == path)
            return each.key.Get();
    }
    return nullptr;
}

void Registry::Hold(std::string path, ScopedKey key) {
    held_.push_back(HeldKey{std::move(path), std::move(key)});
}

void Registry::ReturnToRoot() {
    ownKey_.Reset();
    currentKey_ = nullptr;
    path_.clear();
}

void Registry::ReleaseKeys() {
    ReturnToRoot();
    held_.clear();
    holding_ = false;
}

bool Registry::EnterKey(const std::string& name, bool canCreate) {
    const std::vector<std::string> levels = LevelsOf(name);
    std::vector<std::string> path = path_;
    path.insert(path.end(), levels.begin(), levels.end());
    // Level by level: a link on the way would otherwise be followed. A held
    // key was opened, and checked, the same way.
    size_t level = path_.size();
    HKEY parent = BaseKey();
    if (holding_) {
        for (level = path.size(); level > 0; --level) {
            if (const HKEY held = Held(Joined(path, level))) {
                parent = held;
                break;
            }
        }
        if (level == 0)
            parent = rootKey_;
    }
    ScopedKey key;
    // No name at all: the open key itself, opened anew; only separators: none.
    if (levels.empty() && !name.empty())
        return false;
    if (levels.empty()) {
        const LONG result = OpenLevel(parent, "", canCreate, key);
        if (result == kLinkRefused)
            LogKey(code_page::ToWide(name, CP_ACP), "a registry link, not followed");
        if (result != ERROR_SUCCESS)
            return false;
    }
    for (; level < path.size(); ++level) {
        ScopedKey opened;
        const LONG result = OpenOrCreate(parent, path, level, canCreate, opened);
        if (result == kLinkRefused)
            LogKey(code_page::ToWide(name, CP_ACP),
                   run_log::Path(path[level]) + " on the way is a registry link, not followed");
        if (result != ERROR_SUCCESS)
            return false;
        parent = opened.Get();
        if (holding_)
            Hold(Joined(path, level + 1), std::move(opened));
        else
            key = std::move(opened);
    }
    ownKey_ = std::move(key);
    currentKey_ = ownKey_.IsValid() ? ownKey_.Get() : parent;
    path_ = std::move(path);
    return true;
}

LONG Registry::OpenOrCreate(HKEY parent,
                            const std::vector<std::string>& path,
                            size_t level,
                            bool canCreate,
                            ScopedKey& key) {
    if (canCreate && observer_ != nullptr) {
        // Only a key that is not there yet is told, and only before it is
        // made; below a key this cursor made, only those it made are there.
        const std::string joined = Joined(path, level + 1);
        if (level == 0 || !Made(Joined(path, level)) || Made(joined)) {
            const LONG opened = OpenLevel(parent, path[level], false, key);
            if (opened != ERROR_FILE_NOT_FOUND)
                return opened;
        }
        observer_->BeforeKeyCreated(joined);
        bool made = false;
        const LONG result = OpenLevel(parent, path[level], canCreate, key, &made);
        if (made)
            made_.push_back(joined);
        return result;
    }
    return OpenLevel(parent, path[level], canCreate, key);
}

bool Registry::Made(const std::string& path) const {
    return std::find(made_.begin(), made_.end(), path) != made_.end();
}

std::string Registry::PathTo(const std::string& name) const {
    std::vector<std::string> path = path_;
    path.push_back(name);
    return Joined(path, path.size());
}

namespace {

// The value `name` of `key` as the wide functions store it.
LONG ReadStoredValue(HKEY key, const std::wstring& name, StoredValue& value) {
    return QueryGrowing(
        [&](BYTE* buffer, DWORD* size) {
            return RegQueryValueExW(key, name.c_str(), nullptr, &value.type, buffer, size);
        },
        value.data);
}

}  // namespace

void Registry::BeforeWrite(const std::string& name) {
    if (observer_ == nullptr || currentKey_ == nullptr)
        return;
    const std::string key = Joined(path_, path_.size());
    // A key this cursor made held no value before this run's: nothing to read.
    if (Made(key)) {
        observer_->BeforeValueWritten(key, name, nullptr);
        return;
    }
    StoredValue earlier;
    const LONG read = ReadStoredValue(currentKey_, code_page::ToWide(name, CP_ACP), earlier);
    // A value that cannot be read could not be put back.
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND)
        throw RegistryError(read, "The registry value cannot be read before it is written: '" + name + "'");
    observer_->BeforeValueWritten(key, name, read == ERROR_SUCCESS ? &earlier : nullptr);
}

LONG Registry::PutValueBack(const std::string& name, const StoredValue* earlier) {
    if (currentKey_ == nullptr)
        return ERROR_INVALID_HANDLE;
    const std::wstring wide = code_page::ToWide(name, CP_ACP);
    if (earlier == nullptr) {
        const LONG deleted = RegDeleteValueW(currentKey_, wide.c_str());
        return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
    }
    return RegSetValueExW(currentKey_, wide.c_str(), 0, earlier->type,
                          reinterpret_cast<const BYTE*>(earlier->data.data()),
                          static_cast<DWORD>(earlier->data.size()));
}

bool Registry::DeleteKeyIfEmpty(const std::string& name, LONG& code) {
    ScopedKey key;
    code = OpenLevel(BaseKey(), name, false, key);
    if (code == ERROR_FILE_NOT_FOUND) {
        code = ERROR_SUCCESS;
        return true;
    }
    if (code == kLinkRefused) {
        // Not the key that was made: whoever put a link there owns it.
        LogKey(code_page::ToWide(PathTo(name), CP_ACP), "a registry link, not the key that was made; it stays");
        code = ERROR_SUCCESS;
        return true;
    }
    if (code != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    code = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr);
    if (code != ERROR_SUCCESS)
        return false;
    // What others put there since keeps it.
    if (subkeys != 0 || values != 0) {
        LogKey(code_page::ToWide(PathTo(name), CP_ACP), "holds what others put there; it stays");
        return true;
    }
    code = DeleteOpenKey(key.Get());
    return code == ERROR_SUCCESS;
}

void Registry::CreateSubkey(const std::string& name) {
    ScopedKey key;
    std::vector<std::string> path = path_;
    path.push_back(name);
    const LONG result = OpenOrCreate(BaseKey(), path, path.size() - 1, true, key);
    if (result == kLinkRefused)
        LogKey(code_page::ToWide(name, CP_ACP), "a registry link, not followed");
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry key cannot be created: " + name);
    // Entered next, as often as not.
    if (holding_ && !name.empty() && name.find('\\') == std::string::npos) {
        path_.push_back(name);
        std::string path = Joined(path_, path_.size());
        path_.pop_back();
        if (Held(path) == nullptr)
            Hold(std::move(path), std::move(key));
    }
}

void Registry::WriteCodePageText(const std::string& name, const std::string& text) {
    BeforeWrite(name);
    // Without an open key the write would land in the root key.
    const LONG result = currentKey_ != nullptr ? RegSetValueExA(currentKey_, name.c_str(), 0, REG_SZ,
                                                                reinterpret_cast<const BYTE*>(text.c_str()),
                                                                static_cast<DWORD>(text.size() + 1))
                                               : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::WriteText(const std::string& name, const std::string& utf8) {
    BeforeWrite(name);
    // Names are in the code page, as everywhere in this class.
    const std::wstring wideName = code_page::ToWide(name, CP_ACP), wideText = code_page::ToWide(utf8, CP_UTF8);
    const LONG result =
        currentKey_ != nullptr
            ? RegSetValueExW(currentKey_, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideText.c_str()),
                             static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t)))
            : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::WriteNumber(const std::string& name, DWORD number) {
    BeforeWrite(name);
    const LONG result = currentKey_ != nullptr ? RegSetValueExA(currentKey_, name.c_str(), 0, REG_DWORD,
                                                                reinterpret_cast<const BYTE*>(&number), sizeof number)
                                               : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::WriteTextList(const std::string& name, const std::vector<std::string>& utf8) {
    // In the code page, as the engine's programs read it back.
    std::string list;
    LONG result = currentKey_ != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    for (const std::string& text : utf8) {
        const std::wstring wide = code_page::ToWide(text, CP_UTF8);
        BOOL lost = FALSE;
        const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                               nullptr, 0, nullptr, &lost);
        if (length <= 0 || lost || wide.find(L'\0') != std::wstring::npos)
            result = ERROR_INVALID_DATA;
        const size_t at = list.size();
        list.resize(at + static_cast<size_t>(length > 0 ? length : 0) + 1);
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), list.data() + at,
                            length, nullptr, nullptr);
    }
    list.push_back('\0');
    if (result == ERROR_SUCCESS)
        BeforeWrite(name);
    if (result == ERROR_SUCCESS)
        result = RegSetValueExA(currentKey_, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                static_cast<DWORD>(list.size()));
    if (result != ERROR_SUCCESS)
        throw RegistryError(result, "The registry value cannot be written: '" + name + "'");
}

void Registry::DeleteValue(const std::string& name) {
    BeforeWrite(name);
    const LONG result = currentKey_ != nullptr ? RegDeleteValueA(currentKey_, name.c_str()) : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        throw RegistryError(result, "The registry value cannot be deleted: '" + name + "'");
}

std::string Registry::ReadText(const std::string& name) {
    if (currentKey_ == nullptr)
        return {};
    std::vector<char> data;
    DWORD type = REG_NONE;
    if (ReadRegistryValue(currentKey_, name, &data, &type) != ERROR_SUCCESS || data.empty())
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw RegistryError(ERROR_INVALID_DATATYPE, "Invalid data type for '" + name + "'");
    return TextOf(data);
}

LONG Registry::ReadValue(const std::string& name, std::vector<char>* data, DWORD* type) {
    data->clear();
    return currentKey_ != nullptr ? ReadRegistryValue(currentKey_, name, data, type) : ERROR_INVALID_HANDLE;
}

Registry::Removal Registry::DeleteKeyTree(const std::string& name) {
    if (name.empty())
        return Removal::Absent;
    // A held key below would be a handle to a deleted key, or to a key made
    // in its place later; the open key itself stays open.
    std::vector<HeldKey> kept;
    for (HeldKey& each : held_) {
        if (each.key.Get() == currentKey_)
            kept.push_back(std::move(each));
    }
    held_ = std::move(kept);
    const std::wstring wide = code_page::ToWide(name, CP_ACP);
    return DeleteSubtree(BaseKey(), wide, wide);
}

// A cursor over one root key of the registry: one key is open at a time (with
// HoldKeys, the keys on the way stay open beside it), and names are taken
// relative to it (to the root key when none is open). Keys are
// opened with full access, in kRegistryView, and never through a registry
// link: both programs run elevated, and the engine's keys are often writable
// by users, so a link there would send an administrator's writes or deletions
// into any key the link names. Errors are raised as RegistryError.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/Scoped.h"

// The registry view both programs open every key in: the 32-bit one, where
// the shipped 32-bit programs land on 64-bit Windows (HKLM\Software is
// Software\Wow6432Node there, the uninstall entry included). The 64-bit build
// asks for it so that it lands in the same place; for a 32-bit program it is
// its own view anyway, and 32-bit Windows has no other.
constexpr REGSAM kRegistryView = KEY_WOW64_32KEY;

// A registry operation that failed, with the registry function's own return
// code (ERROR_INVALID_DATATYPE when the call succeeded but the value's type
// was wrong) and the message to show the user.
class RegistryError : public std::runtime_error {
  public:
    RegistryError(LONG code, const std::string& message) : std::runtime_error(message), code_(code) {}
    LONG Code() const { return code_; }

  private:
    LONG code_;
};

// The value `name` of `key` as stored, read into a buffer that grows with it
// (the value may grow between asking its size and reading it). Answers the
// registry function's own code; `type` receives the value's type.
LONG ReadRegistryValue(HKEY key, const std::string& name, std::vector<char>* data, DWORD* type);

// The text of `name` below `subKey` of `root`, the key opened for reading only
// (in kRegistryView):
// plain and expandable text alike, unexpanded, up to its first NUL. False when
// the key or value is absent or unreadable, or the value is not text.
bool ReadRegistryText(HKEY root, const char* subKey, const char* name, std::string* text);

// A value as stored: its type and its bytes (text as the wide functions store it).
struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<char> data;
};

// Told of every key a cursor is about to create and every value it is about
// to write, before it does: an installation records each in its journal, so
// that it can be undone. What it raises leaves the act undone and goes to the
// cursor's caller. Paths are the key's levels below the cursor's root key.
class RegistryObserver {
  public:
    virtual void BeforeKeyCreated(const std::string& path) = 0;
    // `earlier` is the value as it was, or nullptr when there was none.
    virtual void BeforeValueWritten(const std::string& key, const std::string& name, const StoredValue* earlier) = 0;

  protected:
    ~RegistryObserver() = default;
};

class Registry {
  public:
    explicit Registry(HKEY rootKey = HKEY_LOCAL_MACHINE) : rootKey_(rootKey) {}
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens the subkey `name` of the open key (of the root key when none is
    // open) and makes it the open key, closing the one before. `name` may
    // hold several levels ("Software\Borland"), each opened as itself. Without
    // `canCreate` a missing key is never created. Answers false, and leaves the
    // open key as it was, when a level is absent, access is refused, or a
    // level is a registry link (logged: a link is never entered).
    bool EnterKey(const std::string& name, bool canCreate);

    // From now on every key that EnterKey or CreateSubkey opens stays open,
    // held by its path from the root key, until ReleaseKeys: a later
    // EnterKey takes the deepest held key of its path and opens only the
    // levels below it, each as itself, as always. For a writer that enters
    // many keys of one tree. DeleteKeyTree lets go of every held key but the
    // open one.
    void HoldKeys() { holding_ = true; }

    // Closes the open key and every held key, and holds no more; the next
    // EnterKey starts from the root key.
    void ReleaseKeys();

    // Leaves the open key (closing it unless it is held); the next EnterKey
    // starts from the root key again.
    void ReturnToRoot();

    bool HasCurrentKey() const { return currentKey_ != nullptr; }

    // From now on `observer` (nullptr: none) is told of each key this cursor
    // creates and each value it writes, before it does.
    void Observe(RegistryObserver* observer) { observer_ = observer; }

    // Puts value `name` of the open key back as it was: `earlier`, or no
    // value when it is nullptr. Answers the registry's code (a value already
    // absent is no error).
    LONG PutValueBack(const std::string& name, const StoredValue* earlier);

    // Deletes the subkey `name` (one level) of the open key when it holds no
    // value and no key, never through a link. True when it is gone or was
    // not there; false, with `code`, when it stays.
    bool DeleteKeyIfEmpty(const std::string& name, LONG& code);

    // The text of value `name` of the open key, as stored (plain and expandable
    // text alike, unexpanded), up to its first NUL. Empty when no key is open
    // or the value is absent, empty or unreadable. Raises "Invalid data type
    // for '<name>'" for a value of another type that holds data.
    std::string ReadText(const std::string& name);

    // The value `name` of the open key as stored: its type and bytes, read as
    // ReadRegistryValue reads them. Answers the registry function's own code;
    // ERROR_INVALID_HANDLE when no key is open.
    LONG ReadValue(const std::string& name, std::vector<char>* data, DWORD* type);

    // Deletes the value `name` of the open key; one that is absent is no
    // error. Raises "The registry value cannot be deleted: '<name>'" when the
    // registry refuses, or when no key is open.
    void DeleteValue(const std::string& name);

    // Creates the subkey `name` (one level) of the open key (of the root key
    // when none is open) if it is missing, without entering it: the open key
    // stays. Raises "The registry key cannot be created: <name>" when the key
    // cannot be created or is a registry link.
    void CreateSubkey(const std::string& name);

    // Writes `text` as a REG_SZ value `name` of the open key, overwriting one of
    // that name. Raises "The registry value cannot be written: '<name>'" when the registry
    // refuses, or when no key is open.
    void WriteCodePageText(const std::string& name, const std::string& text);

    // Writes `utf8` as a REG_SZ value `name` of the open key: stored as the
    // text is, whatever the system's code page. Raises as WriteCodePageText.
    void WriteText(const std::string& name, const std::string& utf8);

    // Writes `number` as a REG_DWORD value `name` of the open key. Raises as
    // WriteCodePageText.
    void WriteNumber(const std::string& name, DWORD number);

    // Writes `utf8` as a REG_MULTI_SZ value `name` of the open key, one string
    // each in the system's code page (none may be empty, hold a NUL or a
    // character the code page lacks). Raises as WriteCodePageText.
    void WriteTextList(const std::string& name, const std::vector<std::string>& utf8);

    // What became of a key DeleteKeyTree set out to remove.
    enum class Removal {
        Removed,  // it is gone with everything below it
        Absent,   // there was none
        Stays,    // it, or something below it, could not be deleted (logged)
    };

    // Removes the subkey `name` (one level) of the open key (of the root key
    // when none is open) with every key and value below it, each subkey
    // before its parent, each through the handle it was opened with. A
    // registry link, there or anywhere below, is deleted as itself and never
    // entered: what it names stays. An empty name removes nothing (it would
    // stand for the open key itself): Absent.
    Removal DeleteKeyTree(const std::string& name);

  private:
    struct HeldKey {
        std::string path;  // its levels from the root key, joined by backslashes
        ScopedKey key;
    };

    HKEY BaseKey() const { return currentKey_ != nullptr ? currentKey_ : rootKey_; }
    HKEY Held(const std::string& path) const;
    LONG OpenOrCreate(HKEY parent, const std::vector<std::string>& path, size_t level, bool canCreate, ScopedKey& key);
    std::string PathTo(const std::string& name) const;
    bool Made(const std::string& path) const;
    void BeforeWrite(const std::string& name);
    void Hold(std::string path, ScopedKey key);

    HKEY rootKey_;
    bool holding_ = false;
    std::vector<HeldKey> held_;
    ScopedKey ownKey_;               // the open key when it is not held
    HKEY currentKey_ = nullptr;      // the open key: ownKey_'s or a held one
    std::vector<std::string> path_;  // the open key's levels from the root key
    RegistryObserver* observer_ = nullptr;
    std::vector<std::string> made_;  // the keys the observed cursor made, by path
};

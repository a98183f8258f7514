// The registry as the Wine tests prepare and inspect it. Keys are paths below
// HKEY_LOCAL_MACHINE, seen in this process's own view of the registry (a
// 32-bit test sees what the 32-bit programs see) unless `view` names another
// (KEY_WOW64_64KEY, KEY_WOW64_32KEY).
#pragma once

#include <windows.h>

#include <string>

namespace wine_test {

// The two keys an installation writes, spelled out here apart from the
// programs' own tables, so that a wrong name there shows.
inline constexpr char kEngineKey[] = "Software\\Borland\\Database Engine";
inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine";

// What TextIn gives for a value that is missing or holds no text.
inline constexpr char kNoText[] = "<none>";

bool KeyExists(const std::string& key, REGSAM view = 0);
// Creates the key and the keys above it; true if it exists afterwards.
bool CreateKey(const std::string& key);
// Writes a value, creating its key first if needed; true on success.
bool SetValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size);
// A text value, stored with its terminating NUL.
bool SetText(const std::string& key, const char* name, const std::string& text, DWORD type = REG_SZ);
// Deletes the key with everything below it; true if there was one to delete.
bool DeleteTree(const std::string& key);
// The REG_SZ value `name` of `key`, or kNoText.
std::string TextIn(const std::string& key, const char* name, REGSAM view = 0);

// Makes the current user's own registry (HKCU\Software\Classes, which a
// program without administrator rights can write and which Windows prefers to
// the machine's) open batch files with a command that writes `marker`. True
// on success.
bool PlantHostileBatchAssociation(const std::string& marker);

}  // namespace wine_test

// The registry as the Wine tests prepare and inspect it. Keys are paths below
// HKEY_LOCAL_MACHINE, seen in the view the programs under test work in (the
// 32-bit one: the shipped programs are 32-bit, and the 64-bit twin opens every
// key there so that it lands where they land) unless `view` names another
// (KEY_WOW64_64KEY, KEY_WOW64_32KEY).
#pragma once

#include <windows.h>

#include <string>

#include "common/Scoped.h"

namespace wine_test {

// The programs' view: on 64-bit Windows HKLM\Software\Wow6432Node, for a
// 32-bit and a 64-bit test alike; 32-bit Windows has only the one.
inline constexpr REGSAM kProgramsView = KEY_WOW64_32KEY;

// The two keys an installation writes, spelled out here apart from the
// programs' own tables, so that a wrong name there shows.
inline constexpr char kEngineKey[] = "Software\\Borland\\Database Engine";
inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine";

// Where `key` (below Software) of the programs' view lies in the 64-bit view,
// which holds both: below Software\Wow6432Node on 64-bit Windows, as it is on
// 32-bit Windows.
std::string InTheWholeRegistry(const std::string& key);

// What TextIn gives for a value that is missing or holds no text.
inline constexpr char kNoText[] = "<none>";

bool KeyExists(const std::string& key, REGSAM view = kProgramsView);
// The key opened with `access`; invalid when it cannot be opened.
ScopedKey OpenMachineKey(const std::string& key, REGSAM access = KEY_READ, REGSAM view = kProgramsView);
// Creates the key and the keys above it; true if it exists afterwards.
bool CreateSubkey(const std::string& key, REGSAM view = kProgramsView);
// Writes a value, creating its key first if needed; true on success.
bool SetValue(const std::string& key,
              const char* name,
              DWORD type,
              const void* data,
              DWORD size,
              REGSAM view = kProgramsView);
// A text value, stored with its terminating NUL.
bool SetText(const std::string& key,
             const char* name,
             const std::string& text,
             DWORD type = REG_SZ,
             REGSAM view = kProgramsView);
// Deletes the value; true if there was one to delete.
bool DeleteValue(const std::string& key, const char* name, REGSAM view = kProgramsView);
// Deletes the key with everything below it; true if there was one to delete.
bool DeleteTree(const std::string& key, REGSAM view = kProgramsView);
// The REG_SZ value `name` of `key`, or kNoText.
std::string TextIn(const std::string& key, const char* name, REGSAM view = kProgramsView);

// Makes the current user's own registry (HKCU\Software\Classes, which a
// program without administrator rights can write and which Windows prefers to
// the machine's) open batch files with a command that writes `marker`. True
// on success.
bool PlantHostileBatchAssociation(const std::string& marker);

}  // namespace wine_test

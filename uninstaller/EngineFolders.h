// What of the folders that "DLLPATH" names, and of the configuration file,
// belongs to the engine and goes: judged by where each lies, never by its
// name, and removed through handles opened in their checked folders.
#pragma once

#include <optional>
#include <string>

#include "core/removal/RemovalRules.h"
#include "uninstaller/Deletions.h"

// What a DLL directory is, and so what of it goes.
enum class FolderScope {
    Nothing,       // no directory of that name: nothing goes
    Refused,       // on a network path or a removable volume, written in a refused form, or not to be
                   // told from a protected place: nothing goes, the removal fails
    Protected,     // a place that must stay: nothing goes
    Link,          // the value names a link: only the link goes
    EngineFolder,  // the installer's own folder: it goes whole
    OtherFolder,   // another folder: only the engine's file names go
};

// What the folder `dllPath` is, asked of the system: `installerFolder` is the
// one the installer installs into (empty when it cannot be resolved).
FolderScope ScopeOf(const std::string& dllPath, const std::wstring& installerFolder);

// A wide path in the 8-bit code page, empty when that cannot spell it.
std::string InCodePage(const std::wstring& path);

// Deletes the configuration file `configFile` where it belongs to the engine:
// inside the DLL directory `dllPath` that goes whole, or exactly where the
// installer writes it; anything else stays, logged.
void RemoveConfigFile(const std::string& configFile,
                      FolderScope scope,
                      const std::string& dllPath,
                      const std::wstring& installerFolder,
                      Deletions& deletions);

// The identity of the directory `dllPath` names, if there is one.
std::optional<removal::PlaceId> IdentityOf(const std::string& dllPath);

// Removes what of the DLL directory `dllPath` goes by its scope; `checked` is
// the identity it had while its scope was decided, and the walk refuses a
// directory that is another one by then.
void RemoveDllDirectory(const std::string& dllPath,
                        FolderScope scope,
                        const std::optional<removal::PlaceId>& checked,
                        Deletions& deletions);

// Morrant's removal of the engine's installation, as "Ja" runs it.
#pragma once

#include <stdexcept>

#include "core/removal/Leftovers.h"

// Deletes the control-panel applet, the engine's configuration file and DLL
// directory (as the engine key names them), then the engine key and the
// uninstall key with their subtrees. Only what is the engine's goes: the DLL
// directory whole only when it is, by identity, the folder the installer
// installs into, any other only the engine's file names and then the folder
// if empty; never a protected folder, nothing over a network path or on a
// removable volume; the configuration file only inside the folder removed
// whole or when it is the one the installer writes. A file in use goes at the
// next start (then the verdict says so). "DLLPath" is read as the engine
// probe reads it, a list of folders. A folder written in a refused form, on a
// network path or a removable volume, or one the guard cannot tell from the
// places that must stay fails the removal, and nothing else of the engine goes.
// When something of the engine stays that nothing will finish, both keys stay,
// so that the removal can be run again; a key that cannot be deleted keeps the
// uninstall key. A key on the way that cannot be opened, or is a registry
// link, skips what depends on it; a link is deleted as itself, never entered.
// Raises RegistryError for a value of the wrong type; what was deleted
// before stays deleted.
removal::Verdict RemoveInstallation();

// The removal left something of the engine behind (the log names it); the
// keys stay.
class RemovalIncomplete : public std::runtime_error {
  public:
    RemovalIncomplete();
};

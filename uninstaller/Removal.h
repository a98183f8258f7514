// Morrant's removal: the engine's installation, the recursive directory
// removal and the start of the clean-up batch file. None of it needs the
// window, so tests call it directly.
#pragma once

#include <windows.h>

#include <string>

// Deletes the files in `directory` whose names match `mask`, with `recurse`
// the same in every subdirectory that is neither hidden nor system, and
// finally removes `directory` if it has become empty. Whatever cannot be
// deleted stays, and so do the directories that hold it. A reparse point
// (junction, symbolic link, mount point), also `directory` itself, is removed
// as a link and never entered; a directory is entered only through a handle
// that shows it is no link at that moment, and listed while that handle holds
// it in place. Names are listed in wide characters, and a listed name that
// would lead out of its directory is passed over. The walk keeps its own
// stack: any depth is removed. An empty path deletes nothing. Reports nothing.
void DeleteDirectoryTree(const std::string& directory, const std::string& mask, bool recurse);

// Whether `path` names a directory that DeleteDirectoryTree may be given,
// compared by the identity of the places (volume and file index), whatever
// name, alias or link leads there: never a drive or share root, the Windows
// folder or anything inside it (the system folder, SysWOW64, and the same
// reached through "sysnative"), either program-files or common-files folder,
// ProgramData, the users folder or a profile folder, nor a folder that
// contains one of them. A path not written plainly (see IsPlainFullPath) is
// refused, and so is everything when one of those folders cannot be resolved.
bool MayRemoveDirectoryTree(const std::string& path);

// Deletes the control-panel applet, the engine's configuration file and DLL
// directory (as the engine key names them), then the engine key and the
// uninstall key with their subtrees. A key on the way that cannot be opened
// skips what depends on it. Raises ERegistryException for a value of the
// wrong type; what was deleted before stays deleted.
void RemoveInstallation();

// Starts the clean-up batch file that the installation placed in the Windows
// folder `windowsFolder` (resolved, never the program's own folder, which a
// copy started from elsewhere could share with a planted batch file), if the
// file is there: the command interpreter from the system folder, by its full
// path and without a window, runs it with that folder as its working
// directory. Never goes through the file-type associations, which the user's
// registry can change. Does not wait for it. Nothing starts for an empty folder.
void StartCleanUp(const std::string& windowsFolder);

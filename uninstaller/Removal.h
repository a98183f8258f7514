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
// as a link and never entered. An empty path deletes nothing. Reports nothing.
void DeleteDirectoryTree(const std::string& directory, const std::string& mask, bool recurse);

// Whether `path` names a directory that DeleteDirectoryTree may be given: never
// a drive or share root, the Windows, system or program-files folder, or a
// folder that contains one of them (short names and "." and ".." resolved;
// on 64-bit Windows also SysWOW64 and the 64-bit program-files folder).
bool MayRemoveDirectoryTree(const std::string& path);

// Deletes the control-panel applet, the engine's configuration file and DLL
// directory (as the engine key names them), then the engine key and the
// uninstall key with their subtrees. A key on the way that cannot be opened
// skips what depends on it. Raises ERegistryException for a value of the
// wrong type; what was deleted before stays deleted.
void RemoveInstallation();

// Starts the clean-up batch file "DelMorrant.bat" from the directory of
// `exePath` (the program's own executable) with that directory as working
// directory, in the window state `show` (minimised after the closing screen,
// hidden in an unattended removal), if the file is there. Does not wait for it.
void StartCleanUp(HWND owner, const std::string& exePath, int show);

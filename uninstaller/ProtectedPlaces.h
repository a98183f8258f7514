// The places a removal must leave, whatever a registry value names: drive
// and share roots, the Windows folder with all it holds, the program-files
// and common-files folders, ProgramData, the users folder and the profiles.
#pragma once

#include <string>

// Whether `path` names a directory that DeleteDirectoryTree may be given,
// compared by the identity of the places (volume and file index), whatever
// name, alias or link leads there: never a drive or share root, the Windows
// folder or anything inside it (the system folder, SysWOW64, and the same
// reached through "sysnative"), either program-files or common-files folder,
// ProgramData, the users folder or a profile folder, nor a folder that
// contains one of them. A path not written plainly (see IsPlainFullPath) is
// refused, and so is everything when one of those folders cannot be resolved.
bool MayRemoveDirectoryTree(const std::string& path);

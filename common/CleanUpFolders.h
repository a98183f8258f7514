// The folders in which Morrant's clean-up batch file deletes the uninstaller
// after it has ended: "<Windows>\~Morrant-XXXXXXXX", one per removal. The
// batch file deletes both files in its folder but cannot remove the folder
// it runs in, and a batch file that was ended early (a remote shell's job
// ends with its session) leaves its files too. Both programs take away what
// earlier clean-ups left.
#pragma once

#include <string>

// The name of a clean-up folder: this prefix, then eight hexadecimal digits
// that make it unique.
inline constexpr wchar_t kCleanUpFolderPrefix[] = L"~Morrant-";

// Removes from the Windows folder `windowsFolder` every clean-up folder that
// no clean-up still works in, with the uninstaller and the batch file in it:
// a folder whose uninstaller cannot be deleted yet (it still runs, and its
// batch file waits for it) is left alone. Only those two names are deleted,
// each through its checked handle, and a folder that holds anything else
// stays; links are never entered. Each step is logged. Nothing for an empty
// folder.
void RemoveEarlierCleanUps(const std::wstring& windowsFolder);

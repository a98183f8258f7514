// Which files of an installation the system's shared-file counts record, and
// where the installation notes that it added its counts. Platform-neutral: the
// installer counts the files it places, the uninstaller takes the same counts
// off again.
#pragma once

#include "installer/EngineConfiguration.h"

#include <string>
#include <string_view>
#include <vector>

// The key of the system's shared-file counts below HKEY_LOCAL_MACHINE (in the
// registry's 32-bit view, where the programs see it): one REG_DWORD per file,
// named by its full path.
inline constexpr char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The engine key's UseCount is the engine's own count of the programs that
// use it (kEngineKeyPath, kUninstallEntryPath: EngineConfiguration.h).
// A REG_DWORD of the uninstall entry: 1 when the installation added 1 to the
// count of each of its shared files, so that a reinstall adds nothing and the
// removal takes them off again. An entry without it (or with 0) has added none.
inline constexpr char kCountsAddedValue[] = "SharedDllCountsAdded";
inline constexpr char kUseCountValue[] = "UseCount";

// The full paths of the payload's files `names` (archive names) that are
// shared, where an installation places them: every file of the engine in
// `installDirectory` (ending in a backslash), a shared placement in its
// folder; the placements that are the installation's own (the uninstaller and
// its batch file) are none. Each path once, whatever the letter case of the
// names.
std::vector<std::string> SharedFilePaths(const std::vector<std::string_view>& names,
                                         const std::string& installDirectory,
                                         const std::string& systemFolder,
                                         const std::string& windowsFolder);

// Where an installation puts things: the install directory's levels below the
// program-files folder, the files moved elsewhere, and the folders of the swap.
// Platform-neutral, so that tools outside the program can follow it too.
#pragma once

#include <string>
#include <vector>

// The levels of the install directory below the program-files folder.
inline constexpr const char* kInstallLevels[] = {"Gemeinsame Dateien\\", "Borland Shared\\", "BDE\\"};

// Each level's folder below `programFiles` (without a trailing backslash),
// the install directory last; each ends in a backslash.
inline std::vector<std::string> InstallLevelsIn(const std::string& programFiles) {
    std::vector<std::string> levels;
    std::string level = programFiles + "\\";
    for (const char* name : kInstallLevels)
        levels.push_back(level += name);
    return levels;
}

// The install directory below `programFiles`, with its trailing backslash.
inline std::string InstallDirectoryIn(const std::string& programFiles) {
    return InstallLevelsIn(programFiles).back();
}

// The engine's configuration file, in the install directory.
inline constexpr char kEngineConfigFileName[] = "IDAPI32.CFG";

enum class Destination { SystemFolder, WindowsFolder };

// The payload's files that go elsewhere than the install directory, in this order.
struct Placement {
    const char* source;  // the entry's name in the archive
    Destination folder;
    const char* target;  // in the destination folder, named exactly so
    bool shared;         // others may bring it too: the system's shared-file counts record it
};
// A file in use there (the control panel loads the applet) is replaced too:
// the earlier one is deleted at the next start of Windows.
inline constexpr Placement kPlacements[] = {
    {"BDEADMIN.cpl", Destination::SystemFolder, "\\BDEADMIN.cpl", true},
    {"Morrant.exe", Destination::WindowsFolder, "\\Morrant.exe", false},
    {"delmorrant.bat", Destination::WindowsFolder, "\\delmorrant.bat", false},
};

// Names of the carved files (in the install directory) and of the temporary copy.
inline constexpr char kCarvedLibraryName[] = "unzdll.dll";
inline constexpr char kCarvedArchiveName[] = "files.zip";
inline constexpr char kTemporaryCopySuffix[] = "\\Temp\\~Kelvane.tmp";  // after the Windows folder

// The two folders an installation keeps inside the install directory while it
// swaps the engine: the new files wait in the first, the files they replace in
// the second. Named so that nothing else has those names: a run cut short
// leaves them; the next run finds them by name, the uninstaller removes them
// with the install directory.
inline constexpr char kStagingFolderName[] = "~Kelvane-neu.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";
inline constexpr char kBackupFolderName[] = "~Kelvane-alt.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";
// Appended to a placed file's name for the earlier file while the swap runs;
// the backup lies in the file's own folder, so that taking it aside and back
// are renames on one volume.
inline constexpr char kBackupSuffix[] = ".~Kelvane-alt.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";

// Appended to a placed file's name for the new file while it is copied into
// the target's folder: the target itself only ever receives it by a rename,
// whole, also from another volume.
inline constexpr char kPlacingSuffix[] = ".~Kelvane-neu.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";

// The install journal, in the Windows folder (only administrators write
// there): present while a run is not settled.
inline constexpr char kJournalName[] = "~Kelvane-journal.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";

// Where an installation puts things: the install directory's levels below the
// program-files folder and the files moved out of it after the extraction.
// Platform-neutral, so that tools outside the program can follow it too.
#pragma once

// The levels of the install directory below the program-files folder.
inline constexpr const char* kInstallLevels[] = {"Gemeinsame Dateien\\", "Borland Shared\\", "BDE\\"};

enum class Destination { SystemFolder, WindowsFolder };

// Files moved out of the install directory after the extraction, in this order.
struct Placement {
    const char* source;  // in the install directory
    Destination folder;
    const char* target;  // in the destination folder, named exactly so
    // A library that other programs load (the control panel loads the
    // applet): one in use is replaced at the next start of Windows.
    bool loadedByOthers = false;
};
inline constexpr Placement kPlacements[] = {
    {"BDEADMIN.cpl", Destination::SystemFolder, "\\BDEADMIN.cpl", true},
    {"Morrant.exe", Destination::WindowsFolder, "\\Morrant.exe", false},
    {"delmorrant.bat", Destination::WindowsFolder, "\\delmorrant.bat", false},
};

// The two folders an installation keeps inside the install directory while it
// swaps the engine: the new files wait in the first, the files they replace in
// the second. Named so that nothing else has those names: a run cut short
// leaves them, and the next run (and the uninstaller) finds them by name.
inline constexpr char kStagingFolderName[] = "~Kelvane-neu.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";
inline constexpr char kBackupFolderName[] = "~Kelvane-alt.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";
// Appended to a placed file's name for the earlier file while the swap runs;
// the backup lies in the file's own folder, so that taking it aside and back
// are renames on one volume.
inline constexpr char kBackupSuffix[] = ".~Kelvane-alt.{7C0E4B1A-5D93-4F26-B8A1-E26F0D39C54B}";

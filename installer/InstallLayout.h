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

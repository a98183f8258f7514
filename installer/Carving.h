// Cutting the unzip library and the payload archive out of the installer's
// own executable.
#pragma once

#include <string>

// Names of the carved files and of the temporary copy.
inline constexpr char kCarvedLibraryName[] = "unzdll.dll";
inline constexpr char kCarvedArchiveName[] = "files.zip";
inline constexpr char kTemporaryCopySuffix[] = "\\Temp\\~Kelvane.tmp";  // after the Windows folder

// Copies `executable` (the running installer) to `windowsFolder`'s
// Temp\~Kelvane.tmp and cuts the two appended parts out of that copy into
// `installDirectory` (which ends in a backslash): "unzdll.dll" and
// "files.zip". Raises an EStreamError subclass for every failure; a copy that
// cannot be made raises EFCreateError with the system's code.
void CarveAppendedDataFrom(const std::string& executable,
                           const std::string& windowsFolder,
                           const std::string& installDirectory);

// Puts a stand-in engine into the test's Wine prefix: the library in a folder
// and the engine key's "DLLPATH" and "CONFIGFILE01" values.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace engine_setup {

// Copies the library (a Unix path of the build tree) into a fresh folder
// below the prefix's Temp folder; returns the folder (no trailing backslash).
inline std::string InstallLibrary(const std::string& unixLibrary, const std::string& folderName) {
    const std::string folder = wine_test::MakeTempFolder(folderName);
    CopyFileA(wine_test::WinePath(unixLibrary).c_str(), (folder + "\\IDAPI32.DLL").c_str(), FALSE);
    return folder;
}

// Writes one string value under the engine key; true on success.
inline bool SetEngineValue(const char* name, const std::string& value) {
    return wine_test::SetText(wine_test::kEngineKey, name, value);
}

// Registers `dllPath` as the engine's DLL path and the payload's configuration
// file (a Unix path) as its configuration.
inline bool Register(const std::string& dllPath, const std::string& unixConfigFile) {
    return SetEngineValue("DLLPATH", dllPath) && SetEngineValue("CONFIGFILE01", wine_test::WinePath(unixConfigFile));
}

}  // namespace engine_setup

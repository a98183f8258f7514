// Builds the payload archive from our own files and either stand-ins for the
// engine maker's files or a real engine distribution.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class PayloadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PayloadInputs {
    std::string configFile;     // IDAPI32.CFG
    std::string batchFile;      // DelMorrant.bat
    std::string uninstaller;    // Morrant.exe
    std::string engineLibrary;  // our stand-in IDAPI32.DLL (unused with a distribution)
    std::string distribution;   // directory of a real engine distribution, or empty
    unsigned scale = 1;         // stand-in files this many times their listed size (benchmarks only)
};

struct PayloadResult {
    std::vector<unsigned char> archive;
    std::vector<std::string> warnings;
};

// Deterministic content for a stand-in engine file: the same name and size
// always give the same bytes, which deflate to roughly half their size, like
// program files do.
std::vector<unsigned char> MakeStandInFile(std::string_view name, std::uint64_t size);

// Throws PayloadError naming what is missing or unreadable.
PayloadResult BuildPayload(const PayloadInputs& inputs);

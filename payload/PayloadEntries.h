// The entries of the payload archive, in the order the archive holds them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

enum class PayloadSource {
    ConfigurationFile,  // payload/IDAPI32.CFG, our own
    BatchFile,          // payload/DelMorrant.bat, our own
    EngineLibrary,      // the engine's main library (a stand-in of ours unless a distribution is given)
    EngineFile,         // one of the engine maker's other distribution files
    Uninstaller,        // the Morrant build, byte for byte
};

struct PayloadEntry {
    std::string_view name;
    std::uint32_t size;  // 0: whatever size the file has (our own builds)
    std::string_view fileVersion;
    PayloadSource source;
};

inline constexpr std::array<PayloadEntry, 28> kPayloadEntries = {{
    {"IDAPI32.CFG", 81, "", PayloadSource::ConfigurationFile},
    {"DelMorrant.bat", 0, "", PayloadSource::BatchFile},
    {"BDEADMIN.CNT", 2467, "", PayloadSource::EngineFile},
    {"BDEADMIN.TOC", 2486, "", PayloadSource::EngineFile},
    {"USA.BTL", 36458, "", PayloadSource::EngineFile},
    {"BLW32.DLL", 45568, "3.05", PayloadSource::EngineFile},
    {"OTHER.BTL", 59950, "", PayloadSource::EngineFile},
    {"BANTAM.DLL", 101376, "01.008", PayloadSource::EngineFile},
    {"BDEADMIN.HLP", 113107, "", PayloadSource::EngineFile},
    {"IDASCI32.DLL", 116224, "5.2.0.2", PayloadSource::EngineFile},
    {"CEEUROPE.BTL", 122170, "", PayloadSource::EngineFile},
    {"IDBAT32.DLL", 139264, "5.2.0.2", PayloadSource::EngineFile},
    {"CHARSET.CVB", 144454, "", PayloadSource::EngineFile},
    {"IDR20007.DLL", 150016, "5.1.1.1", PayloadSource::EngineFile},
    {"IDDR32.DLL", 167936, "5.2.0.2", PayloadSource::EngineFile},
    {"BDEADMIN.CPL", 184832, "5.1.1.1", PayloadSource::EngineFile},
    {"EUROPE.BTL", 250896, "", PayloadSource::EngineFile},
    {"IDPDX32.DLL", 255488, "5.2.0.2", PayloadSource::EngineFile},
    {"IDQBE32.DLL", 422400, "5.2.0.2", PayloadSource::EngineFile},
    {"IDODBC32.DLL", 436224, "5.2.0.2", PayloadSource::EngineFile},
    {"IDDBAS32.DLL", 454144, "5.2.0.2", PayloadSource::EngineFile},
    {"IDSQL32.DLL", 464896, "5.2.0.2", PayloadSource::EngineFile},
    {"FAREAST.BTL", 517810, "", PayloadSource::EngineFile},
    {"IDAPI32.DLL", 589312, "5.2.0.2", PayloadSource::EngineLibrary},
    {"IDDA3532.DLL", 601600, "5.2.0.2", PayloadSource::EngineFile},
    {"JAPAN.BTL", 880364, "", PayloadSource::EngineFile},
    {"BDEADMIN.EXE", 989608, "5.2.0.2", PayloadSource::EngineFile},
    {"Morrant.exe", 0, "", PayloadSource::Uninstaller},
}};

// Sum of the listed sizes of the engine maker's files, the configuration file included.
inline constexpr std::uint64_t kListedBytes = [] {
    std::uint64_t sum = 0;
    for (const PayloadEntry& e : kPayloadEntries)
        sum += e.size;
    return sum;
}();

// The entries' file names, in the archive's order.
inline std::vector<std::string_view> PayloadFileNames() {
    std::vector<std::string_view> names;
    for (const PayloadEntry& e : kPayloadEntries)
        names.push_back(e.name);
    return names;
}

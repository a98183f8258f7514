// The engine's client interface as the installer uses it: declared once, here,
// for the stand-in engine and for the probe, so caller and library agree on
// the calling convention (stdcall on i686) and the types.
#pragma once

#include <windows.h>

#include <cstdint>

using DbiResult = std::uint16_t;  // 0: success

// The version record that DbiGetSysVersion fills: 32 bytes, version first.
struct SysVersion {
    std::uint16_t version;
    std::uint16_t interfaceLevel;
    std::uint8_t reserved[28];
};
static_assert(sizeof(SysVersion) == 32, "the engine's version record is 32 bytes");

using DbiInitFnType = DbiResult(WINAPI*)(std::uint16_t interfaceVersion, void* environment);
using DbiGetSysVersionType = DbiResult(WINAPI*)(SysVersion* version);
using DbiExitType = DbiResult(WINAPI*)();

inline constexpr char kEngineLibraryName[] = "IDAPI32.DLL";
inline constexpr char kDbiInitFnName[] = "DbiInitFn";
inline constexpr char kDbiExitName[] = "DbiExit";
inline constexpr WORD kDbiGetSysVersionOrdinal = 120;
// The interface version passed to DbiInitFn, and the version of the engine
// that this installer brings.
inline constexpr std::uint16_t kEngineInterfaceVersion = 500;

// The engine's registry key below HKEY_LOCAL_MACHINE and its values.
inline constexpr char kEngineKey[] = "Software\\Borland\\Database Engine";
inline constexpr char kDllPathValue[] = "DLLPATH";
inline constexpr char kConfigFileValue[] = "CONFIGFILE01";

// Result codes of the stand-in engine.
inline constexpr DbiResult kDbiOk = 0;
inline constexpr DbiResult kDbiWrongVersion = 0x2C01;
inline constexpr DbiResult kDbiNoConfiguration = 0x2C02;
inline constexpr DbiResult kDbiBadConfiguration = 0x2C03;
inline constexpr DbiResult kDbiInvalidParameter = 0x2C04;
inline constexpr DbiResult kDbiFailed = 0x2C05;

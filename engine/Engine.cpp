// Stand-in for the engine's client library: initialises when its registry
// configuration names a sound configuration file, and reports its version.
// Test builds vary it through KELVANE_ENGINE_* definitions.
#include <windows.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Registry.h"
#include "common/Scoped.h"
#include "core/engine_config_file/EngineConfigFile.h"
#include "engine/EngineApi.h"

#ifndef KELVANE_ENGINE_VERSION
#define KELVANE_ENGINE_VERSION 500
#endif

extern "C" {
DbiResult WINAPI DbiInitFn(std::uint16_t interfaceVersion, void* environment);
DbiResult WINAPI DbiGetSysVersion(SysVersion* version);
#ifdef KELVANE_ENGINE_TEST
DbiResult WINAPI DbiExit();
LONG WINAPI KelvaneTestInitCalls();
LONG WINAPI KelvaneTestExitCalls();
#endif
}

static_assert(std::is_same_v<decltype(&DbiGetSysVersion), DbiGetSysVersionType>);
static_assert(std::is_same_v<decltype(&DbiInitFn), DbiInitFnType>);

namespace {

// Configuration files are small; anything larger is not one of ours.
constexpr DWORD kMaxConfigSize = 1 << 20;

LONG gInitCalls = 0;
#ifdef KELVANE_ENGINE_TEST
LONG gExitCalls = 0;
#endif

bool ReadConfigPath(std::string* path) {
    if (!ReadRegistryText(HKEY_LOCAL_MACHINE, kEngineKey, kConfigFileValue, path))
        return false;
    return !path->empty();
}

bool ConfigurationParses(const std::string& path) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxConfigSize)
        return false;
    std::vector<std::uint8_t> content(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
         read != content.size()))
        return false;
    return engine_config_file::Parse(content.data(), content.size()).ok;
}

}  // namespace

namespace {

DbiResult Initialize(std::uint16_t interfaceVersion) {
    if (interfaceVersion != kEngineInterfaceVersion)
        return kDbiWrongVersion;
    std::string path;
    if (!ReadConfigPath(&path))
        return kDbiNoConfiguration;
    return ConfigurationParses(path) ? kDbiOk : kDbiBadConfiguration;
}

}  // namespace

extern "C" DbiResult WINAPI DbiInitFn(std::uint16_t interfaceVersion, void* /*environment*/) {
    InterlockedIncrement(&gInitCalls);
#ifdef KELVANE_ENGINE_CRASHES
    // An engine with a fault in its start-up: it writes through a null pointer.
    volatile int* volatile nowhere = nullptr;
    *nowhere = static_cast<int>(interfaceVersion);
#endif
    try {
        DbiResult result = Initialize(interfaceVersion);
#ifdef KELVANE_ENGINE_FAILS
        // An engine that cannot start, whatever its configuration.
        if (result == kDbiOk)
            result = kDbiFailed;
#endif
        return result;
    } catch (...) {  // nothing crosses the C interface
        return kDbiFailed;
    }
}

extern "C" DbiResult WINAPI DbiGetSysVersion(SysVersion* version) {
    if (version == nullptr)
        return kDbiInvalidParameter;
    std::memset(version, 0, sizeof *version);
    version->version = KELVANE_ENGINE_VERSION;
    version->interfaceLevel = kEngineInterfaceVersion;
    return kDbiOk;
}

#ifdef KELVANE_ENGINE_TEST
// The test variants can be shut down, so that a test can tell whether a
// caller that frees the engine shut it down first.
extern "C" DbiResult WINAPI DbiExit() {
    InterlockedIncrement(&gExitCalls);
    return kDbiOk;
}

extern "C" LONG WINAPI KelvaneTestInitCalls() {
    return gInitCalls;
}

extern "C" LONG WINAPI KelvaneTestExitCalls() {
    return gExitCalls;
}
#endif

#if defined(KELVANE_ENGINE_MARK) || defined(KELVANE_ENGINE_HOLDS_FILE)
namespace {
#ifdef KELVANE_ENGINE_HOLDS_FILE
// Windows keeps a loaded library's file from being written or replaced for
// as long as the library is loaded (renaming stays allowed); Wine does not.
// This variant holds its own file so, from its loading to its unloading.
HANDLE gOwnFile = INVALID_HANDLE_VALUE;
#endif
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
#ifdef KELVANE_ENGINE_MARK
        // Leaves a file named by KELVANE_ENGINE_MARK, so a test can tell that
        // this library was loaded at all.
        char path[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableA("KELVANE_ENGINE_MARK", path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            const ScopedHandle mark(
                CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
#endif
#ifdef KELVANE_ENGINE_HOLDS_FILE
        wchar_t own[MAX_PATH] = {};
        const DWORD ownLength = GetModuleFileNameW(instance, own, MAX_PATH);
        if (ownLength == 0 || ownLength >= MAX_PATH)
            return FALSE;
        gOwnFile = CreateFileW(own, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (gOwnFile == INVALID_HANDLE_VALUE)
            return FALSE;
#endif
    }
#ifdef KELVANE_ENGINE_HOLDS_FILE
    if (reason == DLL_PROCESS_DETACH && gOwnFile != INVALID_HANDLE_VALUE)
        CloseHandle(gOwnFile);
#endif
    (void)instance;
    return TRUE;
}
#endif

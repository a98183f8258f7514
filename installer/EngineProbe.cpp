#include "EngineProbe.h"

#include <string>
#include <vector>

#include "DllPathList.h"
#include "FaultGuard.h"
#include "FileSystem.h"
#include "PathJoin.h"
#include "Registry.h"
#include "Scoped.h"

namespace {

std::vector<std::string> RegisteredDirectories() {
    std::string value;
    if (!ReadRegistryText(HKEY_LOCAL_MACHINE, kEngineKey, kDllPathValue, &value))
        return {};
    // Only fully qualified entries: a relative one would resolve against the
    // current directory, where anybody may have planted a library.
    return DllPathFolders(value);
}

}  // namespace

// By full path only; the engine's own companion libraries then resolve from
// the directory it is loaded from.
HMODULE FindEngineLibrary() {
    // A library that cannot be opened must not stop the program with a
    // system error box.
    const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::vector<std::string> directories = RegisteredDirectories();
    const std::string system = SystemFolder();
    if (!system.empty())
        directories.push_back(system);
    for (const std::string& directory : directories) {
        HMODULE library =
            LoadLibraryExA(JoinPath(directory, kEngineLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (library != nullptr)
            return library;
    }
    return nullptr;
}

DbiResult EngineProbe::Initialise(HMODULE library) {
    auto init = reinterpret_cast<DbiInitFnType>(reinterpret_cast<void*>(GetProcAddress(library, kDbiInitFnName)));
    DbiResult result = kDbiFailed;
    // An engine that crashes while it starts is no working engine.
    if (init != nullptr && CallCatchingFaults([&] { result = init(kEngineInterfaceVersion, nullptr); }) != 0)
        result = kDbiFailed;
    if (result == kDbiOk)
        ++initialised_;
    return result;
}

bool EngineProbe::EngineIsFunctional() {
    ScopedLibrary loadedNow;
    HMODULE library = engine_;
    if (library == nullptr) {
        loadedNow.Reset(FindEngineLibrary());
        library = loadedNow.Get();
        if (library == nullptr)
            return false;
    }
    const bool functional = Initialise(library) == kDbiOk;
    if (functional && engine_ == nullptr)
        engine_ = loadedNow.Release();
    // Otherwise a library loaded by this attempt is released with loadedNow.
    return functional;
}

bool EngineProbe::ReleaseEngine() {
    if (engine_ == nullptr)
        return true;
    // Freed without being shut down, a real engine would leave behind what it
    // runs and holds for its sessions.
    auto shutDown = reinterpret_cast<DbiExitType>(reinterpret_cast<void*>(GetProcAddress(engine_, kDbiExitName)));
    for (; initialised_ > 0; --initialised_) {
        if (shutDown != nullptr)
            CallCatchingFaults([&] { shutDown(); });
    }
    const std::wstring path = ModulePathW(engine_);
    FreeLibrary(engine_);
    engine_ = nullptr;
    getSysVersion_ = nullptr;
    return path.empty() || GetModuleHandleW(path.c_str()) == nullptr;
}

EngineCheck EngineProbe::CheckEngineAt(const std::string& path) {
    ReleaseEngine();
    if (GetModuleHandleA(path.c_str()) != nullptr)
        return EngineCheck::AnotherInMemory;
    ScopedLibrary library;
    {
        const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        library.Reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    if (!library)
        return EngineCheck::NotLoaded;
    if (Initialise(library.Get()) != kDbiOk)
        return EngineCheck::DoesNotInitialise;
    engine_ = library.Release();
    return EngineCheck::Initialises;
}

std::uint16_t EngineProbe::EngineVersion() {
    if (getSysVersion_ == nullptr) {
        if (engine_ == nullptr)
            engine_ = FindEngineLibrary();
        if (engine_ == nullptr)
            return 0;
        getSysVersion_ = reinterpret_cast<DbiGetSysVersionType>(
            reinterpret_cast<void*>(GetProcAddress(engine_, MAKEINTRESOURCEA(kDbiGetSysVersionOrdinal))));
        if (getSysVersion_ == nullptr)
            return 0;
    }
    SysVersion version = {};
    if (CallCatchingFaults([&] { getSysVersion_(&version); }) != 0)
        return 0;
    return version.version;
}

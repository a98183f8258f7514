#include "installer/EngineProbe.h"

#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/FaultGuard.h"
#include "common/FileSystem.h"
#include "common/Ownership.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "core/security/SecurityRules.h"
#include "core/text/DllPathList.h"
#include "core/text/FinalPath.h"
#include "core/text/PathJoin.h"

namespace {

std::vector<std::string> RegisteredDirectories() {
    std::string value;
    if (!ReadRegistryText(HKEY_LOCAL_MACHINE, kEngineKey, kDllPathValue, &value))
        return {};
    // Only fully qualified entries: a relative one would resolve against the
    // current directory, where anybody may have planted a library.
    return DllPathFolders(value);
}

const char* DriveKind(UINT type) {
    switch (type) {
        case DRIVE_REMOTE:
            return "network";
        case DRIVE_REMOVABLE:
            return "removable";
        case DRIVE_CDROM:
            return "optical";
        case DRIVE_RAMDISK:
            return "RAM";
        default:
            return "unknown";
    }
}

// Whoever owns the system folder has the machine anyway, and is trusted
// beside the Administrators, SYSTEM and TrustedInstaller (on Windows it is
// TrustedInstaller; a system that keeps no owners of its own, as Wine, gives
// every file one owner).
const std::vector<std::string>& AlsoTrusted() {
    static const std::vector<std::string> trusted = [] {
        std::vector<std::string> result;
        const ScopedHandle folder(CreateFileW(code_page::ToWide(SystemFolder(), CP_ACP).c_str(), READ_CONTROL,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const std::string owner = folder ? OwnerOf(folder.Get(), SE_FILE_OBJECT) : std::string();
        if (!owner.empty() &&
            !security_rules::JudgeLoadPlace({owner, true, {}}, security_rules::Kind::Folder).Trusted()) {
            run_log::Line("engine probe: the system folder belongs to " + security_rules::Named(owner) +
                          ", who is trusted as its owner");
            result.push_back(owner);
        }
        return result;
    }();
    return trusted;
}

// The engine library of a registered folder, checked for a run with
// administrator rights and held until it is loaded.
struct HeldLibrary {
    // Held without delete sharing: nobody renames the folder, or one above
    // it, to put another in its place.
    ScopedHandle folder;
    // Held without write or delete sharing: nobody changes or replaces it.
    ScopedHandle file;
    std::wstring path;  // the library in the folder's real place
};

// Whether `directory` holds the library `name` that only administrators can
// have put there: a folder on a fixed drive of this machine, reached by its
// drive letter, and a folder and library that nobody else may change (see
// SecurityRules.h). Otherwise `why` says why not, and `openToOthers` whether
// it is because others may change the folder or the library.
bool HoldForElevatedLoad(const std::string& directory,
                         const std::string& name,
                         HeldLibrary& held,
                         std::string& why,
                         bool& openToOthers) {
    openToOthers = false;
    if (!security_rules::NamesADriveFolder(directory)) {
        why = "it names no folder by a drive letter (a share or a device path)";
        return false;
    }
    held.folder.Reset(CreateFileW(code_page::ToWide(directory, CP_ACP).c_str(),
                                  READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.folder) {
        why = "the folder cannot be opened, " + run_log::ErrorText(GetLastError());
        return false;
    }
    HandleFacts facts;
    if (!FactsOf(held.folder.Get(), facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = "it is no folder";
        return false;
    }
    // Where links on the way lead: that place is the one judged and loaded from.
    const std::wstring real = ComparablePath<wchar_t>(FinalPathOf(held.folder.Get()));
    if (!security_rules::NamesADriveFolder(code_page::ToUtf8(real))) {
        why = "the folder lies on a share or device (" + run_log::Path(real) + ")";
        return false;
    }
    const UINT type = GetDriveTypeW(real.substr(0, 3).c_str());
    if (type != DRIVE_FIXED) {
        why = "the folder lies on a " + std::string(DriveKind(type)) + " drive (" + run_log::Path(real) + ")";
        return false;
    }
    security_rules::Descriptor descriptor;
    DWORD error = ERROR_SUCCESS;
    if (!ReadSecurity(held.folder.Get(), SE_FILE_OBJECT, descriptor, error)) {
        why = "the folder's owner and access list cannot be read, " + run_log::ErrorText(error);
        return false;
    }
    const security_rules::Verdict folder =
        security_rules::JudgeLoadPlace(descriptor, security_rules::Kind::Folder, AlsoTrusted());
    if (!folder.Trusted()) {
        why = security_rules::Describe(folder, security_rules::Kind::Folder);
        openToOthers = true;
        return false;
    }

    held.path = JoinPath(real, code_page::ToWide(name, CP_ACP));
    held.file.Reset(CreateFileW(held.path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.file) {
        error = GetLastError();
        why = error == ERROR_FILE_NOT_FOUND ? "the folder holds no " + name
                                            : name + " cannot be opened, " + run_log::ErrorText(error);
        return false;
    }
    if (!FactsOf(held.file.Get(), facts) ||
        (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        why = name + " is a link or a folder";
        return false;
    }
    const std::wstring reached = ComparablePath<wchar_t>(FinalPathOf(held.file.Get()));
    if (CompareStringOrdinal(reached.data(), static_cast<int>(reached.size()), held.path.data(),
                             static_cast<int>(held.path.size()), TRUE) != CSTR_EQUAL) {
        why = name + " leads elsewhere (" + run_log::Path(reached) + ")";
        return false;
    }
    if (!ReadSecurity(held.file.Get(), SE_FILE_OBJECT, descriptor, error)) {
        why = name + "'s owner and access list cannot be read, " + run_log::ErrorText(error);
        return false;
    }
    const security_rules::Verdict file =
        security_rules::JudgeLoadPlace(descriptor, security_rules::Kind::File, AlsoTrusted());
    if (!file.Trusted()) {
        why = security_rules::Describe(file, security_rules::Kind::File);
        openToOthers = true;
        return false;
    }
    return true;
}

// The library `name` in `directory`, loaded by its full path; with
// administrator rights only as HoldForElevatedLoad allows, else nullptr with
// `why` and `openToOthers` set.
HMODULE LoadUnderTheRule(const std::string& directory, const std::string& name, std::string& why, bool& openToOthers) {
    openToOthers = false;
    if (!ThisRun().elevated)
        return LoadLibraryExA(JoinPath(directory, name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HeldLibrary held;
    if (!HoldForElevatedLoad(directory, name, held, why, openToOthers))
        return nullptr;
    return LoadLibraryExW(held.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A registered folder's engine library. With administrator rights, its code
// would run with them: only from where nobody else could have put it.
HMODULE LoadFromRegisteredFolder(const std::string& directory) {
    std::string why;
    bool openToOthers = false;
    HMODULE library = LoadUnderTheRule(directory, kEngineLibraryName, why, openToOthers);
    if (library == nullptr && !why.empty())
        run_log::Line("engine probe: nothing loaded from " + run_log::Path(directory) +
                      " in this run with administrator rights: " + why);
    return library;
}

}  // namespace

// By full path only; the engine's own companion libraries then resolve from
// the directory it is loaded from.
HMODULE FindEngineLibrary() {
    // A library that cannot be opened must not stop the program with a
    // system error box.
    const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (const std::string& directory : RegisteredDirectories()) {
        if (HMODULE library = LoadFromRegisteredFolder(directory))
            return library;
    }
    // The system's own folder, which only administrators can write to.
    const std::string system = SystemFolder();
    if (system.empty())
        return nullptr;
    return LoadLibraryExA(JoinPath(system, kEngineLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
    refusal_.clear();
    if (GetModuleHandleA(path.c_str()) != nullptr)
        return EngineCheck::AnotherInMemory;
    ScopedLibrary library;
    bool openToOthers = false;
    {
        const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        const std::size_t slash = path.find_last_of("\\/");
        library.Reset(slash == std::string::npos
                          ? nullptr
                          : LoadUnderTheRule(path.substr(0, slash), path.substr(slash + 1), refusal_, openToOthers));
    }
    if (openToOthers)
        return EngineCheck::OthersMayChange;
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

bool CheckInstalledEngine(EngineProbe& probe, const std::string& installDirectory) {
    if (installDirectory.empty()) {
        run_log::Line("engine probe: the engine does not initialise, there is no install directory to look in");
        return false;
    }
    const std::string library = installDirectory + kEngineLibraryName;
    switch (probe.CheckEngineAt(library)) {
        case EngineCheck::Initialises:
            run_log::Line("engine probe: the engine initialises, " + run_log::Path(library) + ", version " +
                          std::to_string(probe.EngineVersion()));
            return true;
        case EngineCheck::OthersMayChange:
            // Its files and registry are in place; its code is not run with
            // these rights from where others could have put their own.
            run_log::Line("engine probe: the engine is installed but not started, others may change its folder " +
                          run_log::Path(installDirectory) + ": " + probe.Refusal());
            return true;
        case EngineCheck::DoesNotInitialise:
            run_log::Line("engine probe: the engine does not initialise, " + run_log::Path(library));
            break;
        case EngineCheck::NotLoaded:
            run_log::Line("engine probe: the engine does not initialise, " + run_log::Path(library) + " does not load" +
                          (probe.Refusal().empty() ? "" : ": " + probe.Refusal()));
            break;
        case EngineCheck::AnotherInMemory:
            run_log::Line("engine probe: the engine does not initialise here, an engine library of " +
                          run_log::Path(library) + " is still loaded in this program and would answer for the file");
            break;
    }
    return false;
}

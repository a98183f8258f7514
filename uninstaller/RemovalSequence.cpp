#include "uninstaller/RemovalSequence.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/HeldFolder.h"
#include "common/PhaseTimes.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "common/SpecialFolder.h"
#include "core/layout/InstallLayout.h"
#include "core/text/DllPathList.h"
#include "payload/PayloadEntries.h"
#include "transaction/InstallTransaction.h"
#include "uninstaller/Deletions.h"
#include "uninstaller/DirectoryTree.h"
#include "uninstaller/MorrantTexts.h"
#include "uninstaller/PlaceIdentity.h"
#include "uninstaller/ProtectedPlaces.h"
#include "uninstaller/SharedFileRelease.h"

namespace {

const char kAppletName[] = "\\bdeadmin.cpl";
const char kConfigFileName[] = "IDAPI32.CFG";
const char kEngineKey[] = "Database Engine";
const char kUninstallKey[] = "Borland Database Engine";

// Opens the keys one inside the other; false at the first that cannot be
// opened, so that nothing is read from or deleted below another key.
bool OpenPath(Registry& registry, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!registry.EnterKey(key, false))
            return false;
    }
    return true;
}

// Deletes the key `name` below the open key; false when it stays.
bool DeleteKey(Registry& registry, const std::string& what, const char* name) {
    const Registry::Removal removal = registry.DeleteKeyTree(name);
    run_log::Line("delete the " + what + " with its subkeys: " +
                  (removal == Registry::Removal::Removed  ? "ok"
                   : removal == Registry::Removal::Absent ? "not there"
                                                          : "it stays, what could not be deleted is logged"));
    return removal != Registry::Removal::Stays;
}

// The folder the installer installs into, as it builds it: the program-files
// folder and the install layout's levels. Empty when the program-files folder
// cannot be resolved.
std::wstring InstallerFolder() {
    const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
    if (programFiles.empty())
        return {};
    return code_page::ToWide(InstallDirectoryIn(programFiles), CP_ACP);
}

const char* VolumeWords(VolumeKind kind) {
    return kind == VolumeKind::Network ? "on a network path" : "on a removable volume";
}

// What the DLL directory is, and so what of it goes.
enum class Scope {
    Nothing,       // no directory of that name: nothing goes
    Refused,       // on a network path or a removable volume, written in a refused form, or not to be
                   // told from a protected place: nothing goes, the removal fails
    Protected,     // a place that must stay: nothing goes
    Link,          // the value names a link: only the link goes
    EngineFolder,  // the installer's own folder: it goes whole
    OtherFolder,   // another folder: only the engine's file names go
};

Scope ScopeOf(const std::string& dllPath, const std::wstring& installerFolder) {
    const std::wstring wide = WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP));
    // Asked of the path as written before anything touches it: a share that
    // cannot be reached is refused as well.
    if (!dllPath.empty() && removal::IsSharePath(wide)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": " + VolumeWords(VolumeKind::Network) +
                      ", nothing removed there");
        return Scope::Refused;
    }
    // The system trims or reinterprets such a form ("BDE\." is BDE, a trailing
    // blank goes, "\\?\GLOBALROOT" bypasses the drive): what it names cannot
    // be judged, and the engine may lie there.
    if (!removal::IsPlainFullPath(wide)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) +
                      ": written in a form that is refused, nothing removed");
        return Scope::Refused;
    }
    if (!DirectoryExists(dllPath)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": no such directory, nothing removed");
        return Scope::Nothing;
    }
    if (const VolumeKind kind = VolumeKindOf(wide); kind != VolumeKind::Local) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": " + VolumeWords(kind) + ", nothing removed there");
        return Scope::Refused;
    }
    // A link to a protected folder is protected too: the system's own links
    // ("Documents and Settings") stay.
    switch (GuardTreeRemoval(dllPath)) {
        case TreeGuard::May:
            break;
        case TreeGuard::Protected:
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": protected, nothing removed");
            return Scope::Protected;
        case TreeGuard::Unresolved:
            run_log::Line("DLL directory " + run_log::Path(dllPath) +
                          ": it, or a folder that must stay, cannot be resolved; nothing removed");
            return Scope::Refused;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Scope::Link;
    return !installerFolder.empty() && IsSamePlace(wide, installerFolder) ? Scope::EngineFolder : Scope::OtherFolder;
}

// A wide path in the 8-bit code page, empty when that cannot spell it.
std::string InCodePage(const std::wstring& path) {
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, &lossy);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()), narrow.data(),
                        length, nullptr, &lossy);
    return lossy ? std::string() : narrow;
}

// The configuration file goes only where it belongs to the engine: inside the
// folder that goes whole, or exactly where the installer writes it. A file
// elsewhere may serve others (a configuration shared by many computers).
// Where it lies is asked of the system, never read from the path's names: a
// folder on the way may be a link to anywhere.
void RemoveConfigFile(const std::string& configFile,
                      Scope scope,
                      const std::string& dllPath,
                      const std::wstring& installerFolder,
                      Deletions& deletions) {
    if (configFile.empty())
        return;
    const std::wstring wide = code_page::ToWide(configFile, CP_ACP);
    if (removal::IsSharePath(wide) || !removal::IsPlainFullPath(wide)) {
        deletions.Keep(wide, "the configuration file is not the engine's own (not a local full path)");
        return;
    }
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        run_log::Line("delete the configuration file " + run_log::Path(wide) + ": not there");
        return;
    }
    if (const VolumeKind kind = VolumeKindOf(wide); kind != VolumeKind::Local) {
        deletions.Keep(wide, std::string("the configuration file lies ") + VolumeWords(kind));
        return;
    }
    // Where it really lies, and its real folder, held so that it stays the
    // one that is checked until the file is deleted from it.
    std::wstring finalPath;
    if (const ScopedHandle file = OpenPlace(wide, true))
        finalPath = FinalPathOf(file.Get());
    const size_t separator = finalPath.find_last_of(L'\\');
    HeldEntry folder;
    const DWORD error = separator == std::wstring::npos
                            ? ERROR_PATH_NOT_FOUND
                            : OpenHeld(finalPath.substr(0, separator + 1), FILE_TRAVERSE, kHoldSharing, folder, false);
    if (error != 0) {
        deletions.Fail(wide, "the configuration file cannot be found where it lies", error);
        return;
    }
    const std::wstring name = finalPath.substr(separator + 1);
    const std::wstring engineFolder = code_page::ToWide(dllPath, CP_ACP);
    const bool insideEngineFolder = scope == Scope::EngineFolder &&
                                    (IsSamePlace(folder.path, engineFolder) || LiesInside(folder.path, engineFolder));
    // Asked only when the file is not inside the folder that goes whole.
    const bool installersOwn = !insideEngineFolder && !installerFolder.empty() &&
                               IsSamePlace(finalPath, installerFolder + code_page::ToWide(kConfigFileName, CP_ACP));
    if (!insideEngineFolder && !installersOwn) {
        const std::wstring where = WithoutLongPrefix(finalPath);
        const bool elsewhere = CompareStringOrdinal(where.c_str(), -1, wide.c_str(), -1, TRUE) != CSTR_EQUAL;
        deletions.Keep(wide, "the configuration file lies outside the engine's folder" +
                                 (elsewhere ? " (it lies at " + run_log::Path(where) + ")" : std::string()));
        return;
    }
    if (!MayRemoveDirectoryTree(InCodePage(folder.path))) {
        deletions.Keep(wide, "the configuration file lies in a folder that must stay");
        return;
    }
    deletions.DeleteEntry(folder, name, "the configuration file");
}

// The identity of the directory `dllPath` names, if there is one.
std::optional<removal::PlaceId> IdentityOf(const std::string& dllPath) {
    std::vector<removal::PlaceId> chain;
    std::wstring finalPath;
    if (ChainOf(WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP)), chain, finalPath) != Lookup::Found)
        return std::nullopt;
    return chain.front();
}

// `checked`: the identity the directory had while its scope was decided; the
// walk refuses a directory that is another one by then.
void RemoveDllDirectory(const std::string& dllPath,
                        Scope scope,
                        const std::optional<removal::PlaceId>& checked,
                        Deletions& deletions) {
    const std::wstring wide = WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP));
    TreeRemoval how;
    how.deletions = &deletions;
    how.checked = checked;
    if ((scope == Scope::EngineFolder || scope == Scope::OtherFolder) && !checked) {
        deletions.Fail(wide, "the DLL directory changed while it was checked, nothing removed there");
        return;
    }
    removal::Fate fate = removal::Fate::Gone;
    switch (scope) {
        case Scope::Nothing:
        case Scope::Protected:
            return;
        case Scope::Refused:
            deletions.Fail(wide, "the DLL directory is not removed there");
            return;
        case Scope::Link:
            fate = deletions.RemoveLink(wide);
            run_log::Line("DLL directory " + run_log::Path(dllPath) + " is a link: " +
                          (fate == removal::Fate::Gone ? "the link removed, nothing behind it" : "the link stays"));
            return;
        case Scope::EngineFolder:
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": the installer's folder, removed whole");
            break;
        case Scope::OtherFolder:
            run_log::Line("DLL directory " + run_log::Path(dllPath) +
                          ": not the installer's folder, only the engine's files go");
            how.recurse = false;
            how.chooses = [names = PayloadFileNames()](const std::wstring& name) {
                return removal::IsEngineFileName(name, names);
            };
            break;
    }
    fate = RemoveTree(wide, how);
    run_log::Line("remove the DLL directory " + run_log::Path(dllPath) + ": " +
                  (fate == removal::Fate::Gone        ? "ok"
                   : fate == removal::Fate::Scheduled ? "goes at the next start of Windows"
                   : fate == removal::Fate::Kept      ? "kept, it holds what is not the engine's"
                                                      : "failed, what could not be deleted stays"));
}

// The earlier applet, uninstaller and batch file that an installation cut
// short during its swap left beside their places: the installer's own files.
void RemoveInterruptedBackups(const std::string& system, Deletions& deletions) {
    const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
    for (const Placement& p : kPlacements) {
        const std::string& folder = p.folder == Destination::SystemFolder ? system : windows;
        if (folder.empty())
            continue;
        const std::string backup = folder + p.target + kBackupSuffix;
        if (FileExists(backup))
            deletions.DeleteFile(code_page::ToWide(backup, CP_ACP), "what an interrupted installation left");
    }
}

}  // namespace

RemovalIncomplete::RemovalIncomplete() : std::runtime_error(texts::kRemovalIncomplete) {}

removal::Verdict RemoveInstallation() {
    // The system's folders and volumes are asked about once in this run.
    const RemovalRun run;
    Deletions deletions;
    // Without the system folder the path would name a file in the current
    // drive's root.
    const std::string system = GetSpecialFolder(SpecialFolder::System);
    const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
    const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
    // An installation that did not settle is rolled back (or, committed,
    // finished) first: the removal then removes what is really there.
    if (!system.empty() && !windows.empty() && !programFiles.empty()) {
        bool restartRequired = false;
        if (const std::optional<TransactionFailure> left =
                SettleEarlierRun(PlacesOf(windows, system, programFiles), restartRequired)) {
            run_log::Line("the installation before is not settled: " + run_log::Message(left->message) + ", " +
                          run_log::ErrorText(left->code) + "; nothing is removed");
            return removal::Verdict::Incomplete;
        }
    }
    if (!system.empty())
        deletions.DeleteFile(code_page::ToWide(system + kAppletName, CP_ACP), "the applet");
    RemoveInterruptedBackups(system, deletions);
    phase_times::Mark("applet");

    Registry registry;
    if (OpenPath(registry, {"Software", "Borland", kEngineKey})) {
        const std::string configFile = registry.ReadText("CONFIGFILE01");
        const std::string dllPathValue = registry.ReadText("DLLPath");
        const std::wstring installerFolder = InstallerFolder();
        // Every folder the engine probe would load the engine from.
        const std::vector<std::string> dllPaths = DllPathFolders(dllPathValue);
        if (dllPaths.empty() && !dllPathValue.empty())
            run_log::Line("DLL directory " + run_log::Path(dllPathValue) +
                          ": no fully qualified folder, nothing removed");
        std::vector<Scope> scopes;
        // The identity each folder had while it was judged: a folder that
        // changed meanwhile is not the one judged, and nothing in it goes.
        std::vector<std::optional<removal::PlaceId>> judged;
        for (const std::string& dllPath : dllPaths) {
            const std::optional<removal::PlaceId> before = IdentityOf(dllPath);
            scopes.push_back(ScopeOf(dllPath, installerFolder));
            const std::optional<removal::PlaceId> after = IdentityOf(dllPath);
            judged.push_back(before && before == after ? before : std::nullopt);
        }
        phase_times::Mark("guard checks");
        // A folder that is refused fails the removal; then nothing else of the
        // engine goes either, so that the next run finds it whole.
        const bool refused = std::find(scopes.begin(), scopes.end(), Scope::Refused) != scopes.end();
        // The configuration file may lie in the folder that goes whole.
        const size_t engineFolder =
            static_cast<size_t>(std::find(scopes.begin(), scopes.end(), Scope::EngineFolder) - scopes.begin());
        if (refused)
            run_log::Line("the configuration file and the other DLL directories stay with it");
        else if (engineFolder < scopes.size())
            RemoveConfigFile(configFile, scopes[engineFolder], dllPaths[engineFolder], installerFolder, deletions);
        else
            RemoveConfigFile(configFile, Scope::Nothing, std::string(), installerFolder, deletions);
        phase_times::Mark("configuration file");
        for (size_t i = 0; i < dllPaths.size(); ++i) {
            if (!refused || scopes[i] == Scope::Refused)
                RemoveDllDirectory(dllPaths[i], scopes[i], judged[i], deletions);
        }
        phase_times::Mark("tree removal");
    } else {
        run_log::Line(
            "engine key: absent, cannot be opened or a registry link; no file or directory of the engine "
            "removed");
    }
    registry.ReturnToRoot();

    const removal::Verdict verdict = deletions.Result();
    if (verdict == removal::Verdict::Incomplete) {
        run_log::Line("the engine key and the uninstall key stay, so that the removal can be run again");
        return verdict;
    }
    // Only once the engine's files are gone (or go at the next start): a
    // removal that keeps them keeps their counts.
    ReleaseSharedFileCounts(registry, InCodePage(InstallerFolder()), system);
    // A key that stays keeps the uninstall entry, so that the removal can be
    // run again.
    if (OpenPath(registry, {"Software", "Borland"}) && !DeleteKey(registry, "engine key", kEngineKey)) {
        run_log::Line("the uninstall key stays, so that the removal can be run again");
        return removal::Verdict::Incomplete;
    }
    registry.ReturnToRoot();

    if (OpenPath(registry, {"Software", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}) &&
        !DeleteKey(registry, "uninstall key", kUninstallKey))
        return removal::Verdict::Incomplete;
    return verdict;
}

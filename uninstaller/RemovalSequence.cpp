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
#include "uninstaller/EngineFolders.h"
#include "uninstaller/MorrantTexts.h"
#include "uninstaller/PlaceIdentity.h"
#include "uninstaller/ProtectedPlaces.h"
#include "uninstaller/SharedFileRelease.h"

namespace {

const char kAppletName[] = "\\bdeadmin.cpl";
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
        std::vector<FolderScope> scopes;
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
        const bool refused = std::find(scopes.begin(), scopes.end(), FolderScope::Refused) != scopes.end();
        // The configuration file may lie in the folder that goes whole.
        const size_t engineFolder =
            static_cast<size_t>(std::find(scopes.begin(), scopes.end(), FolderScope::EngineFolder) - scopes.begin());
        if (refused)
            run_log::Line("the configuration file and the other DLL directories stay with it");
        else if (engineFolder < scopes.size())
            RemoveConfigFile(configFile, scopes[engineFolder], dllPaths[engineFolder], installerFolder, deletions);
        else
            RemoveConfigFile(configFile, FolderScope::Nothing, std::string(), installerFolder, deletions);
        phase_times::Mark("configuration file");
        for (size_t i = 0; i < dllPaths.size(); ++i) {
            if (!refused || scopes[i] == FolderScope::Refused)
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

/*
 * Takes the installation's share off the system's shared-file counts while the engine is being
 * removed. ReleaseSharedFileCounts first reads the record in the uninstall entry and clears it,
 * then opens the key that holds the counts and passes each path to TakeOne, which changes one
 * value and logs the outcome. Both steps share the one Registry object, so its current key decides
 * which values are read and written.
 */
#include "uninstaller/SharedFileRelease.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/SharedCountValue.h"
#include "common/SpecialFolder.h"
#include "core/shared_counts/SharedCounts.h"
#include "installer/SharedFiles.h"
#include "payload/PayloadEntries.h"

namespace {

using shared_counts::Change;
using shared_counts::Found;

// Expects the key of the counts to be open already, since the path itself is the value's name. A
// count of 3 is written back as 2, while a count of 1 is deleted.
void TakeOne(Registry& registry, const std::string& path) {
    const Found found = ReadCountValue(registry, path);
    const Change change = shared_counts::AtRemoval(found);
    const std::string subject = "shared-file count of " + run_log::Path(path) + ": ";
    try {
        switch (change.kind) {
            case Change::Kind::Leave:
                run_log::Line(subject + (found.kind == Found::Kind::Absent
                                             ? "none, nothing taken off"
                                             : "left as it is, it holds no count this program reads"));
                return;
            case Change::Kind::Delete:
                registry.DeleteValue(path);
                run_log::Line(subject + "1 taken off, none left: deleted");
                return;
            case Change::Kind::Write:
                registry.WriteNumber(path, change.count);
                run_log::Line(subject + "1 taken off, " + std::to_string(change.count) +
                              " left: other programs still count on it; it is removed with the engine all the same");
                return;
        }
    } catch (const RegistryError& error) {
        // Caught here for each value, so a count that cannot be changed does not keep the
        // remaining paths from their turn.
        run_log::Line(subject + "stays as it is, " + error.what() + ", " +
                      run_log::ErrorText(static_cast<DWORD>(error.Code())));
    }
}

}  // namespace

void ReleaseSharedFileCounts(Registry& registry, const std::string& installDirectory, const std::string& systemFolder) {
    registry.ReturnToRoot();
    if (!registry.EnterKey(kUninstallEntryPath, false)) {
        run_log::Line("shared-file counts: no uninstall entry to say they were added, none taken off");
        return;
    }
    const Found added = ReadCountValue(registry, kCountsAddedValue);
    // A missing record, an unreadable one and a 0 left by an earlier removal all end here.
    if (added.kind != Found::Kind::Count || added.count == 0) {
        run_log::Line("shared-file counts: the installation added none, none taken off");
        registry.ReturnToRoot();
        return;
    }
    // Checked before the record is cleared, so a run that cannot build the paths leaves it for a
    // later one.
    if (installDirectory.empty() || systemFolder.empty()) {
        run_log::Line("shared-file counts: the engine's folders are unknown, none taken off");
        registry.ReturnToRoot();
        return;
    }
    try {
        // If the run breaks off after this write, counts may stay one too high, but a repeat
        // cannot make them too low.
        registry.WriteNumber(kCountsAddedValue, 0);
    } catch (const RegistryError& error) {
        run_log::Line(std::string("shared-file counts: none taken off, ") + error.what() + ", " +
                      run_log::ErrorText(static_cast<DWORD>(error.Code())));
        registry.ReturnToRoot();
        return;
    }
    registry.ReturnToRoot();
    if (!registry.EnterKey(kSharedDllsKey, false)) {
        run_log::Line("shared-file counts: the key is absent, refused or a registry link, none taken off");
        return;
    }
    const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
    for (const std::string& path : SharedFilePaths(PayloadFileNames(), installDirectory, systemFolder, windows))
        TakeOne(registry, path);
    registry.ReturnToRoot();
}

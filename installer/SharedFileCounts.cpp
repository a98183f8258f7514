/*
 * Carries the shared-file counts across the file swap in two phases. The constructor only reads:
 * it fixes the list of paths, whether each file was there, the record of counts already added and
 * the UseCount. Write later puts these notes, with each count read afresh, through the rules in
 * shared_counts, stores what they yield and logs the outcome per file. The object must therefore
 * be built before the swap places anything.
 */
#include "installer/SharedFileCounts.h"

#include "common/FileSystem.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/SharedCountValue.h"
#include "installer/SharedFiles.h"

#include <windows.h>

#include <string_view>

namespace {

using shared_counts::Change;
using shared_counts::Found;

// The value `name` of the key `path`, read through a cursor of its own: a key
// that is absent, refused or a registry link holds none.
Found CountAt(const char* path, const char* name) {
    Registry registry;
    return registry.EnterKey(path, false) ? ReadCountValue(registry, name) : Found{};
}

}  // namespace

SharedFileCounts::SharedFileCounts(const std::vector<SwapItem>& items,
                                   const std::string& installDirectory,
                                   const std::string& systemFolder,
                                   const std::string& windowsFolder) {
    std::vector<std::string_view> names;
    for (const SwapItem& item : items)
        names.push_back(item.staged);
    for (std::string& path : SharedFilePaths(names, installDirectory, systemFolder, windowsFolder)) {
        // Asked now because a placed file exists after the swap in either case, and Write hands
        // the earlier state to AtInstallation.
        const bool there = FileExists(path);
        files_.push_back({std::move(path), there});
    }
    const Found added = CountAt(kUninstallEntryPath, kCountsAddedValue);
    // A record that is absent, unreadable or 0 makes this a first installation.
    countsAdded_ = added.kind == Found::Kind::Count && added.count != 0;
    useCount_ = CountAt(kEngineKeyPath, kUseCountValue);
}

std::string SharedFileCounts::UseCountText() const {
    return std::to_string(shared_counts::UseCountAtInstallation(useCount_, countsAdded_));
}

void SharedFileCounts::Write(Registry& registry) const {
    run_log::Line(countsAdded_ ? "shared-file counts: added by an earlier installation, none added again"
                               : "shared-file counts: a first installation, 1 added to each");
    if (!registry.EnterKey(kSharedDllsKey, true))
        throw RegistryError(ERROR_CANTOPEN, std::string("Failed to open or create key '") + kSharedDllsKey + "'");
    for (const File& file : files_) {
        const Found found = ReadCountValue(registry, file.path);
        const Change change = shared_counts::AtInstallation(found, file.wasThere, countsAdded_);
        std::string what;
        if (change.kind == Change::Kind::Write) {
            registry.WriteNumber(file.path, change.count);
            // With a count of 2 found and 3 to write, the log says "3, was 2".
            what = std::to_string(change.count) +
                   (found.kind == Found::Kind::Count ? ", was " + std::to_string(found.count)
                    : file.wasThere && !countsAdded_ ? ", the file was there without a count"
                                                     : ", there was none");
        } else {
            what = found.kind == Found::Kind::Unreadable ? "left as it is, it holds no count this program reads"
                                                         : std::to_string(found.count) + ", kept";
        }
        run_log::Line("shared-file count of " + run_log::Path(file.path) + ": " + what);
    }
    // Back to the root, as the next path starts there and not below the counts' key.
    registry.ReturnToRoot();
    if (countsAdded_)
        return;
    // Opened, never created: the uninstall entry has to exist by now, or this raises.
    if (!registry.EnterKey(kUninstallEntryPath, false))
        throw RegistryError(ERROR_CANTOPEN, std::string("Failed to open key '") + kUninstallEntryPath + "'");
    // Comes after the loop, so a count that cannot be written raises before the record is made.
    registry.WriteNumber(kCountsAddedValue, 1);
    registry.ReturnToRoot();
}

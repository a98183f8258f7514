// Putting the new engine in place whole or not at all. The archive is
// extracted into a staging folder of its own inside the install directory,
// on the same volume, so that every later step is a rename: each earlier file
// is renamed into a backup, each new file into place. When a step fails,
// every new file goes and every backup comes back; when all succeed, the
// backups are deleted. A run cut short leaves the two folders under names
// nothing else has, and the next run finishes them before it starts.
#pragma once

#include "InstallSequence.h"
#include "Scoped.h"

#include <optional>
#include <string>
#include <vector>

// One file to put in place: its name in the staging folder, the path it goes
// to, and where the earlier file of that path waits while the swap runs (on
// the target's volume, so that taking it aside is a rename).
struct SwapItem {
    std::string staged;
    std::string target;
    std::string backup;
};

class EngineSwap {
  public:
    // Makes the staging folder in `installDirectory` (which ends in a
    // backslash) fresh and holds it, opened without following a link, until
    // the swap ends; the backup folder beside it likewise once the first
    // earlier file needs it. Raises std::runtime_error when either cannot be
    // made so.
    explicit EngineSwap(const std::string& installDirectory);
    EngineSwap(const EngineSwap&) = delete;
    EngineSwap& operator=(const EngineSwap&) = delete;
    // Undoes a swap that was not committed.
    ~EngineSwap();

    // The folder the archive is extracted into, with its trailing backslash.
    const std::string& StagingFolder() const { return staging_; }
    // Where an earlier file of the install directory named `name` waits.
    std::string BackupOf(const std::string& name) const { return backup_ + name; }

    // Puts each item in place: the earlier file at its target into its
    // backup, then the staged file onto the target. A target that already
    // holds the staged file's bytes is left as it is (an engine library
    // reinstalled over itself may be held loaded). Returns the first step
    // that failed; what was done until then stays for Undo.
    std::optional<InstallFailure> SwapIn(const std::vector<SwapItem>& items);

    // Ends the swap: deletes the backups and both folders. A backup that
    // cannot be deleted because a program holds it (Windows lets a loaded
    // library be renamed, never deleted) is renamed aside in its target's
    // folder and deleted at the next start of Windows (scheduled under the
    // name the system has it by), which sets `restartRequired`.
    void Commit(bool& restartRequired);

    // Every new file goes and every backup comes back; both folders go. A
    // backup that cannot come back stays in its place for the next run.
    void Undo();

  private:
    struct Step {
        SwapItem item;
        bool backedUp = false;
        bool placed = false;
    };
    void RemoveFolders();

    std::string staging_, backup_;  // with trailing backslashes
    ScopedHandle stagingHeld_, backupHeld_;
    std::vector<Step> done_;
    bool ended_ = false;
};

// Finishes what a run cut short left: in the install directory's backup
// folder, a backup whose file the install directory lacks goes back, every
// other one goes; the staging folder goes with what it holds; beside each of
// `placedTargets`, a backup goes back where the target is missing and is
// deleted otherwise; a backup that a program holds goes aside and is deleted
// at the next start of Windows, which sets `restartRequired`. Folders are
// found by their exact names, never entered through a link (a link of that
// name is removed, not what it points at). The caller has checked the
// install directory's levels; with an empty `installDirectory` (there are
// none) only the placed files' backups are looked at.
void FinishCutShortRun(const std::string& installDirectory,
                       const std::vector<std::string>& placedTargets,
                       bool& restartRequired);

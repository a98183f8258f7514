// Putting the new engine in place whole or not at all. The archive is
// extracted into a staging folder of its own inside the install directory;
// each earlier file is renamed into a backup, each new file into place, every
// act recorded in the installation's transaction first (InstallTransaction.h),
// which undoes them when a step fails and deletes the backups once the
// installation is committed.
#pragma once

#include "common/ProtectedFolder.h"
#include "common/Scoped.h"
#include "installer/InstallFailure.h"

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

class InstallTransaction;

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

    // The folder the archive is extracted into, with its trailing backslash.
    const std::string& StagingFolder() const { return staging_; }
    // Where an earlier file of the install directory named `name` waits.
    std::string BackupOf(const std::string& name) const { return backup_ + name; }

    // Puts each item in place inside `transaction`: records every act of the
    // swap in one batch, then, item by item, renames the earlier file at the
    // target into its backup and the staged file onto the target, never
    // replacing: the target only ever holds a whole file. A target outside
    // the install directory (the system or the Windows folder, which may lie
    // on another volume) first receives the staged file under a temporary
    // name beside it (a rename on the same volume, else a copy, flushed). A target that already holds the staged
    // file's bytes is left as it is (an engine library reinstalled over
    // itself may be held loaded). Returns the first step that failed; the
    // transaction's undo puts back what was done until then.
    std::optional<InstallFailure> SwapIn(const std::vector<SwapItem>& items, InstallTransaction& transaction);

    // Waits until the placed files take their folders' access (set while the
    // installation goes on) and lets go of both folders, so that the
    // transaction can remove them.
    void Release();

  private:
    std::string installDirectory_, staging_, backup_;  // with trailing backslashes
    ScopedHandle stagingHeld_, backupHeld_;
    std::optional<AccessReset> access_;
};

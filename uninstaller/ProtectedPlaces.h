// The places a removal must leave, whatever a registry value names: drive
// and share roots, the Windows folder with all it holds, the program-files
// and common-files folders, ProgramData, the users folder and the profiles.
#pragma once

#include <memory>
#include <string>

#include "common/Scoped.h"

class IdentityRun;

// What the guard makes of a directory a removal is about to be given.
enum class TreeGuard {
    May,         // nothing that must stay is there, above it or inside it
    Protected,   // it is, or holds, a place that must stay
    Unresolved,  // it, or a place that must stay, cannot be told: nothing can be shown safe
};

// What DeleteDirectoryTree may do with `path`,
// compared by the identity of the places (volume and file index), whatever
// name, alias or link leads there: never a drive or share root, the Windows
// folder or anything inside it (the system folder, SysWOW64, and the same
// reached through "sysnative"), either program-files or common-files folder,
// ProgramData, the users folder or a profile folder, nor a folder that
// contains one of them: Protected. A path not written plainly (see
// IsPlainFullPath) is Unresolved, and so is everything when one of those folders cannot be
// resolved. Each volume's serial number is asked once per call, or
// once per RemovalRun.
TreeGuard GuardTreeRemoval(const std::string& path);

// Whether GuardTreeRemoval allows the removal.
bool MayRemoveDirectoryTree(const std::string& path);

// One removal run (one at a time): the places that must stay are gathered
// once, on a thread of their own from the run's start while the removal does
// its first steps, awaited by the run's first guard question and kept until
// it ends; every identity question of the removal shares the run's volume
// serial numbers. The place each question is about is looked up anew every
// time. Without a run, each guard question gathers them itself.
class RemovalRun {
  public:
    RemovalRun();
    ~RemovalRun();
    RemovalRun(const RemovalRun&) = delete;
    RemovalRun& operator=(const RemovalRun&) = delete;

    struct Gathered;

  private:
    friend TreeGuard GuardTreeRemoval(const std::string& path);
    // Until it returns, the gathering thread writes into gathered_.
    void AwaitGathering();
    std::unique_ptr<IdentityRun> identities_;
    std::unique_ptr<Gathered> gathered_;
    ScopedHandle gathering_;
    RemovalRun* previous_;
};

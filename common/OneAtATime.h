// Only one Kelvane or Morrant at a time on the machine: two installations, or
// an installation and a removal, would work on the same files and keys. A
// named mutex in the global namespace, so that runs in other sessions (a
// deployment tool's service, another user) count too.
#pragma once

#include "Scoped.h"

// The application titles of the two programs, which name their taskbar entries.
inline constexpr char kInstallerTitle[] = "Kelvane";
inline constexpr char kUninstallerTitle[] = "Morrant";

class OneAtATime {
  public:
    // Takes the mutex if nobody holds it; held until destruction. One left
    // behind by a run that was killed is taken over.
    OneAtATime();
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;
    ~OneAtATime();

    // Whether this run holds it; false: another Kelvane or Morrant runs.
    bool Acquired() const { return acquired_; }

  private:
    ScopedHandle mutex_;
    bool acquired_ = false;
};

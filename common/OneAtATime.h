// Only one Kelvane or Morrant at a time on the machine: two installations, or
// an installation and a removal, would work on the same files and keys. A
// named mutex that runs in every session see (a deployment tool's service,
// another user), in a place that only administrators can create: any user
// who could make the name first could otherwise hold it and have every
// installation and removal end as if another one ran.
#pragma once

#include <string>

#include "Scoped.h"

// The application titles of the two programs, which name their taskbar entries.
inline constexpr char kInstallerTitle[] = "Kelvane";
inline constexpr char kUninstallerTitle[] = "Morrant";
// The class of the window layer's application window, which carries the title.
inline constexpr wchar_t kApplicationWindowClass[] = L"BdeSetupApplication";

class OneAtATime {
  public:
    // Takes the mutex if nobody holds it; held until destruction. One left
    // behind by a run that was killed is taken over.
    //
    // The mutex lives in a private namespace bounded by the Administrators
    // group and open to the Administrators and SYSTEM only: nobody else can
    // create or open it. Where the system has no private namespaces, it has
    // the global name instead, made with the same access and owned by the
    // Administrators; an object of that name that another account made, or
    // that denies us access, is not one of ours and blocks nothing.
    OneAtATime();
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;
    ~OneAtATime();

    // Whether this run may go on; false: another Kelvane or Morrant runs.
    bool Acquired() const { return acquired_; }

  private:
    void Take();

    ScopedPrivateNamespace namespace_;
    ScopedHandle mutex_;
    bool acquired_ = false;
    bool held_ = false;  // the mutex is ours to release
};

// Brings the window of another running program of the window layer whose
// application title is `title` to the front: its main form, or the box that
// form has open; restored first if it was minimised. False if that program
// shows no window.
bool BringProgramToFront(const std::string& title);

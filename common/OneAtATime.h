// Only one Kelvane or Morrant at a time on the machine: two installations, or
// an installation and a removal, would work on the same files and keys. A
// named mutex that runs in every session see (a deployment tool's service,
// another user), in a place that only administrators can create: any user
// who could make the name first could otherwise hold it and have every
// installation and removal end as if another one ran.
#pragma once

#include <string>

#include "common/ExitCodes.h"
#include "common/Scoped.h"

// The application titles of the two programs, which name their taskbar entries.
inline constexpr char kInstallerTitle[] = "Kelvane";
inline constexpr char kUninstallerTitle[] = "Morrant";
// The class of the window layer's application window, which carries the title.
inline constexpr wchar_t kApplicationWindowClass[] = L"BdeSetupApplication";

// The names the mark lives under; tests give others.
struct OneRunNames {
    const wchar_t* boundary;
    const wchar_t* namespaceAlias;
    const wchar_t* mutexInNamespace;
    const wchar_t* globalMutex;  // where the system has no private namespaces
};
inline constexpr OneRunNames kOneRunNames = {L"Kelvane-Morrant", L"Kelvane-Morrant", L"Kelvane-Morrant\\OneAtATime",
                                             L"Global\\Kelvane-Morrant-OneAtATime"};

class OneAtATime {
  public:
    // Takes the mutex if nobody holds it; held until destruction. One left
    // behind by a run that was killed is taken over.
    //
    // The mutex lives in a private namespace bounded by the Administrators
    // group and open to the Administrators and SYSTEM only: nobody else can
    // create or open it. Where the system has no private namespaces, it has
    // the global name instead, made with the same access and owned by the
    // Administrators. There anybody may make the name first: an object of
    // that name that another account made, or that denies us access, or an
    // object of another kind, is not one of ours, and since it hides whether
    // a run of ours works, the answer is Failed (the log says whose it is),
    // never a run beside another.
    explicit OneAtATime(const OneRunNames& names = kOneRunNames);
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;
    ~OneAtATime();

    enum class State {
        Acquired,       // this run may go on
        HeldByAnother,  // another Kelvane or Morrant holds the mutex
        Failed,         // the mutex could not be made or opened; the log has the system's error
    };
    State Answer() const { return state_; }
    bool Acquired() const { return state_ == State::Acquired; }
    bool HeldByAnother() const { return state_ == State::HeldByAnother; }
    // How a run that may not go on ends: 1618 only when another run holds
    // the mutex, so that a deployment tool tries again later; a mark that
    // cannot be had is a failure, which trying again does not mend.
    Outcome Refusal() const { return HeldByAnother() ? Outcome::AnotherRunning : Outcome::Failed; }

  private:
    void Take();
    void Fail(const std::string& what, DWORD error);

    ScopedPrivateNamespace namespace_;
    ScopedHandle mutex_;
    State state_ = State::Failed;
    bool held_ = false;  // the mutex is ours to release
};

// Brings the window of another running program of the window layer whose
// application title is `title` to the front: its main form, or the box that
// form has open; restored first if it was minimised. False if that program
// shows no window.
bool BringProgramToFront(const std::string& title);

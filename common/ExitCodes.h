// How a run of Kelvane or Morrant ended, and the exit code each outcome gives,
// in both modes. The codes are those of the Windows Installer, which
// deployment tools already read: 1618 tells them to try again later, 3010
// to schedule a restart, 1622 that the log asked for cannot be created.
#pragma once

enum class Outcome {
    Done,             // everything done
    Cancelled,        // the user said no before anything was changed
    Failed,           // a step failed; the log tells which and why
    AnotherRunning,   // another Kelvane or Morrant runs; nothing was touched
    RestartRequired,  // done, and a restart of Windows finishes it
    LogNotCreated,    // the log asked for cannot be created; nothing was touched
};

struct ExitCodeRow {
    Outcome outcome;
    int code;
    const char* meaning;  // as the log words it
};

inline constexpr ExitCodeRow kExitCodes[] = {
    {Outcome::Done, 0, "done"},
    {Outcome::Cancelled, 1602, "cancelled by the user"},
    {Outcome::Failed, 1603, "failed"},
    {Outcome::AnotherRunning, 1618, "another Kelvane or Morrant is running"},
    {Outcome::LogNotCreated, 1622, "the log cannot be created"},
    {Outcome::RestartRequired, 3010, "done, a restart of Windows finishes it"},
};

constexpr const ExitCodeRow& RowOf(Outcome outcome) {
    for (const ExitCodeRow& row : kExitCodes) {
        if (row.outcome == outcome)
            return row;
    }
    return kExitCodes[2];  // unreachable: every outcome has its row
}

constexpr int ExitCodeOf(Outcome outcome) {
    return RowOf(outcome).code;
}

static_assert(ExitCodeOf(Outcome::Done) == 0 && ExitCodeOf(Outcome::Cancelled) == 1602 &&
              ExitCodeOf(Outcome::Failed) == 1603 && ExitCodeOf(Outcome::AnotherRunning) == 1618 &&
              ExitCodeOf(Outcome::RestartRequired) == 3010 && ExitCodeOf(Outcome::LogNotCreated) == 1622);

// An installation as one transaction. Every act that changes the machine is
// recorded in the journal before it is done: a folder made, a carved part, a
// file taken aside into its backup, a file placed (with the temporary name
// it is copied to first), a registry key made, a registry value written
// (with what it was). Records go to the file a batch at a time, flushed
// once, and only then are the acts done. When every file is placed and every
// value written, the commit mark follows; then the backups go and the
// journal with them. Undo walks the journal backwards and puts back what
// each act changed, whether the act ran or not. A run cut short leaves the
// journal: the next run of either program rolls it back, or, with the mark,
// finishes it, before it does anything else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Registry.h"
#include "common/Scoped.h"
#include "core/journal/JournalRecords.h"

// The places an installation on this machine touches.
struct InstallPlaces {
    std::string windows, system;             // without trailing backslash
    std::string installDirectory;            // with trailing backslash
    std::vector<std::string> levels;         // the install directory's levels, without trailing backslash
    std::string temp;                        // the Windows folder's Temp, without trailing backslash
    std::string staging, backup;             // with trailing backslashes
    std::vector<std::string> placedTargets;  // kPlacements' targets, in their order
    std::string temporaryCopy;               // the carving's working copy
    std::string journal;                     // the journal file
};

// From the Windows, system and program-files folders (without trailing backslash).
InstallPlaces PlacesOf(const std::string& windows, const std::string& system, const std::string& programFiles);

// The places and keys a journal of this machine may name.
journal::Scope ScopeOf(const InstallPlaces& places);

// Why a journal could not be settled or written: the message (naming the
// file or key) and the system's code.
struct TransactionFailure {
    std::string message;
    DWORD code = 0;
};

// Settles the journal a run before left, if any: without a commit mark, every
// act it names is undone (backups over targets, new files deleted, values
// restored, keys it made removed when empty); with one, its backups and
// folders are deleted. Each act is logged. A journal is trusted only when it
// is a file of its own (no link), owned by the Administrators or SYSTEM, and
// names only the places of `places` and the table's keys. Answers nothing
// when there was none or it is settled (then it is deleted); else why it
// stays (an act that cannot be undone now keeps it for the next run). A
// backup that a program holds after a committed run goes aside until the
// next start of Windows, which sets `restartRequired`.
std::optional<TransactionFailure> SettleEarlierRun(const InstallPlaces& places, bool& restartRequired);

class InstallTransaction final : public RegistryObserver {
  public:
    // Creates the journal fresh (never through a link; a file of that name
    // must have been settled before). Raises TransactionError when it cannot.
    explicit InstallTransaction(const InstallPlaces& places);
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;
    ~InstallTransaction();

    // Writes `batch` to the journal and flushes it: the acts may begin.
    void Record(const std::vector<journal::Record>& batch);

    // Called right before each act is done (the seam's moment).
    void Act();

    // Records a key to be made, a value to be written: one record each,
    // written before the act; the journal is flushed with the commit mark.
    void BeforeKeyCreated(const std::string& path) override;
    void BeforeValueWritten(const std::string& key, const std::string& name, const StoredValue* earlier) override;

    // Writes the commit mark and flushes it, then deletes the backups, the
    // staging and backup folders and the journal. A backup that a program
    // holds goes aside until the next start, which sets `restartRequired`.
    void Commit(bool& restartRequired);

    // Undoes every recorded act, last first; the journal goes when all are
    // undone. Answers the first act that could not be undone: the journal
    // then stays for the next run.
    std::optional<TransactionFailure> Undo();

    // The time spent writing and flushing the journal since the last call, in milliseconds.
    double TakeJournalMilliseconds();

  private:
    void Write(const std::string& bytes, bool flush);

    InstallPlaces places_;
    ScopedHandle file_;
    std::vector<journal::Record> records_;
    bool committed_ = false;
    bool settled_ = false;
    double journalMilliseconds_ = 0;
    int acts_ = 0;
};

// A journal that cannot be made or written; the run ends before any act.
class TransactionError : public std::runtime_error {
  public:
    TransactionError(const std::string& message, DWORD code) : std::runtime_error(message), code_(code) {}
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

// For the tests of every act's failure and of a run killed at an act: `hook`
// is called with each act's number (from 1), and whether the commit mark is
// written, right before the act is done;
// what it raises fails the act, and it may end the process there (nullptr:
// nothing is called, as in the programs).
void SetActHook(void (*hook)(int act, bool afterMark));

// Likewise for the undo: `hook` is called with the number of each record
// (from 1, the last recorded first) right before its act is undone.
void SetUndoHook(void (*hook)(int record));

// What a removal makes of the entries it could not delete, and the verdict
// they give: platform-neutral, so that the rules are tested natively.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace removal {

// System error codes the rules look at (the values Windows gives them).
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;

// Why a file whose deletion failed stays.
enum class DeleteFailure {
    Gone,     // it was not there (any more): nothing stays
    InUse,    // a program holds it: its deletion can wait for the next start
    Lasting,  // read-only, no rights, anything else: nothing finishes it by itself
};

// A sharing violation is a program holding the file. "Access denied" is in
// use only when neither the read-only attribute nor the rights explain it:
// the file opens for deletion (so its rights allow it) and still will not go,
// which is what a loaded library or a running program does on Windows.
DeleteFailure ClassifyDeleteFailure(std::uint32_t error, bool readOnly, bool opensForDeletion);

// What became of one entry the removal set out to delete, or came upon.
enum class Fate {
    Gone,       // deleted, or not there
    Scheduled,  // in use: deleted at the next start of Windows
    Kept,       // not the engine's, or a place that must stay: kept on purpose
    Failed,     // the engine's, and it stays
};

// How a removal ended, from the fates of its entries.
enum class Verdict {
    Complete,     // everything of the engine is gone
    AtNextStart,  // the rest goes at the next start of Windows
    Incomplete,   // something of the engine stays that nothing will finish
};

class Tally {
  public:
    void Note(Fate fate) {
        scheduled_ = scheduled_ || fate == Fate::Scheduled;
        failed_ = failed_ || fate == Fate::Failed;
    }
    Verdict Result() const {
        if (failed_)
            return Verdict::Incomplete;
        return scheduled_ ? Verdict::AtNextStart : Verdict::Complete;
    }

  private:
    bool scheduled_ = false;
    bool failed_ = false;
};

// What a folder that would not go owes its state to, from what stayed inside
// it: the fate the folder itself gets (Failed if the removal of an empty
// folder failed).
struct Inside {
    bool failed = false;     // something of the engine stays in it
    bool kept = false;       // something not the engine's stays in it
    bool scheduled = false;  // something in it goes at the next start
    void Add(Fate fate) {
        failed = failed || fate == Fate::Failed;
        kept = kept || fate == Fate::Kept;
        scheduled = scheduled || fate == Fate::Scheduled;
    }
};
// A folder that holds only what goes at the next start, or an empty one that
// a program holds (`inUse`: its removal failed with a sharing violation, as
// when it is a program's current directory), is scheduled after what it
// holds; one that holds what stays for good stays with it (failed when that
// is the engine's, kept otherwise); any other that would not go has failed.
Fate FolderFate(const Inside& inside, bool inUse);

// Whether a file name in a folder that is not the engine's own is one of the
// engine's: one of `engineNames`, the payload's names (any letter case), or a
// file the unzip library left there: a file in use it renamed aside ("old"
// with up to four hexadecimal digits and ".tmp") or an unfinished entry
// ("unz", likewise).
bool IsEngineFileName(std::string_view name, const std::vector<std::string_view>& engineNames);
bool IsEngineFileName(std::wstring_view name, const std::vector<std::string_view>& engineNames);

}  // namespace removal

#include "OneAtATime.h"

#include "RunLog.h"

namespace {

const wchar_t kMutexName[] = L"Global\\Kelvane-Morrant-OneAtATime";

}  // namespace

OneAtATime::OneAtATime() {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    const run_log::CallResult created = run_log::Checked(mutex != nullptr);
    mutex_.Reset(mutex);
    if (!created.succeeded) {
        // Access denied: it exists, made by a run of another account.
        run_log::Step("open the one-run-at-a-time mutex", created);
        return;
    }
    // Abandoned: its holder was killed; what it did is for this run to finish.
    const DWORD waited = WaitForSingleObject(mutex_.Get(), 0);
    acquired_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (acquired_)
        run_log::Line(waited == WAIT_ABANDONED ? "one run at a time: taken over from a run that was ended"
                                               : "one run at a time: taken");
    else
        run_log::Line("one run at a time: held by another Kelvane or Morrant");
}

OneAtATime::~OneAtATime() {
    if (acquired_)
        ReleaseMutex(mutex_.Get());
}

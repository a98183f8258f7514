#include "OneAtATime.h"

#include <aclapi.h>
#include <sddl.h>

#include "CodePage.h"
#include "Ownership.h"
#include "RunLog.h"

namespace {

const wchar_t kBoundaryName[] = L"Kelvane-Morrant";
const wchar_t kNamespaceAlias[] = L"Kelvane-Morrant";
const wchar_t kMutexInNamespace[] = L"Kelvane-Morrant\\OneAtATime";
// Where the system has no private namespaces.
const wchar_t kGlobalMutexName[] = L"Global\\Kelvane-Morrant-OneAtATime";
// Owned by the Administrators; all access for them and SYSTEM, none for anyone else.
const wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// What the mutex is opened for: waiting, releasing, and reading its owner.
constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
// A namespace that exists but is gone before it can be opened has lost its
// last run in the moment between; it is made anew, a few times at most.
constexpr int kNamespaceAttempts = 8;

std::string ErrorText(DWORD code) {
    return "error " + std::to_string(code) + ": " + run_log::SystemErrorText(code);
}

// The private namespace, created or opened. Invalid when it cannot be had:
// `unavailable` then tells whether the system offers none (or not to this
// run's account), rather than one that exists and cannot be opened.
ScopedPrivateNamespace OpenNamespace(SECURITY_ATTRIBUTES& security, DWORD& error, bool& unavailable) {
    unavailable = true;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
        error = GetLastError();
        return {};
    }
    HANDLE boundary = CreateBoundaryDescriptorW(kBoundaryName, 0);
    if (boundary == nullptr) {
        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_CALL_NOT_IMPLEMENTED;
        return {};
    }
    // May move the descriptor: owned only once it is final.
    const BOOL added = AddSIDToBoundaryDescriptor(&boundary, administrators);
    const ScopedBoundaryDescriptor owned(boundary);
    if (!added) {
        error = GetLastError();
        return {};
    }
    for (int attempt = 0; attempt < kNamespaceAttempts; ++attempt) {
        ScopedPrivateNamespace created(CreatePrivateNamespaceW(&security, boundary, kNamespaceAlias));
        if (created)
            return created;
        error = GetLastError();
        // Anything else: no namespaces here, or not for this account.
        if (error != ERROR_ALREADY_EXISTS)
            return {};
        unavailable = false;
        ScopedPrivateNamespace opened(OpenPrivateNamespaceW(boundary, kNamespaceAlias));
        if (opened)
            return opened;
        error = GetLastError();
    }
    return {};
}

}  // namespace

OneAtATime::OneAtATime() {
    ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                              descriptor.Receive(), nullptr)) {
        run_log::Step("describe the one-run-at-a-time mutex's access", run_log::Checked(FALSE));
        return;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.Get(), FALSE};

    DWORD error = ERROR_SUCCESS;
    bool unavailable = false;
    namespace_ = OpenNamespace(security, error, unavailable);
    if (namespace_) {
        mutex_.Reset(CreateMutexExW(&security, kMutexInNamespace, 0, kMutexAccess));
        if (!mutex_) {
            run_log::Line("one run at a time: the mutex cannot be opened, " + ErrorText(GetLastError()));
            return;
        }
        Take();
        return;
    }
    if (!unavailable) {
        // It exists, and only a run of ours can have made it.
        run_log::Line("one run at a time: held by another Kelvane or Morrant (its namespace cannot be opened, " +
                      ErrorText(error) + ")");
        return;
    }

    run_log::Line("one run at a time: no private namespace (" + ErrorText(error) + "), the global name instead");
    mutex_.Reset(CreateMutexExW(&security, kGlobalMutexName, 0, kMutexAccess));
    const DWORD created = GetLastError();
    // Ours always grant the Administrators and SYSTEM all access, and are theirs.
    const bool foreign = mutex_
                             ? created == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex_.Get(), SE_KERNEL_OBJECT)
                             : created == ERROR_ACCESS_DENIED;
    if (foreign) {
        mutex_.Reset();
        acquired_ = true;
        run_log::Line("one run at a time: the global name belongs to another account, no run of ours: ignored");
        return;
    }
    if (!mutex_) {
        run_log::Line("one run at a time: the mutex cannot be opened, " + ErrorText(created));
        return;
    }
    Take();
}

void OneAtATime::Take() {
    // Abandoned: its holder was killed; what it did is for this run to finish.
    const DWORD waited = WaitForSingleObject(mutex_.Get(), 0);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    acquired_ = held_;
    if (acquired_)
        run_log::Line(waited == WAIT_ABANDONED ? "one run at a time: taken over from a run that was ended"
                                               : "one run at a time: taken");
    else
        run_log::Line("one run at a time: held by another Kelvane or Morrant");
}

OneAtATime::~OneAtATime() {
    if (held_)
        ReleaseMutex(mutex_.Get());
}

bool BringProgramToFront(const std::string& title) {
    const HWND application = FindWindowW(kApplicationWindowClass, code_page::ToWide(title, CP_UTF8).c_str());
    if (application == nullptr || !IsWindowVisible(application))
        return false;
    // The restore shows its forms again (the window layer's application window does so).
    if (IsIconic(application))
        ShowWindow(application, SW_RESTORE);
    SetForegroundWindow(GetLastActivePopup(application));
    return true;
}

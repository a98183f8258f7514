#include "common/OneAtATime.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/CodePage.h"
#include "common/Ownership.h"
#include "common/RunLog.h"

namespace {

// Owned by the Administrators; all access for them and SYSTEM, none for anyone else.
const wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// What the mutex is opened for: waiting, releasing, and reading its owner.
constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
// A namespace that exists but is gone before it can be opened has lost its
// last run in the moment between; it is made anew, a few times at most.
constexpr int kNamespaceAttempts = 8;

// The private namespace, created or opened. Invalid when it cannot be had:
// `unavailable` then tells whether the system offers none (or not to this
// run's account), rather than one that exists and cannot be opened.
ScopedPrivateNamespace OpenNamespace(const OneRunNames& names,
                                     SECURITY_ATTRIBUTES& security,
                                     DWORD& error,
                                     bool& unavailable) {
    unavailable = true;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
        error = GetLastError();
        return {};
    }
    HANDLE boundary = CreateBoundaryDescriptorW(names.boundary, 0);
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
        ScopedPrivateNamespace created(CreatePrivateNamespaceW(&security, boundary, names.namespaceAlias));
        if (created)
            return created;
        error = GetLastError();
        // Anything else: no namespaces here, or not for this account.
        if (error != ERROR_ALREADY_EXISTS)
            return {};
        unavailable = false;
        ScopedPrivateNamespace opened(OpenPrivateNamespaceW(boundary, names.namespaceAlias));
        if (opened)
            return opened;
        error = GetLastError();
    }
    return {};
}

// An owner for the log: its account name where the system knows one, and its SID.
std::string AccountText(const std::string& sid) {
    if (sid.empty())
        return "an owner that cannot be read";
    ScopedLocalMemory<PSID> binary;
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (!ConvertStringSidToSidA(sid.c_str(), binary.Receive()) ||
        !LookupAccountSidW(nullptr, binary.Get(), name, &nameSize, domain, &domainSize, &use))
        return "the account " + sid;
    const std::wstring account = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return "the account " + code_page::ToUtf8(account) + " (" + sid + ")";
}

}  // namespace

OneAtATime::OneAtATime(const OneRunNames& names) {
    ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                              descriptor.Receive(), nullptr)) {
        Fail("its access cannot be described", GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.Get(), FALSE};

    DWORD error = ERROR_SUCCESS;
    bool unavailable = false;
    namespace_ = OpenNamespace(names, security, error, unavailable);
    if (namespace_) {
        mutex_.Reset(CreateMutexExW(&security, names.mutexInNamespace, 0, kMutexAccess));
        if (!mutex_) {
            Fail("the mutex cannot be opened", GetLastError());
            return;
        }
        Take();
        return;
    }
    if (!unavailable) {
        // It exists, yet a run of ours, which may open it, cannot: that is no
        // sign of another run holding the mutex.
        Fail("its namespace exists but cannot be opened", error);
        return;
    }

    run_log::Line("one run at a time: no private namespace (" + run_log::ErrorText(error) +
                  "), the global name instead");
    mutex_.Reset(CreateMutexExW(&security, names.globalMutex, 0, kMutexAccess));
    const DWORD created = GetLastError();
    // Ours always grant the Administrators and SYSTEM all access, and are
    // theirs; an object of another kind under the name is none of ours either.
    // Without the namespace nothing keeps others from making the name first:
    // a foreign object there is no proof that no run of ours works, so the
    // run stops rather than work beside one that might.
    std::string foreign;
    if (mutex_ && created == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex_.Get(), SE_KERNEL_OBJECT))
        foreign = "a mutex of " + AccountText(OwnerOf(mutex_.Get(), SE_KERNEL_OBJECT));
    else if (!mutex_ && created == ERROR_ACCESS_DENIED)
        foreign = "an object that denies us access (its owner cannot be read)";
    else if (!mutex_ && created == ERROR_INVALID_HANDLE)
        foreign = "an object of another kind than a mutex";
    if (!foreign.empty()) {
        mutex_.Reset();
        state_ = State::Failed;
        run_log::Line("one run at a time: the global name is held by " + foreign +
                      ", which no run of ours made; the run stops");
        return;
    }
    if (!mutex_) {
        Fail("the mutex cannot be opened", created);
        return;
    }
    Take();
}

void OneAtATime::Fail(const std::string& what, DWORD error) {
    state_ = State::Failed;
    run_log::Line("one run at a time: " + what + ", " + run_log::ErrorText(error));
}

void OneAtATime::Take() {
    // Abandoned: its holder was killed; what it did is for this run to finish.
    const DWORD waited = WaitForSingleObject(mutex_.Get(), 0);
    if (waited == WAIT_FAILED) {
        Fail("the mutex cannot be waited for", GetLastError());
        return;
    }
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    state_ = held_ ? State::Acquired : State::HeldByAnother;
    if (held_)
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

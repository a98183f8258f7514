#include "common/ProtectedFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/FileSystem.h"
#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "core/security/SecurityRules.h"

#include <algorithm>

namespace {

void (*g_observer)(const std::string&, const std::string&) = nullptr;

}  // namespace

bool CreateProtectedFolder(const std::string& path) {
    const std::string list = security_rules::AccessListText(security_rules::ProtectedFolder());
    ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(list.c_str(), SDDL_REVISION_1, descriptor.Receive(),
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Get(), FALSE};
    if (!CreateDirectoryA(path.c_str(), &attributes))
        return false;
    if (g_observer != nullptr)
        g_observer(path, list);
    return true;
}

namespace {

// Sets the file at `path`, just renamed into its folder, to take the access
// its folder hands down, and nothing of its own. 0 or the system's error.
DWORD ResetToInherit(const std::string& path) {
    // Held without delete sharing, so that the name stays the file's while
    // the system sets its list by that name: never a link put in its place.
    const ScopedHandle file(CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return GetLastError();
    HandleFacts facts;
    if (!FactsOf(file.Get(), facts))
        return GetLastError();
    if (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return kErrorLeadsElsewhere;
    // An empty list of its own, no longer protected: the system fills it
    // with what the folder hands down.
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return GetLastError();
    return SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 &empty, nullptr);
}

// More threads gain nothing: the settings then wait for each other.
constexpr size_t kResetThreads = 4;

}  // namespace

AccessReset::AccessReset(std::vector<std::string> paths) : paths_(std::move(paths)), errors_(paths_.size(), 0) {
    for (size_t i = 0; i < std::min(kResetThreads, paths_.size()); ++i) {
        ScopedHandle thread(CreateThread(nullptr, 0, Run, this, 0, nullptr));
        if (!thread)
            break;  // fewer threads, the same work
        threads_.push_back(std::move(thread));
    }
    if (threads_.empty())
        Run(this);
}

AccessReset::~AccessReset() {
    Wait();
}

DWORD WINAPI AccessReset::Run(void* context) {
    AccessReset& reset = *static_cast<AccessReset*>(context);
    for (;;) {
        const size_t i = static_cast<size_t>(InterlockedIncrement(&reset.next_) - 1);
        if (i >= reset.paths_.size())
            return 0;
        reset.errors_[i] = ResetToInherit(reset.paths_[i]);
    }
}

void AccessReset::Wait() {
    for (const ScopedHandle& thread : threads_)
        WaitForSingleObject(thread.Get(), INFINITE);
    threads_.clear();
}

void AccessReset::Finish() {
    Wait();
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (errors_[i] != 0)
            run_log::Line("the access its folder hands down, for " + run_log::Path(paths_[i]) + ": failed, " +
                          run_log::ErrorText(errors_[i]) + "; it keeps the administrators' own");
        else if (g_observer != nullptr)
            g_observer(paths_[i], "");
    }
    paths_.clear();
}

void SetAccessObserver(void (*observe)(const std::string& path, const std::string& accessList)) {
    g_observer = observe;
}

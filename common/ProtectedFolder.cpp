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

struct ResetWork {
    const std::vector<std::string>* paths;
    std::vector<DWORD> errors;
    LONG next = 0;
};

DWORD WINAPI ResetSome(void* context) {
    ResetWork& work = *static_cast<ResetWork*>(context);
    for (;;) {
        const size_t i = static_cast<size_t>(InterlockedIncrement(&work.next) - 1);
        if (i >= work.paths->size())
            return 0;
        work.errors[i] = ResetToInherit((*work.paths)[i]);
    }
}

}  // namespace

void TakeTheFoldersAccess(const std::vector<std::string>& paths) {
    ResetWork work{&paths, std::vector<DWORD>(paths.size(), 0)};
    std::vector<ScopedHandle> helpers;
    for (size_t i = 1; i < std::min(kResetThreads, paths.size()); ++i) {
        ScopedHandle thread(CreateThread(nullptr, 0, ResetSome, &work, 0, nullptr));
        if (!thread)
            break;  // fewer threads, the same work
        helpers.push_back(std::move(thread));
    }
    ResetSome(&work);
    for (const ScopedHandle& thread : helpers)
        WaitForSingleObject(thread.Get(), INFINITE);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (work.errors[i] != 0)
            run_log::Line("the access its folder hands down, for " + run_log::Path(paths[i]) + ": failed, " +
                          run_log::ErrorText(work.errors[i]) + "; it keeps the administrators' own");
        else if (g_observer != nullptr)
            g_observer(paths[i], "");
    }
}

void SetAccessObserver(void (*observe)(const std::string& path, const std::string& accessList)) {
    g_observer = observe;
}

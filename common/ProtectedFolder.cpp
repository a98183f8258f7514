#include "common/ProtectedFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "core/security/SecurityRules.h"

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

DWORD InheritFromFolder(const std::string& path) {
    // Held without delete sharing, so that the name stays the file's while
    // the system sets its list by that name: never a link put in its place.
    const ScopedHandle file(CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return GetLastError();
    // The attributes alone: the whole information asks the volume too.
    FILE_ATTRIBUTE_TAG_INFO information;
    if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &information, sizeof information))
        return GetLastError();
    if (information.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return kErrorLeadsElsewhere;
    // An empty list of its own, no longer protected: the system fills it
    // with what the folder hands down.
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return GetLastError();
    const DWORD error = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, &empty, nullptr);
    if (error == 0 && g_observer != nullptr)
        g_observer(path, "");
    return error;
}

void TakeTheFoldersAccess(const std::string& path) {
    if (const DWORD error = InheritFromFolder(path); error != 0)
        run_log::Line("the access its folder hands down, for " + run_log::Path(path) + ": failed, " +
                      run_log::ErrorText(error) + "; it keeps the administrators' own");
}

void SetAccessObserver(void (*observe)(const std::string& path, const std::string& accessList)) {
    g_observer = observe;
}

#include "common/SharedCountValue.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "common/Registry.h"

shared_counts::Found ReadCountValue(Registry& registry, const std::string& name) {
    using shared_counts::Found;
    std::vector<char> data;
    DWORD type = REG_NONE;
    const LONG read = registry.ReadValue(name, &data, &type);
    if (read == ERROR_FILE_NOT_FOUND)
        return {};
    if (read != ERROR_SUCCESS)
        return {Found::Kind::Unreadable, 0};
    return shared_counts::ReadCount(type, std::string_view(data.data(), data.size()));
}

#include "core/removal/Leftovers.h"

#include <string>

#include "core/text/CaseFold.h"

namespace removal {

DeleteFailure ClassifyDeleteFailure(std::uint32_t error, bool readOnly, bool opensForDeletion) {
    switch (error) {
        case kErrorFileNotFound:
        case kErrorPathNotFound:
            return DeleteFailure::Gone;
        case kErrorSharingViolation:
            return DeleteFailure::InUse;
        case kErrorAccessDenied:
            return !readOnly && opensForDeletion ? DeleteFailure::InUse : DeleteFailure::Lasting;
        default:
            return DeleteFailure::Lasting;
    }
}

Fate FolderFate(const Inside& inside, bool inUse) {
    // The order ranks the outcomes: a folder holding both failed and kept entries counts as
    // failed.
    if (inside.failed)
        return Fate::Failed;
    if (inside.kept)
        return Fate::Kept;
    return inside.scheduled || inUse ? Fate::Scheduled : Fate::Failed;
}

namespace {

bool IsHexDigit(char c) {
    const char folded = FoldCase(c);
    return (folded >= '0' && folded <= '9') || (folded >= 'A' && folded <= 'F');
}

// "<prefix><1 to 4 hexadecimal digits>.tmp", as GetTempFileName makes them.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    constexpr std::string_view kExtension = ".tmp";
    // For "old" this admits 8 to 11 characters. Checking the length first keeps the subtractions
    // below from wrapping around.
    if (name.size() < prefix.size() + 1 + kExtension.size() || name.size() > prefix.size() + 4 + kExtension.size() ||
        !StartsWithIgnoringCase(name, prefix) ||
        !EqualsIgnoringCase(name.substr(name.size() - kExtension.size()), kExtension))
        return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - kExtension.size())) {
        if (!IsHexDigit(c))
            return false;
    }
    return true;
}

}  // namespace

bool IsEngineFileName(std::string_view name, const std::vector<std::string_view>& engineNames) {
    for (const std::string_view engineName : engineNames) {
        if (EqualsIgnoringCase(name, engineName))
            return true;
    }
    return IsTemporaryName(name, "old") || IsTemporaryName(name, "unz");
}

bool IsEngineFileName(std::wstring_view name, const std::vector<std::string_view>& engineNames) {
    // Every engine name is ASCII: a name with any other character is none.
    std::string narrow;
    for (wchar_t c : name) {
        // Tested before the cast, which could otherwise narrow U+0141 to 0x41, 'A', and match a
        // foreign name.
        if (c == L'\0' || c > 0x7F)
            return false;
        narrow += static_cast<char>(c);
    }
    return IsEngineFileName(std::string_view(narrow), engineNames);
}

}  // namespace removal

#include "RemovalRules.h"

#include "CaseFold.h"

#include <cstddef>

namespace removal {

namespace {

constexpr std::uint32_t kListingFilterBits = kHidden | kSystem | kVolumeLabel | kDirectory;

bool IsUnc(const std::string& normalised) {
    return normalised.size() >= 2 && normalised[0] == '\\' && normalised[1] == '\\';
}

// The components after the leading "\\" of a share path, or of a drive path.
std::vector<std::string> Components(const std::string& normalised) {
    std::vector<std::string> parts;
    size_t start = IsUnc(normalised) ? 2 : 0;
    while (start <= normalised.size()) {
        size_t end = normalised.find('\\', start);
        if (end == std::string::npos)
            end = normalised.size();
        if (end > start)
            parts.push_back(normalised.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool ListingYields(std::uint32_t entryAttributes, std::uint32_t attributeSet) {
    return (entryAttributes & kListingFilterBits & ~attributeSet) == 0;
}

bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

DirectoryStep StepFor(std::uint32_t entryAttributes) {
    return (entryAttributes & kReparsePoint) != 0 ? DirectoryStep::RemoveLink : DirectoryStep::Enter;
}

std::string WithTrailingBackslash(const std::string& path) {
    if (path.empty() || path.back() == '\\')
        return path;
    return path + '\\';
}

std::string NormalisePath(const std::string& fullPath) {
    std::string path = fullPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    if (StartsWithIgnoringCase(path, "\\\\?\\UNC\\"))
        path = "\\\\" + path.substr(8);
    else if (StartsWithIgnoringCase(path, "\\\\?\\") || StartsWithIgnoringCase(path, "\\\\.\\"))
        path.erase(0, 4);
    const bool unc = IsUnc(path);

    // Rebuild from the components, resolving "." and ".." so that a path cannot
    // climb out of what it seems to name; ".." never climbs above the drive or
    // the share.
    const size_t rootParts = unc ? 2 : 1;
    std::vector<std::string> parts;
    for (std::string& part : Components(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (parts.size() > rootParts)
                parts.pop_back();
            continue;
        }
        for (char& c : part)
            c = FoldCase(c);
        parts.push_back(std::move(part));
    }
    std::string result = unc ? "\\\\" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '\\';
        result += parts[i];
    }
    return result;
}

bool IsFullyQualified(const std::string& path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
        return true;
    const auto drive = static_cast<unsigned char>(path.empty() ? 0 : FoldCase(path[0]));
    return path.size() >= 3 && drive >= 'A' && drive <= 'Z' && path[1] == ':' && separator(path[2]);
}

bool IsRootPath(const std::string& fullPath) {
    const std::string normalised = NormalisePath(fullPath);
    const size_t rootParts = IsUnc(normalised) ? 2 : 1;
    return Components(normalised).size() <= rootParts;
}

bool MayRemoveTree(const std::string& fullPath, const std::vector<std::string>& protectedFolders) {
    if (IsRootPath(fullPath))
        return false;
    const std::string candidate = NormalisePath(fullPath);
    for (const std::string& folder : protectedFolders) {
        if (folder.empty())
            return false;
        const std::string kept = NormalisePath(folder);
        if (kept == candidate || kept.compare(0, candidate.size() + 1, candidate + '\\') == 0)
            return false;
    }
    return true;
}

}  // namespace removal

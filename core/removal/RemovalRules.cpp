#include "core/removal/RemovalRules.h"

#include <algorithm>
#include <cstddef>

namespace removal {

namespace {

// Only these bits can keep an entry out of a listing; read-only, archive and reparse point are
// masked away.
constexpr std::uint32_t kListingFilterBits = kHidden | kSystem | kVolumeLabel | kDirectory;

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";

wchar_t FoldAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldAscii(text[i]) != FoldAscii(prefix[i]))
            return false;
    }
    return true;
}

bool IsDriveLetter(wchar_t c) {
    const wchar_t folded = FoldAscii(c);
    return folded >= L'A' && folded <= L'Z';
}

// How a plain full path begins: the length of its root (up to and including
// the separator after the drive or share) and whether forward slashes count
// as separators. Zero for a path of any other form.
struct Root {
    size_t length = 0;
    bool slashes = false;
};

// The end of the component that starts at `from`.
size_t ComponentEnd(const std::wstring& path, size_t from, bool slashes) {
    // Without a further separator this gives path.size(), so callers must compare the result with
    // the size before stepping past it.
    while (from < path.size() && path[from] != L'\\' && !(slashes && path[from] == L'/'))
        ++from;
    return from;
}

bool IsAdministrativeShare(const std::wstring& share) {
    if (share.size() == 2 && IsDriveLetter(share[0]) && share[1] == L'$')
        return true;
    // The size test turns the prefix match into a whole-name match: "ADMIN$2" has seven characters
    // and is an ordinary share.
    return share.size() == 6 && StartsWithIgnoringCase(share, L"ADMIN$");
}

// "server\share\" from `from` on: the root's end, or zero when either part is
// missing or the share is an administrative one.
size_t ShareRootEnd(const std::wstring& path, size_t from, bool slashes) {
    const size_t serverEnd = ComponentEnd(path, from, slashes);
    if (serverEnd == from || serverEnd >= path.size())
        return 0;
    const size_t shareEnd = ComponentEnd(path, serverEnd + 1, slashes);
    if (shareEnd == serverEnd + 1 || IsAdministrativeShare(path.substr(serverEnd + 1, shareEnd - serverEnd - 1)))
        return 0;
    // For "\\server\share\x" the server ends at 8 and the share at 14, so the root is 15 long;
    // without anything after the share it is 14.
    return shareEnd < path.size() ? shareEnd + 1 : shareEnd;
}

Root RootOf(const std::wstring& path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    auto drive = [&](size_t at, bool slashes) {
        return path.size() >= at + 3 && IsDriveLetter(path[at]) && path[at + 1] == L':' &&
               (path[at + 2] == L'\\' || (slashes && path[at + 2] == L'/'));
    };
    // Must come before the shorter prefix, which these paths also begin with; there they would
    // fail the drive test and get no root.
    if (StartsWithIgnoringCase(path, kLongUncPrefix))
        return {ShareRootEnd(path, 8, false), false};
    if (path.compare(0, 4, kLongPrefix) == 0)
        return {drive(4, false) ? size_t{7} : 0, false};
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
        // "\\.\" and "\\?\" with slashes are device paths as well.
        if (path.size() >= 3 && (path[2] == L'.' || path[2] == L'?'))
            return {};
        return {ShareRootEnd(path, 2, true), true};
    }
    return {drive(0, true) ? size_t{3} : 0, true};
}

bool IsPlainComponent(const std::wstring& component) {
    if (component.empty())
        return true;  // a doubled separator: collapsed, or (behind "\\?\") no name, which fails to open
    const wchar_t last = component.back();
    if (last == L'.' || last == L' ')
        return false;  // ".", "..", and names the system trims
    // No backslash can occur here, since components are split at it. A forward slash can, behind
    // "\\?\", where it does not separate.
    for (wchar_t c : component) {
        if (c < 0x20 || c == L':' || c == L'/' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
            c == L'|')
            return false;
    }
    return true;
}

}  // namespace

bool ListingYields(std::uint32_t entryAttributes, std::uint32_t attributeSet) {
    // A hidden directory (0x12) against the directory listing (0x10) leaves 0x02 and is held back.
    // A plain file (0x20) leaves 0 and is yielded, so that listing also gives files.
    return (entryAttributes & kListingFilterBits & ~attributeSet) == 0;
}

bool MatchesMask(std::wstring_view name, std::wstring_view mask) {
    if (mask == L"*.*")
        mask = L"*";
    // Iterative wildcard matching: the last "*" seen and where it resumed.
    size_t n = 0, m = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == L'?' || FoldAscii(mask[m]) == FoldAscii(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == L'*') {
            star = m++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == L'*')
        ++m;
    return m == mask.size();
}

bool MayFollowName(const std::wstring& name) {
    // An empty name is refused here too, as the search finds nothing in it.
    if (name.find_first_not_of(L". ") == std::wstring::npos)
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':')
            return false;
    }
    return true;
}

DirectoryStep StepFor(std::uint32_t entryAttributes) {
    // The reparse bit decides alone, even when the directory bit is set as well.
    return (entryAttributes & kReparsePoint) != 0 ? DirectoryStep::RemoveLink : DirectoryStep::Enter;
}

bool IsPlainFullPath(const std::wstring& path) {
    const Root root = RootOf(path);
    if (root.length == 0)
        return false;
    // A bare root skips the loop and passes. A trailing separator ends it without an empty last
    // component.
    for (size_t start = root.length; start < path.size();) {
        const size_t end = ComponentEnd(path, start, root.slashes);
        if (!IsPlainComponent(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::wstring> PathAndParents(const std::wstring& path) {
    const Root root = RootOf(path);
    std::vector<std::wstring> chain;
    if (root.length == 0)
        return chain;
    auto separator = [&](wchar_t c) { return c == L'\\' || (root.slashes && c == L'/'); };
    std::wstring current = path;
    for (;;) {
        // Drops trailing and doubled separators but never cuts into the root, so "C:\A\\B" gives
        // "C:\A\\B", "C:\A" and "C:\".
        while (current.size() > root.length && separator(current.back()))
            current.pop_back();
        if (current.size() <= root.length) {
            chain.push_back(path.substr(0, root.length));
            return chain;
        }
        chain.push_back(current);
        // Removes the last name up to its separator, which the next round trims before adding the
        // parent.
        while (current.size() > root.length && !separator(current.back()))
            current.pop_back();
    }
}

namespace {

// Whether the system reads `segment` as a device when it is not behind
// "\\?\": the reserved names, whatever follows a dot or a blank.
bool IsDeviceSegment(const std::wstring& segment) {
    std::wstring base = segment.substr(0, segment.find_first_of(L". :"));
    for (wchar_t& c : base)
        c = FoldAscii(c);
    for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == name)
            return true;
    }
    // COM0-COM9 and LPT0-LPT9, and with a superscript digit (1, 2, 3).
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\x00B9' || base[3] == L'\x00B2' ||
            base[3] == L'\x00B3');
}

}  // namespace

std::wstring WithoutLongPrefixWhereSame(const std::wstring& path) {
    if (path.compare(0, 4, kLongPrefix) != 0 || RootOf(path).length != 7 || !IsPlainFullPath(path))
        return path;
    for (size_t start = 7; start < path.size();) {
        const size_t end = std::min(path.find(L'\\', start), path.size());
        if (IsDeviceSegment(path.substr(start, end - start)))
            return path;
        start = end + 1;
    }
    return path.substr(4);
}

bool IsRootPath(const std::wstring& path) {
    // An unsupported path gives an empty chain, hence false; false therefore does not mean that a
    // path is acceptable.
    return PathAndParents(path).size() == 1;
}

bool IsSharePath(const std::wstring& path) {
    if (StartsWithIgnoringCase(path, kLongUncPrefix))
        return true;
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && path[2] != L'.' && path[2] != L'?';
}

void ProtectedPlaces::Keep(const std::vector<PlaceId>& chain) {
    kept_.insert(kept_.end(), chain.begin(), chain.end());
}

void ProtectedPlaces::KeepWithEverythingInside(const std::vector<PlaceId>& chain) {
    // Guards front() and begin() + 1 below, neither of which is valid on an empty chain.
    if (chain.empty())
        return;
    // Only the folder itself bars its contents. If its parents went into this list too, keeping
    // C:\Windows would bar everything on C:\.
    keptWithInside_.push_back(chain.front());
    kept_.insert(kept_.end(), chain.begin() + 1, chain.end());
}

bool ProtectedPlaces::Holds(const std::vector<PlaceId>& places, const PlaceId& place) {
    return std::find(places.begin(), places.end(), place) != places.end();
}

bool ProtectedPlaces::MayRemove(const std::vector<PlaceId>& chain) const {
    if (!complete_ || chain.empty() || Holds(kept_, chain.front()))
        return false;
    // Here the whole chain counts, so a folder deep inside a fully kept one is refused through its
    // ancestor. This needs the caller to pass every containing folder.
    return std::none_of(chain.begin(), chain.end(),
                        [&](const PlaceId& place) { return Holds(keptWithInside_, place); });
}

}  // namespace removal

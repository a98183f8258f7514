/*
 * Reads a usage count from a registry value's raw bytes and decides what an installation or a
 * removal makes of it, without touching the registry. ReadCount yields a Found; AtInstallation and
 * AtRemoval turn it into a Change for the caller to carry out, UseCountAtInstallation into the
 * number to write. An unreadable value is left alone by the first two, but replaced with 1 by the
 * last.
 */
#include "core/shared_counts/SharedCounts.h"

#include <limits>

namespace shared_counts {

namespace {

constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();

// A full count stays full: wrapping round to 0 would tell others that nobody
// counts on the file.
std::uint32_t OneMore(std::uint32_t count) {
    return count == kMost ? kMost : count + 1;
}

}  // namespace

Found ReadCount(std::uint32_t type, std::string_view bytes) {
    if (type == kTypeNumber) {
        if (bytes.size() != 4)
            return {Found::Kind::Unreadable, 0};
        std::uint32_t count = 0;
        // Lowest byte first: 02 01 00 00 is 2 + 256 = 258.
        for (size_t i = 0; i < 4; ++i)
            count |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        return {Found::Kind::Count, count};
    }
    if (type != kTypeText && type != kTypeExpandedText)
        return {Found::Kind::Unreadable, 0};
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    // 4294967295 has ten digits; the limit also keeps the 64-bit sum below from overflowing.
    if (text.empty() || text.size() > 10)
        return {Found::Kind::Unreadable, 0};
    std::uint64_t count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return {Found::Kind::Unreadable, 0};
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still be too many: 4294967296 ends here.
    if (count > kMost)
        return {Found::Kind::Unreadable, 0};
    return {Found::Kind::Count, static_cast<std::uint32_t>(count)};
}

Change AtInstallation(const Found& found, bool fileWasThere, bool countsAdded) {
    switch (found.kind) {
        case Found::Kind::Unreadable:
            return {};
        case Found::Kind::Absent:
            return {Change::Kind::Write, !countsAdded && fileWasThere ? 2u : 1u};
        case Found::Kind::Count:
            // An empty Change means Leave, so repeated reinstalls do not raise the count.
            if (countsAdded)
                return found.count == 0 ? Change{Change::Kind::Write, 1} : Change{};
            // A count of 0 is nobody's: the file's origin is as unknown as
            // without one.
            if (found.count == 0)
                return {Change::Kind::Write, fileWasThere ? 2u : 1u};
            return {Change::Kind::Write, OneMore(found.count)};
    }
    return {};
}

Change AtRemoval(const Found& found) {
    if (found.kind != Found::Kind::Count)
        return {};
    // A count of 0 is deleted too, so the subtraction below cannot wrap.
    if (found.count <= 1)
        return {Change::Kind::Delete, 0};
    return {Change::Kind::Write, found.count - 1};
}

std::uint32_t UseCountAtInstallation(const Found& found, bool countsAdded) {
    if (found.kind != Found::Kind::Count)
        return 1;
    // With 5 found, a reinstall writes 5 and a first installation 6; with 0 found, both write 1.
    if (countsAdded)
        return found.count == 0 ? 1 : found.count;
    return OneMore(found.count);
}

}  // namespace shared_counts

// A comparison of two byte sequences (file contents, mostly) whose failure
// says how they differ, never what they hold as a whole: a program image
// printed as text runs to megabytes. Platform-neutral: the native tests use
// it too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace test_bytes {

namespace detail {

// A short text of printable characters is shown whole, quoted.
inline bool ShownWhole(std::string_view bytes) {
    return bytes.size() <= 64 && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

inline std::string ByteAt(std::string_view bytes, size_t offset) {
    if (offset >= bytes.size())
        return "the end";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(bytes[offset]));
    return text;
}

inline std::string_view View(std::string_view text) {
    return text;
}

template <typename Sequence, typename = decltype(std::declval<const Sequence&>().data())>
std::string_view View(const Sequence& bytes) {
    static_assert(sizeof *bytes.data() == 1, "a sequence of bytes");
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline testing::AssertionResult Compare(std::string_view actual, std::string_view expected) {
    if (actual == expected)
        return testing::AssertionSuccess();
    const auto [differs, unused] =
        std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()), expected.begin());
    const size_t offset = static_cast<size_t>(differs - actual.begin());
    char where[64];
    std::snprintf(where, sizeof where, "%zu (0x%zX)", offset, offset);
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << actual.size() << " bytes where " << expected.size() << " were expected; the first difference at offset "
            << where << ": " << detail::ByteAt(actual, offset) << " instead of " << detail::ByteAt(expected, offset);
    if (detail::ShownWhole(actual) && detail::ShownWhole(expected))
        failure << " (\"" << actual << "\" instead of \"" << expected << "\")";
    return failure;
}

}  // namespace detail

// Success when `actual` holds exactly `expected` (texts or sequences of
// bytes); otherwise the failure gives both sizes and the first offset where
// they differ, with the byte there.
template <typename Actual, typename Expected>
testing::AssertionResult SameBytes(const Actual& actual, const Expected& expected) {
    return detail::Compare(detail::View(actual), detail::View(expected));
}

}  // namespace test_bytes

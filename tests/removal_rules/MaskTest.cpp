// The file-name pattern of the tree walk, which lists through a folder's
// handle and matches names itself, as the system's listing matches them.
#include "core/removal/RemovalRules.h"

#include <gtest/gtest.h>

namespace {

TEST(ListingMask, MatchesAsTheSystemsListingDoes) {
    struct Case {
        const wchar_t* name;
        const wchar_t* mask;
        bool matches;
    };
    const Case cases[] = {
        {L"IDAPI32.DLL", L"*", true},
        {L"noextension", L"*", true},
        {L"noextension", L"*.*", true},
        {L"a.b.c", L"*.*", true},
        {L"IDAPI32.DLL", L"*.dll", true},
        {L"BLW32.Dll", L"*.DLL", true},
        {L"x.cfg", L"*.dll", false},
        {L"dll", L"*.dll", false},
        {L"a.dllx", L"*.dll", false},
        {L"old1F.tmp", L"old??.tmp", true},
        {L"old1.tmp", L"old??.tmp", false},
        {L"abcabd", L"*abd", true},
        {L"ab", L"a*b*", true},
        {L"", L"*", true},
        {L"a", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removal::MatchesMask(c.name, c.mask), c.matches) << "name " << c.name << ", mask " << c.mask;
}

}  // namespace

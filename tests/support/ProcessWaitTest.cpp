// The kit's wait for a program reports a crash as soon as it happens: the
// prefix lets the crashed program end at once instead of holding it in Wine's
// debugger, and the wait fails saying "crashed" and the exception.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/WineTest.h"

namespace {

TEST(ProcessWait, ReportsACrashWithItsException) {
    wine_test::Process subject(wine_test::WinePath(KELVANE_WATCH_SUBJECT), "fault");
    ASSERT_TRUE(subject.Started());
    // A crash held in the debugger would let the whole wait pass without a
    // report, and the expectation fail.
    DWORD exitCode = 0;
    bool ended = true;
    EXPECT_NONFATAL_FAILURE(ended = subject.Wait(60000, &exitCode), "crashed: exception 0xC0000005 (access violation)");
    EXPECT_FALSE(ended);
    EXPECT_EQ(exitCode, 0xC0000005u);
}

}  // namespace

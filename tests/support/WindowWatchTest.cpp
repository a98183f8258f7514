// The watch of unattended runs sees a window however briefly it shows, and
// only a shown one.
#include <gtest/gtest.h>

#include "tests/support/WineTest.h"

namespace {

TEST(WindowWatch, SeesEveryShownWindowAndNoHiddenOne) {
    struct Case {
        const char* arguments;
        bool seen;
    };
    const Case cases[] = {{"", false}, {"hidden", false}, {"flash", true}, {"quiet", true}};
    for (const Case& c : cases) {
        const wine_test::WatchedRun run =
            wine_test::RunWatched(wine_test::WinePath(KELVANE_WATCH_SUBJECT), c.arguments, 60000);
        ASSERT_TRUE(run.started) << c.arguments;
        ASSERT_TRUE(run.ended) << c.arguments;
        EXPECT_EQ(run.exitCode, 7u) << c.arguments;
        EXPECT_EQ(run.windowSeen, c.seen) << c.arguments;
    }
}

}  // namespace

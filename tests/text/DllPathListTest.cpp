#include "core/text/DllPathList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ListCase {
    const char* value;
    std::vector<std::string> folders;
};

class DllPathListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(DllPathListTest, SplitsAsTheProbeSearches) {
    EXPECT_EQ(DllPathFolders(GetParam().value), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(Values,
                         DllPathListTest,
                         ::testing::Values(ListCase{"C:\\BDE\\", {"C:\\BDE\\"}},
                                           ListCase{"C:\\A;D:/B", {"C:\\A", "D:/B"}},
                                           // Empty entries go; every other entry stays as written, odd forms and blanks
                                           // included, so that the removal refuses what the probe would load from.
                                           ListCase{";C:\\A;;C:\\B\\.;C:\\C ;", {"C:\\A", "C:\\B\\.", "C:\\C "}},
                                           ListCase{"\\\\?\\GLOBALROOT\\Device\\X;\\\\host\\share",
                                                    {"\\\\?\\GLOBALROOT\\Device\\X", "\\\\host\\share"}},
                                           // Relative to a current directory: never searched.
                                           ListCase{"BDE;C:BDE;\\BDE;%ProgramFiles%\\BDE; C:\\BDE", {}},
                                           ListCase{"", {}},
                                           ListCase{";", {}}));

}  // namespace

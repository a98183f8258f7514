/*
 * Runs each directory and name through JoinPath twice, as narrow and as wide strings, and expects
 * the same joined path both times.
 */
#include "core/text/PathJoin.h"

#include <gtest/gtest.h>

namespace {

struct JoinCase {
    const char* directory;
    const char* name;
    const char* joined;
};

class PathJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PathJoinTest, JoinsNarrowAndWideAlike) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(JoinPath(std::string(c.directory), c.name), c.joined);

    // Widening char by char is a true conversion only for ASCII, so the cases must stay within it.
    const std::string d = c.directory, n = c.name, j = c.joined;
    const std::wstring wide = JoinPath(std::wstring(d.begin(), d.end()), std::wstring(n.begin(), n.end()));
    EXPECT_EQ(wide, std::wstring(j.begin(), j.end()));
}

// A backslash is added only where the directory ends in neither kind of slash, so "C:/BDE/" gains
// none; an empty directory gives the bare name, not "\x".
INSTANTIATE_TEST_SUITE_P(Rules,
                         PathJoinTest,
                         ::testing::Values(JoinCase{"C:\\BDE", "IDAPI32.DLL", "C:\\BDE\\IDAPI32.DLL"},
                                           JoinCase{"C:\\BDE\\", "IDAPI32.DLL", "C:\\BDE\\IDAPI32.DLL"},
                                           JoinCase{"C:/BDE/", "x", "C:/BDE/x"},
                                           // Never relative to the drive's current directory.
                                           JoinCase{"C:", "UNZDLL.DLL", "C:\\UNZDLL.DLL"},
                                           JoinCase{"\\\\host\\share", "x", "\\\\host\\share\\x"},
                                           JoinCase{"", "x", "x"}));

}  // namespace

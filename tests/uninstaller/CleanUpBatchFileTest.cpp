#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The clean-up batch file that Morrant starts on closing: seven lines, CRLF
// after each, nothing else. The interpreter must see the loop exactly so.
TEST(CleanUpBatchFile, IsExactlyTheSevenLines) {
    std::ifstream file(KELVANE_DELMORRANT_BAT, std::ios::binary);
    ASSERT_TRUE(file) << KELVANE_DELMORRANT_BAT;
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string expected =
        "@echo off\r\n"
        "cls\r\n"
        ":sprung\r\n"
        "del Morrant.exe > nul\r\n"
        "if not exist morrant.exe del DelMorrant.bat > nul\r\n"
        "if exist DelMorrant.bat goto sprung\r\n"
        "cls\r\n";
    EXPECT_EQ(content, expected);
    EXPECT_EQ(content.size(), 141u);
}

}  // namespace

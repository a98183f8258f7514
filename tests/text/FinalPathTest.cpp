#include "core/text/FinalPath.h"

#include <gtest/gtest.h>

namespace {

struct FinalPathCase {
    const char* path;
    const char* comparable;
};

class FinalPathTest : public ::testing::TestWithParam<FinalPathCase> {};

TEST_P(FinalPathTest, NarrowAndWideAlike) {
    const FinalPathCase& c = GetParam();
    EXPECT_EQ(ComparablePath(std::string_view(c.path)), c.comparable);

    const std::string p = c.path, e = c.comparable;
    EXPECT_EQ(ComparablePath(std::wstring_view(std::wstring(p.begin(), p.end()))), std::wstring(e.begin(), e.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms,
    FinalPathTest,
    ::testing::Values(
        // What the system reports for a handle, and what was asked for.
        FinalPathCase{"\\\\?\\C:\\Windows\\Temp\\Kelvane.log", "C:\\Windows\\Temp\\Kelvane.log"},
        FinalPathCase{"C:\\Windows\\Temp\\Kelvane.log", "C:\\Windows\\Temp\\Kelvane.log"},
        FinalPathCase{"\\\\?\\unc\\host\\share\\logs\\k.log", "\\\\host\\share\\logs\\k.log"},
        FinalPathCase{"\\\\?\\UNC\\host\\share\\", "\\\\host\\share"},
        // A directory asked for with its backslash is the same directory.
        FinalPathCase{"C:\\Program Files\\Gemeinsame Dateien\\", "C:\\Program Files\\Gemeinsame Dateien"},
        FinalPathCase{"\\\\?\\C:\\BDE\\\\", "C:\\BDE"},
        // A drive's root keeps its backslash: "C:" is another place.
        FinalPathCase{"\\\\?\\C:\\", "C:\\"},
        FinalPathCase{"C:\\", "C:\\"},
        // Forms without a drive letter compare equal to no drive path.
        FinalPathCase{"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x",
                      "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x"},
        FinalPathCase{"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x"},
        FinalPathCase{"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
        FinalPathCase{"", ""}));

}  // namespace

#include "common/SpecialFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A shell that records what it is asked and answers as the test says.
struct FakeShell {
    static inline std::vector<int> asked;
    static inline std::vector<HRESULT> statuses;  // one per call, then E_FAIL
    static inline std::string path;               // what getPath writes (no NUL if 261 long)
    static inline bool hasPath = true;

    static void Reset() {
        asked.clear();
        statuses.clear();
        path = "C:\\Fake";
        hasPath = true;
    }
    static HRESULT WINAPI Location(HWND owner, int folder, PIDLIST_ABSOLUTE* list) {
        EXPECT_EQ(owner, nullptr);
        asked.push_back(folder);
        const size_t call = asked.size() - 1;
        const HRESULT status = call < statuses.size() ? statuses[call] : E_FAIL;
        *list = SUCCEEDED(status) ? static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(16)) : nullptr;
        return status;
    }
    static BOOL WINAPI Path(PCIDLIST_ABSOLUTE, LPSTR out) {
        if (!hasPath)
            return FALSE;
        std::memcpy(out, path.data(), path.size());
        if (path.size() <= MAX_PATH)
            out[path.size()] = '\0';
        return TRUE;
    }
    static constexpr ShellFolderApi kApi = {Location, Path};
};

TEST(SpecialFolder, EveryMemberAsksForItsFolderIdentifier) {
    // Member value -> identifier value; the numbers bind, not the constant names.
    const int expected[kSpecialFolderCount] = {
        -1,   0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x11,
        0x12, 0x14, 0x15, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
    };
    static_assert(sizeof(SpecialFolder) == 1);
    EXPECT_EQ(static_cast<int>(SpecialFolder::Profile), 30);
    for (int value = 1; value < kSpecialFolderCount; ++value) {
        FakeShell::Reset();
        GetSpecialFolder(static_cast<SpecialFolder>(value), FakeShell::kApi);
        ASSERT_EQ(FakeShell::asked.size(), 1u) << "member " << value;
        // The 64-bit build asks for the program-files folder of 32-bit programs
        // (0x2A), where the shipped 32-bit program lands on 64-bit Windows.
        const bool programFilesX86 = sizeof(void*) == 8 && value == static_cast<int>(SpecialFolder::ProgramFiles);
        EXPECT_EQ(FakeShell::asked[0], programFilesX86 ? 0x2A : expected[value]) << "member " << value;
    }
    EXPECT_EQ(SpecialFolderIdentifier(static_cast<SpecialFolder>(31)), -1);
}

TEST(SpecialFolder, NoneAsksTheShellNothing) {
    FakeShell::Reset();
    FakeShell::statuses = {S_OK};
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::None, FakeShell::kApi), "");
    EXPECT_TRUE(FakeShell::asked.empty());
}

TEST(SpecialFolder, StatusDecidesOnTopBitOnly) {
    FakeShell::Reset();
    FakeShell::statuses = {S_FALSE, static_cast<HRESULT>(0x80004005)};
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Windows, FakeShell::kApi), "C:\\Fake");
    // A failing call after a successful one does not give the earlier path.
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Windows, FakeShell::kApi), "");
}

TEST(SpecialFolder, LongPathsComeBackWhole) {
    FakeShell::Reset();
    FakeShell::statuses = {S_OK, S_OK};
    FakeShell::path = "C:\\" + std::string(256, 'a');  // 259 characters
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::System, FakeShell::kApi), FakeShell::path);
    FakeShell::path = std::string(MAX_PATH + 1, 'b');  // fills the buffer, no NUL
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::System, FakeShell::kApi), FakeShell::path);
}

TEST(SpecialFolder, FolderWithoutPathGivesEmptyText) {
    FakeShell::Reset();
    FakeShell::statuses = {S_OK};
    FakeShell::hasPath = false;
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Windows, FakeShell::kApi), "");
}

TEST(SpecialFolder, RealShellGivesThePrefixFolders) {
    char windows[MAX_PATH], system[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    EXPECT_STRCASEEQ(GetSpecialFolder(SpecialFolder::Windows).c_str(), windows);
    EXPECT_STRCASEEQ(GetSpecialFolder(SpecialFolder::System).c_str(), system);

    const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
    // A 32-bit program on 64-bit Windows is told the folder for 32-bit programs,
    // and the 64-bit build asks for it.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    const bool on64BitWindows = wow64 || sizeof(void*) == 8;
    EXPECT_STRCASEEQ(programFiles.c_str(), on64BitWindows ? "C:\\Program Files (x86)" : "C:\\Program Files");
    for (const std::string& path :
         {GetSpecialFolder(SpecialFolder::Windows), GetSpecialFolder(SpecialFolder::System), programFiles}) {
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path.back(), '\\') << path;
    }
}

TEST(SpecialFolder, VirtualFoldersGiveEmptyText) {
    // Wine reports a "::{GUID}" parsing name for Controls, Printers, Network and
    // Internet where Windows reports no path; these two it reports as Windows does.
    for (SpecialFolder folder : {SpecialFolder::Drives, SpecialFolder::BitBucket}) {
        EXPECT_EQ(GetSpecialFolder(folder), "") << static_cast<int>(folder);
    }
}

}  // namespace

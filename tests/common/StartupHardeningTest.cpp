// The start-up hardening in-process: afterwards the late-loaded system
// libraries are in the process, each from the system folder (the window
// libraries once the first window is due), and a library in the current
// directory is not found by its bare name.
//
// Under Wine a planted copy beside an executable never shows the difference:
// Wine takes its own builtin library for these names whatever lies beside the
// program, and with a "native" override it looks for a native copy even when
// the system folder's file is loaded by full path. So this checks what the
// routine does, not a planted library kept out.
#include "common/StartupHardening.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/WineTest.h"

namespace {

std::string Lower(std::string text) {
    CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

TEST(StartupHardening, SystemLibrariesComeFromTheSystemFolderAndNothingFromTheCurrentOne) {
    // As the program itself asks for it (a 32-bit process on 64-bit Windows
    // is told system32 and sees SysWOW64 there).
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::string system(folder, length);
    const char* const names[] = {"uxtheme.dll", "dwmapi.dll",  "version.dll", "cryptbase.dll",
                                 "propsys.dll", "profapi.dll", "userenv.dll", "apphelp.dll"};
    // A library of a name no system folder has, in the current directory.
    const std::string current = wine_test::MakeTempFolder("current");
    ASSERT_TRUE(CopyFileA((system + "\\version.dll").c_str(), (current + "\\kelvane-planted.dll").c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));

    HardenLibrarySearch();
    // The window libraries only with the first window: not yet.
    EXPECT_EQ(GetModuleHandleA("uxtheme.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), nullptr);
    HardenWindowLibraries();

    int loaded = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        if (!wine_test::FileExists(system + "\\" + name))
            continue;  // this Windows has none; nothing could load it by name either
        HMODULE module = GetModuleHandleA(name);
        ASSERT_NE(module, nullptr) << "not loaded by the hardening";
        char path[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
        EXPECT_EQ(Lower(path), Lower(system + "\\" + name));
        ++loaded;
    }
    EXPECT_GE(loaded, 3) << "the system folder holds hardly any of them";
    EXPECT_EQ(LoadLibraryA("kelvane-planted.dll"), nullptr) << "loaded from the current directory";
}

// The uninstaller's form: a library planted beside the executable or in the
// current directory is found by its bare name before, and by no name after.
TEST(StartupHardening, LimitedSearchFindsNothingBesideTheProgramOrInTheCurrentFolder) {
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::string library = std::string(folder, length) + "\\version.dll";
    char program[MAX_PATH] = {};
    const DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH);
    ASSERT_TRUE(programLength > 0 && programLength < MAX_PATH);
    const std::string own = std::string(program).substr(0, std::string(program).find_last_of('\\'));
    const std::string current = wine_test::MakeTempFolder("current");
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
    struct Plant {
        std::string path;
        std::string before;  // loaded by this name before the limit, to show the plant is reachable
        std::string after;   // asked for by this name after it
    };
    const Plant plants[] = {
        {own, "kelvane-beside-before.dll", "kelvane-beside-after.dll"},
        {current, "kelvane-current-before.dll", "kelvane-current-after.dll"},
    };
    for (const Plant& plant : plants) {
        for (const std::string& name : {plant.before, plant.after})
            ASSERT_TRUE(CopyFileA(library.c_str(), (plant.path + "\\" + name).c_str(), FALSE)) << name;
    }
    for (const Plant& plant : plants) {
        HMODULE reached = LoadLibraryA(plant.before.c_str());
        EXPECT_NE(reached, nullptr) << plant.before << ": the plant is not reachable even without the limit";
        if (reached != nullptr)
            FreeLibrary(reached);
    }

    LimitLibrarySearchToSystemFolder();

    for (const Plant& plant : plants) {
        HMODULE reached = LoadLibraryA(plant.after.c_str());
        EXPECT_EQ(reached, nullptr) << plant.after << " loaded by its bare name";
        if (reached != nullptr)
            FreeLibrary(reached);
    }
    for (const Plant& plant : plants) {
        for (const std::string& name : {plant.before, plant.after})
            DeleteFileA((plant.path + "\\" + name).c_str());
    }
    // The system's own libraries still load by name.
    EXPECT_NE(LoadLibraryA("version.dll"), nullptr);
}

}  // namespace

// Morrant's removal in-process when the shell cannot resolve the system or the
// program-files folder: what depends on the folder is skipped, never looked
// for in the root of the current drive, and everything else goes as usual.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/removal/Leftovers.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/UnresolvedFolder.h"
#include "tests/support/WineTest.h"
#include "uninstaller/RemovalSequence.h"

namespace {

using namespace wine_test;

struct Layout {
    std::string system = SystemFolder();
    std::string installDir = ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    std::string applet = system + "\\BDEADMIN.cpl";
    std::string configFile = installDir + "IDAPI32.CFG";
    std::string engineFile = installDir + "IDAPI32.DLL";
    // What the paths would name without their folder: the current drive's root.
    std::string rootApplet = "C:\\BDEADMIN.cpl";

    void LayOut() const {
        for (const std::string& folder : {ProgramFilesFolder() + "\\Gemeinsame Dateien",
                                          ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared", installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        for (const std::string& file : {applet, configFile, engineFile, rootApplet})
            ASSERT_TRUE(WriteFile(file, "file")) << file;
        DeleteTree(kEngineKey);
        ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", configFile));
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", installDir));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", "C:\\windows\\Morrant.exe"));
    }
};

TEST(UnresolvedFolder, RemovalSkipsWhatDependsOnTheFolder) {
    // The current drive is C:, whose root the test can see.
    const std::string current = MakeTempFolder("unresolved-current");
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
    const Layout layout;

    {
        SCOPED_TRACE("system folder");
        layout.LayOut();
        removal::Verdict verdict = removal::Verdict::Incomplete;
        {
            ScopedUnresolvedFolder unresolved(SpecialFolder::System);
            verdict = RemoveInstallation();
        }
        // The applet is skipped; the engine's folder, found through the
        // program-files folder, goes whole, and the keys with it.
        EXPECT_EQ(verdict, removal::Verdict::Complete);
        EXPECT_TRUE(FileExists(layout.applet));
        EXPECT_TRUE(FileExists(layout.rootApplet));
        EXPECT_FALSE(DirectoryExists(layout.installDir));
        EXPECT_FALSE(KeyExists(kEngineKey));
        EXPECT_FALSE(KeyExists(kUninstallKey));
    }
    {
        SCOPED_TRACE("program-files folder");
        layout.LayOut();
        // The install layout in the current drive's root, which the installer's
        // folder would name without the program-files folder, as DLLPath.
        const std::string rootLayout = "C:\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
        for (const std::string& folder :
             {std::string("C:\\Gemeinsame Dateien"), std::string("C:\\Gemeinsame Dateien\\Borland Shared"),
              rootLayout.substr(0, rootLayout.size() - 1)})
            CreateDirectoryA(folder.c_str(), nullptr);
        const std::string engineFile = rootLayout + "IDAPI32.DLL", foreign = rootLayout + "Notizen.txt";
        for (const std::string& file : {engineFile, foreign})
            ASSERT_TRUE(WriteFile(file, "file")) << file;
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", rootLayout));
        removal::Verdict verdict = removal::Verdict::Complete;
        {
            ScopedUnresolvedFolder unresolved(SpecialFolder::ProgramFiles);
            verdict = RemoveInstallation();
        }
        // The DLL directory cannot be told to be the installer's own folder:
        // only the files of the engine's names go from it, what else it holds
        // stays, and the folder with it.
        EXPECT_FALSE(FileExists(layout.applet));
        EXPECT_TRUE(FileExists(layout.rootApplet));
        EXPECT_FALSE(FileExists(engineFile));
        EXPECT_TRUE(FileExists(foreign));
        EXPECT_NE(verdict, removal::Verdict::AtNextStart);
    }
}

}  // namespace

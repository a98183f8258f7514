// The signed Kelvane.exe that build-signed.sh made: the signature lies behind
// the payload archive, inside what the installer carves as "files.zip", so
// this is the end-to-end proof that a signed installer still installs, and
// that the signed Morrant it carries removes the installation again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "RegistrySnapshot.h"
#include "WineTest.h"

namespace {

using namespace wine_test;
using namespace registry_snapshot;

constexpr DWORD kTimeout = 60000;

std::string SignedFile(const char* name) {
    return WinePath(KELVANE_SIGNED_DIR) + "\\" + name;
}

std::string InstallDirectory() {
    return ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE";
}

TEST(SignedInstaller, InstallsAndItsMorrantRemoves) {
    const std::string signedMorrant = ReadFileText(SignedFile("Morrant.exe"));
    ASSERT_NE(signedMorrant, "<missing>");
    {
        Process kelvane(SignedFile("Kelvane.exe"), "/autoinstall");
        ASSERT_TRUE(kelvane.Started());
        DWORD exitCode = 99;
        ASSERT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, 0u);
    }
    // The Morrant placed is the signed one, byte for byte.
    const std::string morrant = WindowsFolder() + "\\Morrant.exe";
    EXPECT_EQ(ReadFileText(morrant), signedMorrant);
    EXPECT_TRUE(FileExists(InstallDirectory() + "\\IDAPI32.DLL"));
    EXPECT_FALSE(FileExists(InstallDirectory() + "\\files.zip"));

    const Snapshot written = OurKeys();
    const auto uninstall = written.find(std::string(kUninstallKey) + "|UninstallString");
    ASSERT_NE(uninstall, written.end());
    const std::string command = uninstall->second.data.c_str();
    EXPECT_EQ(lstrcmpiA(command.c_str(), morrant.c_str()), 0) << command;
    const MorrantRemoval removal = RemoveThroughMorrant(command, kTimeout);
    ASSERT_TRUE(removal.asked && removal.completed && removal.ended);
    EXPECT_EQ(removal.exitCode, 0u);
    const SelfRemoval selfRemoval = AwaitSelfRemoval(command, WindowsFolder() + "\\delmorrant.bat");
    EXPECT_TRUE(selfRemoval.executableGone);
    EXPECT_TRUE(selfRemoval.batchFileGone);
    EXPECT_FALSE(FileExists(InstallDirectory()));
    EXPECT_TRUE(OurKeys().empty());
}

}  // namespace

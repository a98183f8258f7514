// The signed Kelvane.exe that build-signed.sh made: the signature lies behind
// the payload archive, where the installer stops carving by the record in its
// program image, so this is the end-to-end proof that a signed installer
// still installs, that the signed Morrant it carries removes the installation
// again, and that nothing hidden inside the signature is ever installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/image/ImageLayout.h"
#include "core/zip/ZipWriter.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineTest.h"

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
    EXPECT_TRUE(FileHolds(morrant, signedMorrant));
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

std::uint32_t Get32(const Bytes& b, size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void Put32(Bytes& b, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Another archive appended inside the certificate table: the table's size in
// the data directory and the length of its entry grow over it. Neither the
// data directory entry nor the table is covered by the signature, so Windows
// still finds the image correctly signed (unless padding checks are turned
// on); an installer that took its archive from behind the library to the end
// of the file would install the hidden one.
TEST(SignedInstaller, ArchiveHiddenInTheSignatureIsNeverInstalled) {
    Bytes image = ReadBytes(SignedFile("Kelvane.exe"));
    ASSERT_GT(image.size(), 0x1000u);
    const size_t optional = Get32(image, 0x3C) + 24;
    const bool plus = (image[optional] | image[optional + 1] << 8) == 0x20B;
    const size_t directory = optional + (plus ? 112 : 96) + 4 * 8;  // the certificate table's entry
    const std::uint32_t table = Get32(image, directory), tableSize = Get32(image, directory + 4);
    ASSERT_EQ(size_t{table} + tableSize, image.size()) << "the signature is not at the end";

    zip::ZipWriter writer(1);
    const std::string hidden = "hidden engine";
    writer.Add("IDAPI32.DLL", Bytes(hidden.begin(), hidden.end()));
    const Bytes archive = writer.Finish();
    image.insert(image.end(), archive.begin(), archive.end());
    image.resize((image.size() + 7) / 8 * 8, 0);
    const std::uint32_t grown = static_cast<std::uint32_t>(image.size() - table);
    Put32(image, directory + 4, grown);
    Put32(image, table, grown);  // the entry's length

    const std::string exe = MakeTempFolder("hidden") + "\\Kelvane.exe";
    ASSERT_TRUE(WriteBytes(exe, image));
    Process kelvane(exe, "/autoinstall");
    ASSERT_TRUE(kelvane.Started());
    DWORD exitCode = 99;
    ASSERT_TRUE(kelvane.Wait(kTimeout, &exitCode));
    // The recorded archive is installed, and it alone.
    EXPECT_EQ(exitCode, 0u);
    const std::string engine = ReadFileText(InstallDirectory() + "\\IDAPI32.DLL");
    EXPECT_NE(engine, hidden);
    EXPECT_EQ(engine.compare(0, 2, "MZ"), 0);
    EXPECT_TRUE(FileHolds(WindowsFolder() + "\\Morrant.exe", ReadFileText(SignedFile("Morrant.exe"))));
}

// The unzip library in its slot is signed too, and the record in the
// program image holds the digest of the signed library: a library changed
// after the assembly, in its code or only in its signature (which a verifier
// of the library alone might still accept, re-signed by someone else), is
// refused by the carving before it is loaded, and nothing is installed.
// (Kelvane's own signature covers the slot as well, but Wine checks none.)
TEST(SignedInstaller, ALibraryChangedAfterSigningIsRefused) {
    const Bytes original = ReadBytes(SignedFile("Kelvane.exe"));
    ASSERT_GT(original.size(), size_t{PayloadOffset});
    const size_t optional = UnzipLibraryOffset + Get32(original, UnzipLibraryOffset + 0x3C) + 24;
    const bool plus = (original[optional] | original[optional + 1] << 8) == 0x20B;
    const size_t directory = optional + (plus ? 112 : 96) + 4 * 8;
    const std::uint32_t table = Get32(original, directory), tableSize = Get32(original, directory + 4);
    ASSERT_NE(tableSize, 0u) << "the library in the slot is not signed";
    ASSERT_EQ(size_t{table} + tableSize, size_t{UnzipLibrarySize}) << "the signed library does not fill its slot";
    struct Case {
        const char* what;
        size_t at;  // in the file
    };
    const Case cases[] = {
        {"a byte of its code", UnzipLibraryOffset + 0x600},
        {"a byte of its signature", UnzipLibraryOffset + table + tableSize / 2},
    };
    const std::string folder = MakeTempFolder("changed");
    const Snapshot before = OurKeys();  // a fresh prefix has an engine key of Wine's own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = original;
        image[c.at] ^= 0x01;
        const std::string exe = folder + "\\Kelvane.exe", log = folder + "\\kelvane.log";
        ASSERT_TRUE(WriteBytes(exe, image));
        Process kelvane(exe, "/autoinstall \"/log=" + log + "\"");
        ASSERT_TRUE(kelvane.Started());
        DWORD exitCode = 99;
        ASSERT_TRUE(kelvane.Wait(kTimeout, &exitCode));
        EXPECT_EQ(exitCode, 1603u);
        const std::string said = ReadFileText(log);
        EXPECT_NE(said.find("unzdll.dll\" is not what the installer's record says"), std::string::npos) << said;
        EXPECT_FALSE(FileExists(InstallDirectory() + "\\IDAPI32.DLL"));
        EXPECT_FALSE(FileExists(InstallDirectory() + "\\unzdll.dll"));
        EXPECT_FALSE(FileExists(WindowsFolder() + "\\Morrant.exe"));
        EXPECT_EQ(OurKeys(), before);
        DeleteFileA(log.c_str());
    }
}

}  // namespace

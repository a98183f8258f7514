// The install sequence in-process when the shell cannot resolve the Windows,
// the system or the program-files folder: every path would start in the root
// of the current drive, so the installation fails before it writes anything.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/Carving.h"
#include "installer/InstallSequence.h"
#include "tests/installation/RegistrySnapshot.h"
#include "tests/support/UnresolvedFolder.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace wine_test;

struct RecordingHost : ZipMasterHost {
    std::vector<std::string> boxes;
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
    void PumpMessages() override {}
    void SetBusyCursor(bool) override {}
};

TEST(UnresolvedFolder, InstallationFailsBeforeItWritesAnything) {
    // The current drive is C:, whose root the test can see (the test's own
    // folder lies on Wine's Z:, the root of the Unix file system).
    const std::string current = MakeTempFolder("unresolved-current");
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
    // Wine's own setup puts a value of the engine's in place.
    const registry_snapshot::Snapshot keys = registry_snapshot::OurKeys();
    const std::pair<const char*, SpecialFolder> folders[] = {
        {"Windows", SpecialFolder::Windows},
        {"system", SpecialFolder::System},
        {"program files", SpecialFolder::ProgramFiles},
    };
    for (const auto& [what, folder] : folders) {
        SCOPED_TRACE(what);
        const std::vector<std::string> rootBefore = NamesIn("C:\\");
        const std::vector<std::string> currentBefore = NamesIn(current);
        const std::vector<std::string> programFilesBefore = NamesIn(ProgramFilesFolder());
        RecordingHost host;
        auto component = std::make_unique<TZipMaster>(host);
        InstallOutcome outcome;
        {
            ScopedUnresolvedFolder unresolved(folder);
            ASSERT_TRUE(GetSpecialFolder(folder).empty());
            outcome = RunInstallSteps(component, ImageToCarve{L"C:\\nowhere\\Kelvane.exe", {}});
        }
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->step, "folders");
        EXPECT_FALSE(outcome.failure->message.empty());
        EXPECT_NE(component, nullptr);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(NamesIn("C:\\"), rootBefore);
        EXPECT_EQ(NamesIn(current), currentBefore);
        EXPECT_EQ(NamesIn(ProgramFilesFolder()), programFilesBefore);
        EXPECT_EQ(registry_snapshot::OurKeys(), keys);
    }
}

}  // namespace

// The archive component on a "files.zip" that is there but cannot be opened
// (another program holds it without sharing): when its name is assigned, and
// again when the extraction reads the directory anew, it says that the file
// could not be opened and that it is no valid archive; nothing is extracted.
#include "core/zip/ZipWriter.h"
#include "zipmaster/ZipMaster.h"

#include "common/Scoped.h"
#include "tests/support/WineTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RecordingHost : ZipMasterHost {
    std::vector<std::string> boxes;
    int cursorDepth = 0;
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
    void PumpMessages() override {}
    void SetBusyCursor(bool busy) override { cursorDepth += busy ? 1 : -1; }
};

TEST(ZipMaster, AnArchiveThatCannotBeOpenedShowsBothTextsTwice) {
    const std::string notOpened = "Zip file could not be opened", notValid = "This archive is not a valid Zip archive";
    int run = 0;
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "interactive");
        const std::string d = wine_test::MakeTempFolder("not-opened" + std::to_string(run++)) + "\\";
        ASSERT_TRUE(CopyFileA(wine_test::WinePath(KELVANE_UNZDLL).c_str(), (d + "unzdll.dll").c_str(), FALSE));
        zip::ZipWriter writer;
        writer.Add("IDAPI32.CFG", wine_test::Bytes(100, 'c'));
        ASSERT_TRUE(wine_test::WriteBytes(d + "files.zip", writer.Finish()));
        const std::vector<std::string> before = wine_test::NamesIn(d);

        RecordingHost host;
        int errCode = 0;
        std::string message;
        {
            // Held for writing, shared with nobody: every other open fails.
            ScopedHandle held(
                CreateFileA((d + "files.zip").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
            TZipMaster zipMaster(host);
            zipMaster.SetUnattended(unattended);
            zipMaster.SetExtrOptions({ExtrOverWrite});
            zipMaster.SetDLLDirectory(d);
            zipMaster.SetZipFileName(d + "files.zip");
            if (!unattended) {
                EXPECT_EQ(host.boxes, (std::vector<std::string>{notOpened, notValid})) << "when the name is assigned";
            }
            zipMaster.FSpecArgs().push_back("*");
            zipMaster.SetExtrBaseDir(d);
            zipMaster.SetTempDir(d);
            zipMaster.LoadUnzipLibrary();
            errCode = zipMaster.Extract();
            message = zipMaster.Message();
            EXPECT_EQ(zipMaster.SuccessCount(), 0);
            zipMaster.ReleaseUnzipLibrary();
        }
        if (unattended) {
            EXPECT_TRUE(host.boxes.empty()) << "no box nobody could close";
        } else {
            EXPECT_EQ(host.boxes, (std::vector<std::string>{notOpened, notValid, notOpened, notValid}));
        }
        EXPECT_NE(errCode, 0);
        EXPECT_EQ(message, notValid);
        EXPECT_EQ(wine_test::NamesIn(d), before) << "nothing extracted";
        EXPECT_EQ(host.cursorDepth, 0);
    }
}

}  // namespace

// The component's texts, natively: each exactly as the user sees it.
#include "zipmaster/ZipMasterTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(ZipMasterTexts, NegativeResultsOfTheLibrary) {
    const std::pair<long, std::string> cases[] = {
        {-1, "DLL Error - Aborting"},
        {-2, "DLL Error - Aborting"},
        {-3, "DLL Error - Busy"},
        {-4, "DLL Error - User Cancelled"},
        {-5, "DLL Error - Not enough memory"},
        {-6, "DLL Error - Invalid structure"},
        {-7, "critical DLL Error -7"},
        {-8, "DLL Error - Exception in handler "},
        {-9, "critical DLL Error -9"},
        {-2147483647L - 1, "critical DLL Error -2147483648"},
    };
    for (const auto& [result, text] : cases)
        EXPECT_EQ(FormatZipMasterText(UnzResultText(result), std::to_string(result)), text) << result;
}

TEST(ZipMasterTexts, PlaceholdersAreFilledIn) {
    EXPECT_EQ(FormatZipMasterText(ZipMasterText::FailedToLoad, "UNZDLL.DLL"), "Failed to load UNZDLL.DLL");
    EXPECT_EQ(FormatZipMasterText(ZipMasterText::OldOrCorrupt, "C:\\D\\UNZDLL.DLL"),
              "Unable to load C:\\D\\UNZDLL.DLL - It is old or corrupt");
    EXPECT_EQ(FormatZipMasterText(ZipMasterText::ExtractDirMustExist, "C:\\x %s\\"),
              "Extract directory 'C:\\x %s\\' must exist")
        << "a placeholder inside the value stays as it is";
    EXPECT_EQ(FormatZipMasterText(ZipMasterText::NoZipFileSpecified), "Error - no zip file specified!");
    EXPECT_EQ(FormatZipMasterText(ZipMasterText::FatalAbort), "Fatal Error in UnzDLL.DLL: abort exception");
}

}  // namespace

#include "zipmaster/ZipMasterTexts.h"

#include <iterator>

#include "unzdll/UnzResults.h"

namespace {

struct TextRow {
    ZipMasterText id;
    const char* text;
};

// In the order of ZipMasterText.
constexpr TextRow kTexts[] = {
    {ZipMasterText::None, ""},
    {ZipMasterText::ZipFileNotOpened, "Zip file could not be opened"},
    {ZipMasterText::NotAValidZip, "This archive is not a valid Zip archive"},
    {ZipMasterText::CentralHeaderRead, "Error while reading a central header"},
    {ZipMasterText::CentralHeaderSignature, "A central header signature is wrong"},
    {ZipMasterText::MultiDiskArchive, "Multi-disk archives are not supported"},
    {ZipMasterText::Zip64Archive, "Zip64 archives are not supported"},
    {ZipMasterText::NoZipFileSpecified, "Error - no zip file specified!"},
    {ZipMasterText::FailedToLoad, "Failed to load %s"},
    {ZipMasterText::OldOrCorrupt, "Unable to load %s - It is old or corrupt"},
    {ZipMasterText::ExtractDirMustExist, "Extract directory '%s' must exist"},
    {ZipMasterText::DllAborting, "DLL Error - Aborting"},
    {ZipMasterText::DllBusy, "DLL Error - Busy"},
    {ZipMasterText::DllUserCancelled, "DLL Error - User Cancelled"},
    {ZipMasterText::DllNoMemory, "DLL Error - Not enough memory"},
    {ZipMasterText::DllInvalidStructure, "DLL Error - Invalid structure"},
    {ZipMasterText::DllHandlerException, "DLL Error - Exception in handler "},
    {ZipMasterText::DllCritical, "critical DLL Error %d"},
    {ZipMasterText::FatalAbort, "Fatal Error in UnzDLL.DLL: abort exception"},
};

// Compares each row's id with its position, since lookup uses the id as index and never reads the
// stored one.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        if (static_cast<std::size_t>(kTexts[i].id) != i)
            return false;
    }
    return true;
}
static_assert(InOrder(), "kTexts must follow ZipMasterText");
// InOrder alone would still pass with rows missing at the end; this ties the row count to
// FatalAbort, which must stay the last enumerator.
static_assert(std::size(kTexts) == static_cast<std::size_t>(ZipMasterText::FatalAbort) + 1);

}  // namespace

const char* ZipMasterTextOf(ZipMasterText id) {
    // A negative id wraps to a huge index, so the one upper bound check covers it too.
    const auto index = static_cast<std::size_t>(id);
    return index < std::size(kTexts) ? kTexts[index].text : "";
}

std::string FormatZipMasterText(ZipMasterText id, const std::string& value) {
    std::string text = ZipMasterTextOf(id);
    for (const char* placeholder : {"%s", "%d"}) {
        const std::size_t at = text.find(placeholder);
        // Returns after the first replacement, so a "%d" inside an inserted path stays as it is. A
        // text without a placeholder drops the value.
        if (at != std::string::npos)
            return text.replace(at, 2, value);
    }
    return text;
}

ZipMasterText UnzResultText(long result) {
    switch (result) {
        case UNZ_ERR_ABORT:
        case UNZ_ERR_ABORT_OTHER:
            return ZipMasterText::DllAborting;
        case UNZ_ERR_BUSY:
            return ZipMasterText::DllBusy;
        case UNZ_ERR_CANCELLED:
            return ZipMasterText::DllUserCancelled;
        case UNZ_ERR_NO_MEMORY:
            return ZipMasterText::DllNoMemory;
        case UNZ_ERR_STRUCTURE:
            return ZipMasterText::DllInvalidStructure;
        case UNZ_ERR_HANDLER:
            return ZipMasterText::DllHandlerException;
        // Results without a case keep their number in the text: -7 gives "critical DLL Error -7".
        default:
            return ZipMasterText::DllCritical;
    }
}

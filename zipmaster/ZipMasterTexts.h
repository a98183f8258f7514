// The archive component's texts, each defined once, and the error code it
// records with each. Platform-neutral, so the tables are tested natively.
#pragma once

#include <string>

enum class ZipMasterText : int {
    None = 0,
    ZipFileNotOpened,
    NotAValidZip,
    CentralHeaderRead,
    CentralHeaderSignature,
    MultiDiskArchive,
    Zip64Archive,
    NoZipFileSpecified,
    FailedToLoad,         // %s: the library path that was tried
    OldOrCorrupt,         // %s: the library's full file name
    ExtractDirMustExist,  // %s: ExtrBaseDir
    DllAborting,
    DllBusy,
    DllUserCancelled,
    DllNoMemory,
    DllInvalidStructure,
    DllHandlerException,
    DllCritical,  // %d: the library's result
    FatalAbort,
};

// The text as defined, placeholders still in it.
const char* ZipMasterTextOf(ZipMasterText id);

// The text with its placeholder ("%s" or "%d") filled in.
std::string FormatZipMasterText(ZipMasterText id, const std::string& value = std::string());

// The text that a negative result of the unzip library raises.
ZipMasterText UnzResultText(long result);

// Error codes of messages that the unzip library reports are recorded as
// this base plus the library's own message code, apart from the component's.
constexpr int kLibraryMessageCodeBase = 1000;

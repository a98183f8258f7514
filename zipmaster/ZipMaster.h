// TZipMaster: the archive component that extracts the payload. It reads the
// archive's directory itself with the shared zip core and hands the
// extraction to the unzip library "UNZDLL.DLL", which it loads at run time.
// Failures are shown through the host's message box (or, Unattended, only
// recorded) and never raised to the caller; only errors of another kind
// (out of memory, say) pass on.
#pragma once

#include "core/zip/ZipReader.h"
#include "unzdll/UnzDll.h"
#include "zipmaster/ZipMasterHost.h"
#include "zipmaster/ZipMasterTexts.h"

#include "common/Scoped.h"

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// The members in the component's order. ExtrOverWrite replaces existing files
// without a question; ExtrDirNames recreates stored directories (absent:
// entries land under their bare names); ExtrFreshen, ExtrUpdate and ExtrTest
// ask the library to freshen, update or only test. ExtrForceDirs changes
// nothing: the extraction directory must exist.
enum ExtrOptsEnum { ExtrDirNames, ExtrOverWrite, ExtrFreshen, ExtrUpdate, ExtrTest, ExtrForceDirs };

// A set of ExtrOptsEnum.
class ExtrOptionSet {
  public:
    ExtrOptionSet() = default;
    ExtrOptionSet(std::initializer_list<ExtrOptsEnum> members) {
        for (const ExtrOptsEnum member : members)
            bits_ |= 1u << member;
    }
    bool Contains(ExtrOptsEnum member) const { return (bits_ & (1u << member)) != 0; }

  private:
    unsigned bits_ = 0;
};

// The component's own error: a text and the code recorded with it.
class EZipMaster : public std::runtime_error {
  public:
    EZipMaster(ZipMasterText id, const std::string& value = std::string())
        : std::runtime_error(FormatZipMasterText(id, value)), id_(id) {}
    int Code() const { return static_cast<int>(id_); }

  private:
    ZipMasterText id_;
};

class TZipMaster {
  public:
    // The library file name as looked for and as named in messages.
    static constexpr const char* kUnzDllName = "UNZDLL.DLL";
    // Accepted library versions: a sane range, and at least the component's own.
    static constexpr long kMinDllVersion = 153;
    static constexpr long kMaxDllVersion = 300;
    static constexpr long kOwnVersion = UNZ_DLL_VERSION;

    explicit TZipMaster(ZipMasterHost& host);
    // Destruction discards the entry list and unloads the library.
    TZipMaster(const TZipMaster&) = delete;
    TZipMaster& operator=(const TZipMaster&) = delete;

    // ---- Properties ----
    const std::string& DLLDirectory() const { return dllDirectory_; }
    // One trailing backslash is dropped.
    void SetDLLDirectory(const std::string& value);
    const std::string& ZipFileName() const { return zipFileName_; }
    // Reads the archive's directory at once (unless inactive).
    void SetZipFileName(const std::string& value);
    std::vector<std::string>& FSpecArgs() { return fSpecArgs_; }
    const std::string& ExtrBaseDir() const { return extrBaseDir_; }
    void SetExtrBaseDir(const std::string& value) { extrBaseDir_ = value; }
    // Kept as given; extracting a single-volume archive never uses it.
    const std::string& TempDir() const { return tempDir_; }
    void SetTempDir(const std::string& value) { tempDir_ = value; }
    // Kept as given; no effect on extraction.
    const std::string& RootDir() const { return rootDir_; }
    void SetRootDir(const std::string& value) { rootDir_ = value; }
    ExtrOptionSet ExtrOptions() const { return extrOptions_; }
    void SetExtrOptions(ExtrOptionSet value) { extrOptions_ = value; }
    // Failures are recorded only, never shown.
    bool Unattended() const { return unattended_; }
    void SetUnattended(bool value) { unattended_ = value; }
    // The "Loaded " and "Unloaded " notices to OnMessage.
    bool Verbose() const { return verbose_; }
    void SetVerbose(bool value) { verbose_ = value; }

    // Settings that the installer leaves as the component comes, with the
    // effect each has.
    bool Active = true;              // operations are accepted (refused when false)
    bool Trace = false;              // the library reports a notice for every entry to OnMessage
    bool UseDirOnlyEntries = false;  // entries that name only a directory join the entry list
    std::string Password;            // for encrypted entries, which the library refuses anyway
    int PasswordReqCount = 1;        // attempts at the password

    // Settings for adding to archives and for multi-volume archives, kept
    // with the form's values; extraction does not use them.
    int AddCompLevel = 9;
    unsigned AddOptions = 0;
    std::vector<std::string> AddStoreSuffixes;
    unsigned SpanOptions = 0;
    long KeepFreeOnDisk1 = 0;
    long KeepFreeOnAllDisks = 0;
    std::string VersionInfo = "1.76";

    // Events; unassigned by default. OnMessage receives the library's
    // messages and, with Verbose, the "Loaded " and "Unloaded " notices.
    std::function<void(int errCode, const std::string& message)> OnMessage;
    std::function<void(const std::string& entry, ULONGLONG done, ULONGLONG total)> OnEntryProgress;

    // ---- Operations ----
    // Loads the unzip library and holds it. Returns its version, 0 on failure.
    long LoadUnzipLibrary();
    // Extracts the entries that FSpecArgs select into ExtrBaseDir. Returns
    // the last error code: 0 when nothing was recorded.
    int Extract();
    // Drops the hold of LoadUnzipLibrary; unloads when nothing uses the library.
    // Returns the holds left.
    int ReleaseUnzipLibrary();

    // ---- State ----
    int ErrCode() const { return errCode_; }
    const std::string& Message() const { return message_; }
    // The library's first error of the last extraction and the system's error
    // behind it (GetLastError, 0 for none): the cause, where the last error
    // may be a consequence of it.
    const std::string& FirstLibraryMessage() const { return firstLibraryMessage_; }
    unsigned long FirstSystemError() const { return firstSystemError_; }
    // Files the last extraction wrote.
    int SuccessCount() const { return successCount_; }
    // Whether the last extraction replaced a file in use by renaming it
    // aside: a restart of Windows finishes the replacement.
    bool RestartRequired() const { return restartRequired_; }
    // Entries in the list (the directory as last read).
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::vector<zip::ZipEntry>& Entries() const { return entries_; }
    bool LibraryLoaded() const { return library_.IsValid(); }
    // The loaded library's full file name and build number.
    const std::string& LibraryPath() const { return libraryName_; }
    long LibraryPrivateVersion() const { return libraryPrivVersion_; }
    bool Busy() const { return busy_; }

  private:
    void ReadDirectory();
    // Loads the library if needed; throws EZipMaster.
    void AcquireLibrary();
    void ReleaseLibraryIfUnused();
    void Fail(ZipMasterText id, const std::string& value = std::string());
    void Fail(const EZipMaster& error);
    void Notify(int code, const std::string& text);
    int HandleReport(UnzReport& report);
    static int WINAPI ReportThunk(UnzReport* report, void* context);

    ZipMasterHost& host_;
    std::string dllDirectory_;
    std::string zipFileName_;
    std::vector<std::string> fSpecArgs_;
    std::string extrBaseDir_;
    std::string tempDir_;
    std::string rootDir_;
    ExtrOptionSet extrOptions_;
    bool unattended_ = false;
    bool verbose_ = false;

    std::vector<zip::ZipEntry> entries_;
    int errCode_ = 0;
    std::string message_;
    std::string firstLibraryMessage_;
    unsigned long firstSystemError_ = 0;
    int successCount_ = 0;
    bool restartRequired_ = false;
    bool busy_ = false;

    ScopedLibrary library_;
    std::string libraryName_;
    long libraryVersion_ = 0;
    long libraryPrivVersion_ = 0;
    UnzDllExecFn exec_ = nullptr;
    int holds_ = 0;  // LoadUnzipLibrary calls not yet released
    int uses_ = 0;   // running operations
};

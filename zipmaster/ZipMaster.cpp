#include "zipmaster/ZipMaster.h"
#include "core/text/PathJoin.h"

#include "common/FaultGuard.h"
#include "common/FileSystem.h"
#include "core/zip/FileSource.h"

namespace {

template <typename Function>
Function Export(HMODULE library, const char* name) {
    // GetProcAddress hands out a generic pointer; the type is the one the
    // library declares in UnzDll.h.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

ZipMasterText DirectoryErrorText(zip::ZipError error) {
    switch (error) {
        case zip::ZipError::NoEndRecord:
            return ZipMasterText::NotAValidZip;
        case zip::ZipError::BadCentralSignature:
            return ZipMasterText::CentralHeaderSignature;
        case zip::ZipError::MultiDisk:
            return ZipMasterText::MultiDiskArchive;
        case zip::ZipError::Zip64:
            return ZipMasterText::Zip64Archive;
        default:
            return ZipMasterText::CentralHeaderRead;
    }
}

class BusyCursor {
  public:
    explicit BusyCursor(ZipMasterHost& host) : host_(host) { host_.SetBusyCursor(true); }
    ~BusyCursor() { host_.SetBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    ZipMasterHost& host_;
};

// Sets a flag for the lifetime of an operation, on every path out of it.
class Mark {
  public:
    explicit Mark(bool& flag) : flag_(flag) { flag_ = true; }
    ~Mark() { flag_ = false; }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TZipMaster::TZipMaster(ZipMasterHost& host) : host_(host) {}

void TZipMaster::SetDLLDirectory(const std::string& value) {
    dllDirectory_ = value;
    if (!dllDirectory_.empty() && dllDirectory_.back() == '\\')
        dllDirectory_.pop_back();
}

void TZipMaster::SetZipFileName(const std::string& value) {
    if (busy_)
        return;  // refused while an operation runs: it would change the archive under it
    zipFileName_ = value;
    if (Active)
        ReadDirectory();
}

void TZipMaster::Fail(ZipMasterText id, const std::string& value) {
    Fail(EZipMaster(id, value));
}

void TZipMaster::Fail(const EZipMaster& error) {
    errCode_ = error.Code();
    message_ = error.what();
    // Unattended, nobody would close a box: the failure stays recorded only.
    if (!unattended_)
        host_.ShowMessage(message_);
}

void TZipMaster::Notify(int code, const std::string& text) {
    if (OnMessage)
        OnMessage(code, text);
}

void TZipMaster::ReadDirectory() {
    Mark busy(busy_);
    entries_.clear();
    errCode_ = 0;
    message_.clear();
    if (!FileExists(zipFileName_))
        return;
    BusyCursor cursor(host_);
    const auto source = zip::FileSource::Open(zipFileName_.c_str());
    if (!source) {
        Fail(ZipMasterText::ZipFileNotOpened);
        Fail(ZipMasterText::NotAValidZip);
        return;
    }
    zip::ZipArchive archive;
    const zip::ZipError error = archive.Open(*source);
    if (error != zip::ZipError::None) {
        Fail(DirectoryErrorText(error));
        // A damaged directory is not read again: the name is forgotten.
        if (error != zip::ZipError::NoEndRecord)
            zipFileName_.clear();
        return;
    }
    for (const zip::ZipEntry& entry : archive.Entries()) {
        if (UseDirOnlyEntries || !entry.IsDirectory())
            entries_.push_back(entry);
    }
}

void TZipMaster::AcquireLibrary() {
    if (library_)
        return;
    BusyCursor cursor(host_);
    std::string tried = kUnzDllName;
    std::string path;
    if (!dllDirectory_.empty()) {
        // "C:" gets its backslash: the library never comes from the drive's
        // current directory.
        const std::string inDirectory = JoinPath(dllDirectory_, kUnzDllName);
        if (FileExists(inDirectory))
            tried = path = inDirectory;
    }
    // Without a library in DLLDirectory only the system folder's is taken,
    // by full path: never one that lies in the current directory.
    if (path.empty()) {
        const std::string system = SystemFolder();
        if (!system.empty())
            path = system + "\\" + kUnzDllName;
    }

    ScopedLibrary library;
    if (!path.empty()) {
        const ScopedErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        library.Reset(LoadLibraryA(path.c_str()));
    }
    if (!library)
        throw EZipMaster(ZipMasterText::FailedToLoad, tried);

    const auto exec = Export<UnzDllExecFn>(library.Get(), UNZ_DLL_EXEC_NAME);
    const auto version = Export<GetUnzDllVersionFn>(library.Get(), UNZ_DLL_VERSION_NAME);
    const auto privVersion = Export<GetUnzDllPrivVersionFn>(library.Get(), UNZ_DLL_PRIV_VERSION_NAME);
    std::string fullName = ModulePath(library.Get());
    if (fullName.empty())
        fullName = path;
    // A library that crashes when asked its version is as good as corrupt.
    long number = 0;
    if (exec != nullptr && version != nullptr && CallCatchingFaults([&] { number = version(); }) != 0)
        number = 0;
    if (number < kMinDllVersion || number > kMaxDllVersion || number < kOwnVersion)
        throw EZipMaster(ZipMasterText::OldOrCorrupt, fullName);  // the owner unloads it
    long build = 0;
    if (privVersion != nullptr && CallCatchingFaults([&] { build = privVersion(); }) != 0)
        build = 0;

    library_ = std::move(library);
    exec_ = exec;
    libraryName_ = fullName;
    libraryVersion_ = number;
    libraryPrivVersion_ = build;
    if (verbose_)
        Notify(0, "Loaded " + libraryName_);
}

void TZipMaster::ReleaseLibraryIfUnused() {
    if (!library_ || holds_ > 0 || uses_ > 0)
        return;
    library_.Reset();
    exec_ = nullptr;
    libraryVersion_ = libraryPrivVersion_ = 0;
    if (verbose_)
        Notify(0, "Unloaded " + libraryName_);
}

long TZipMaster::LoadUnzipLibrary() {
    if (!Active || busy_)
        return 0;
    try {
        AcquireLibrary();
    } catch (const EZipMaster& error) {
        Fail(error);
        return 0;
    }
    ++holds_;
    return libraryVersion_;
}

int TZipMaster::ReleaseUnzipLibrary() {
    if (holds_ > 0)
        --holds_;
    ReleaseLibraryIfUnused();
    return holds_;
}

int TZipMaster::Extract() {
    if (!Active || busy_)
        return errCode_;
    successCount_ = 0;
    errCode_ = 0;
    message_.clear();
    firstLibraryMessage_.clear();
    firstSystemError_ = 0;
    restartRequired_ = false;
    if (zipFileName_.empty()) {
        Fail(ZipMasterText::NoZipFileSpecified);
        return errCode_;
    }
    if (entries_.empty()) {
        ReadDirectory();
        if (entries_.empty()) {
            if (errCode_ == 0)
                Fail(ZipMasterText::ZipFileNotOpened);
            return errCode_;
        }
    }

    Mark busy(busy_);
    try {
        AcquireLibrary();
    } catch (const EZipMaster& error) {
        Fail(error);
        return errCode_;
    }
    ++uses_;
    try {
        if (!DirectoryExists(extrBaseDir_))
            throw EZipMaster(ZipMasterText::ExtractDirMustExist, extrBaseDir_);

        std::vector<const char*> specs;
        for (const std::string& pattern : fSpecArgs_)
            specs.push_back(pattern.c_str());
        UnzRequest request{};
        request.size = sizeof request;
        const std::pair<ExtrOptsEnum, DWORD> optionBits[] = {
            {ExtrTest, UNZ_OPT_TEST},         {ExtrFreshen, UNZ_OPT_FRESHEN},     {ExtrUpdate, UNZ_OPT_UPDATE},
            {ExtrDirNames, UNZ_OPT_DIRNAMES}, {ExtrOverWrite, UNZ_OPT_OVERWRITE},
        };
        for (const auto& [member, bit] : optionBits) {
            if (extrOptions_.Contains(member))
                request.options |= bit;
        }
        if (Trace)
            request.options |= UNZ_OPT_TRACE;
        request.archive = zipFileName_.c_str();
        request.specs = specs.data();
        request.specCount = static_cast<int>(specs.size());
        request.extractDir = extrBaseDir_.c_str();
        request.password = Password.c_str();
        request.passwordRetries = PasswordReqCount;
        request.callback = ReportThunk;
        request.context = this;

        long result = 0;
        // A crash inside the library ends its run like any other error of it.
        if (CallCatchingFaults([&] { result = exec_(&request); }) != 0)
            throw std::runtime_error("the unzip library crashed");
        if (result < 0)
            throw EZipMaster(UnzResultText(result), std::to_string(result));
        successCount_ = static_cast<int>(result);
    } catch (const EZipMaster& error) {
        Fail(error);
    } catch (...) {
        successCount_ = 0;
        Fail(ZipMasterText::FatalAbort);
    }
    --uses_;
    ReleaseLibraryIfUnused();
    return errCode_;
}

int WINAPI TZipMaster::ReportThunk(UnzReport* report, void* context) {
    // The report runs our code, the message pump included, inside the
    // library's guarded run: a fault in it is ours, not the library's.
    const FaultGuardSuspension ours;
    // Nothing may unwind into the library.
    try {
        return static_cast<TZipMaster*>(context)->HandleReport(*report);
    } catch (...) {
        return UNZ_CALLBACK_FAILED;
    }
}

int TZipMaster::HandleReport(UnzReport& report) {
    const std::string entry = report.entry != nullptr ? report.entry : "";
    switch (report.kind) {
        case UNZ_REPORT_PROGRESS:
            if (OnEntryProgress)
                OnEntryProgress(entry, report.bytesDone, report.bytesTotal);
            break;
        case UNZ_REPORT_MESSAGE: {
            const std::string text = report.text != nullptr ? report.text : "";
            // Errors about single entries are recorded, not shown; notices only
            // reach OnMessage.
            const bool notice = report.code == UNZ_MSG_TRACE || report.code == UNZ_MSG_REPLACED_IN_USE;
            if (report.code == UNZ_MSG_REPLACED_IN_USE)
                restartRequired_ = true;
            if (!notice) {
                errCode_ = kLibraryMessageCodeBase + report.code;
                message_ = text;
                if (firstLibraryMessage_.empty()) {
                    firstLibraryMessage_ = text;
                    firstSystemError_ = report.systemError;
                }
            }
            Notify(notice ? 0 : errCode_, text);
            break;
        }
        case UNZ_REPORT_OVERWRITE:
            // Asked only without ExtrOverWrite; with no handler to ask the
            // user, the existing file is kept (the preset answer).
            break;
        default:
            break;
    }
    host_.PumpMessages();
    return UNZ_CALLBACK_CONTINUE;
}

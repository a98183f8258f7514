// The unzip library: runs unzip requests of the archive component. It reads
// the archive with the shared zip core and writes each entry through a
// temporary file in the target's directory, so that a damaged entry never
// replaces an existing file. New files are inflated on helper threads, one
// per processor up to a few.
#include "unzdll/UnzDll.h"
#include "core/text/PathJoin.h"

#include "common/FaultGuard.h"
#include "common/FileSystem.h"
#include "common/Scoped.h"
#include "core/zip/EntryName.h"
#include "core/zip/FileSource.h"
#include "core/zip/ZipReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr long kPrivateVersion = 1762001;  // 1.76, build 2.1
// Progress goes out at the end of every entry and at most once per this many
// bytes: each report lets the program handle its window messages, which under
// Wine costs a round trip to the server.
constexpr ULONGLONG kProgressStep = 1 << 20;
constexpr SIZE_T kHelperStack = 256 * 1024;
constexpr DWORD kDosAttributeMask =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

LONG gBusy = 0;

// ", error N: the system's text", in English where the system has it.
__attribute__((noinline)) std::string SystemErrorText(DWORD error) {
    char buffer[600];
    std::string text = ", error " + std::to_string(error);
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, language,
                                buffer, sizeof buffer, nullptr);
        if (length != 0)
            break;
    }
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' '))
        --length;
    if (length > 0)
        text.append(": ").append(buffer, length);
    return text;
}

// Writes all of the data: 0, or why it could not (GetLastError; a short
// write to a disk file means the disk is full).
DWORD WriteAll(HANDLE file, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) {
            const DWORD error = GetLastError();
            return error != 0 ? error : ERROR_WRITE_FAULT;
        }
        if (written != chunk)
            return ERROR_DISK_FULL;
        data += chunk;
        size -= chunk;
    }
    return 0;
}

// Unwinds a run that must stop with a negative result.
struct Stop {
    long result;
};

// Unwinds a run whose helper thread faulted; the fault is raised again once
// the run has released what it holds.
struct HelperFault {
    DWORD code;
};

class Reporter {
  public:
    explicit Reporter(const UnzRequest& request) : callback_(request.callback), context_(request.context) {}

    // `beforeEachReport(context)` runs before every report: the reports of
    // work done on the helper thread go out first, in the archive's order.
    void SetBeforeEachReport(void (*beforeEachReport)(void*), void* context) {
        beforeEachReport_ = beforeEachReport;
        beforeContext_ = context;
    }

    void Send(UnzReport& report) {
        if (beforeEachReport_ != nullptr)
            beforeEachReport_(beforeContext_);
        if (callback_ == nullptr)
            return;
        switch (callback_(&report, context_)) {
            case UNZ_CALLBACK_CONTINUE:
                return;
            case UNZ_CALLBACK_CANCEL:
                throw Stop{UNZ_ERR_CANCELLED};
            default:
                throw Stop{UNZ_ERR_HANDLER};
        }
    }
    // With `systemError` (a GetLastError code) the system's own words for it
    // follow the text: "cannot be written, error 112: There is not enough
    // space on the disk."
    void Message(int code, const std::string& entry, const std::string& text, DWORD systemError = 0) {
        UnzReport report{};
        report.kind = UNZ_REPORT_MESSAGE;
        report.code = code;
        report.entry = entry.c_str();
        report.systemError = systemError;
        std::string full = entry.empty() ? text : entry + ": " + text;
        if (systemError != 0)
            full += SystemErrorText(systemError);
        report.text = full.c_str();
        Send(report);
    }
    void Progress(const std::string& entry, ULONGLONG done, ULONGLONG total) {
        UnzReport report{};
        report.kind = UNZ_REPORT_PROGRESS;
        report.entry = entry.c_str();
        report.bytesDone = done;
        report.bytesTotal = total;
        Send(report);
    }
    bool MayOverwrite(const std::string& entry) {
        UnzReport report{};
        report.kind = UNZ_REPORT_OVERWRITE;
        report.entry = entry.c_str();
        report.answer = 0;
        Send(report);
        return report.answer != 0;
    }

  private:
    UnzCallback callback_;
    void* context_;
    void (*beforeEachReport_)(void*) = nullptr;
    void* beforeContext_ = nullptr;
};

// Writes inflated data to an open file and reports progress per chunk. A
// stop asked for by the callback is kept and rethrown after the core returns.
class FileSink : public zip::ZipSink {
  public:
    FileSink(HANDLE file, Reporter& reporter, const std::string& entry, ULONGLONG total)
        : file_(file), reporter_(reporter), entry_(entry), total_(total) {}

    bool Write(const unsigned char* data, std::size_t size) override {
        if (file_ != nullptr && (systemError_ = WriteAll(file_, data, size)) != 0)
            return false;
        done_ += size;
        if (done_ != total_ && done_ - reported_ < kProgressStep)
            return true;
        reported_ = done_;
        try {
            reporter_.Progress(entry_, done_, total_);
        } catch (const Stop& stop) {
            stopped_ = true;
            stop_ = stop;
            return false;
        }
        return true;
    }
    void RethrowStop() const {
        if (stopped_)
            throw stop_;
    }
    // Why the last write failed (GetLastError), or 0.
    DWORD SystemError() const { return systemError_; }

  private:
    HANDLE file_;  // null: test only, nothing is written
    Reporter& reporter_;
    const std::string& entry_;
    ULONGLONG total_;
    ULONGLONG done_ = 0;
    ULONGLONG reported_ = 0;
    bool stopped_ = false;
    Stop stop_{0};
    DWORD systemError_ = 0;
};

bool Selected(const std::string& name, const std::string& bare, const UnzRequest& request) {
    if (request.specCount <= 0)
        return true;
    for (int i = 0; i < request.specCount; ++i) {
        const char* pattern = request.specs[i];
        if (pattern != nullptr && (zip::MatchesFileSpec(name, pattern) || zip::MatchesFileSpec(bare, pattern)))
            return true;
    }
    return false;
}

FILETIME EntryTime(const zip::ZipEntry& entry) {
    FILETIME local{}, utc{};
    if (!DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc))
        return FILETIME{};
    return utc;
}

// What the helper threads read, shared by all of them and read only: a copy
// of the archive's directory and its path. Kept apart from the run: a fault
// on the calling thread may end the run without unwinding it, and the threads
// still run their jobs.
struct SharedArchive {
    SharedArchive(const zip::ZipArchive& archive, const char* path) : archive(archive), path(path) {}
    const zip::ZipArchive archive;
    const std::string path;
};

// One lane of an extraction: a helper thread inflates one new file while the
// calling thread goes on with the next entry. It never calls the callback;
// the calling thread reports its result, in the archive's order. A fault on
// it is caught there and raised again on the calling thread, where the caller
// guards this library's run against faults. It reads the archive through a
// handle of its own and holds the library loaded while it runs, so that its
// code stays in place whatever happens on the calling thread.
class Helper {
  public:
    struct Job {
        zip::ZipEntry entry;
        std::string target;
        ScopedHandle file;
        zip::ZipError error = zip::ZipError::None;
        DWORD systemError = 0;    // why a write failed
        bool endReached = false;  // the data reached the entry's size: its last progress report is due
        DWORD fault = 0;
        bool outOfMemory = false;
        bool failed = false;  // another exception of ours
    };

    Helper() = default;
    ~Helper() { Stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Whether a job has been handed over and not yet collected.
    bool Busy() const { return busy_; }

    // Hands the new file over; false, with the file left to the caller, when
    // the helper is busy or cannot run.
    bool Start(const SharedArchive& shared, const zip::ZipEntry& entry, const std::string& target, ScopedHandle& file) {
        if (busy_ || !Running(shared))
            return false;
        job_ = Job{};
        job_.entry = entry;
        job_.target = target;
        job_.file = std::move(file);
        busy_ = true;
        SetEvent(ready_.Get());
        return true;
    }

    // Waits for the job handed over and returns it; the helper is free again.
    Job& Collect() {
        WaitForSingleObject(done_.Get(), INFINITE);
        busy_ = false;
        return job_;
    }

    // Asks the job under way, if any, to end early.
    void Hurry() { stopping_ = true; }

    // Ends the thread (after the job under way, ended early).
    void Stop() {
        Release();
        Join();
    }
    // Tells the thread to end, after the job under way, ended early.
    void Release() {
        if (!thread_)
            return;
        stopping_ = true;
        if (busy_)
            Collect();
        SetEvent(ready_.Get());
    }
    // Waits for the thread to end (after Release).
    void Join() {
        if (!thread_)
            return;
        WaitForSingleObject(thread_.Get(), INFINITE);
        thread_.Reset();
    }

  private:
    // Starts the thread at the first job; false when it cannot be started.
    bool Running(const SharedArchive& shared) {
        if (thread_)
            return true;
        if (tried_)
            return false;
        tried_ = true;
        shared_ = &shared;
        source_ = zip::FileSource::Open(shared.path.c_str());
        ready_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        done_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        HMODULE self = nullptr;
        if (!source_ || !ready_ || !done_ ||
            !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(&gBusy), &self))
            return false;
        module_ = self;
        // A small stack: the job's buffers are on the heap, and each stack
        // that the program's default would reserve costs memory under Wine.
        thread_.Reset(
            CreateThread(nullptr, kHelperStack, ThreadMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        if (!thread_)
            FreeLibrary(self);
        return static_cast<bool>(thread_);
    }

    static DWORD WINAPI ThreadMain(void* context) {
        Helper& helper = *static_cast<Helper*>(context);
        const HMODULE module = helper.module_;
        for (;;) {
            WaitForSingleObject(helper.ready_.Get(), INFINITE);
            if (helper.stopping_)
                break;
            helper.Run(helper.job_);
            SetEvent(helper.done_.Get());
        }
        FreeLibraryAndExitThread(module, 0);
    }

    // Writes inflated data to the job's file; stops when the run stops.
    class Sink : public zip::ZipSink {
      public:
        Sink(Job& job, const std::atomic<bool>& stopping) : job_(job), stopping_(stopping) {}
        bool Write(const unsigned char* data, std::size_t size) override {
            if ((job_.systemError = WriteAll(job_.file.Get(), data, size)) != 0)
                return false;
            done_ += size;
            if (done_ == job_.entry.size)
                job_.endReached = true;
            return !stopping_;
        }

      private:
        Job& job_;
        const std::atomic<bool>& stopping_;
        ULONGLONG done_ = 0;
    };

    void Run(Job& job) {
        job.fault = CallCatchingFaults([&] {
            try {
                Sink sink(job, stopping_);
                job.error = shared_->archive.Extract(job.entry, *source_, sink);
                if (job.error == zip::ZipError::None) {
                    const FILETIME time = EntryTime(job.entry);
                    SetFileTime(job.file.Get(), nullptr, nullptr, &time);
                }
            } catch (const std::bad_alloc&) {
                job.outOfMemory = true;
            } catch (...) {
                job.failed = true;
            }
        });
    }

    const SharedArchive* shared_ = nullptr;
    std::unique_ptr<zip::FileSource> source_;
    ScopedHandle ready_, done_, thread_;
    HMODULE module_ = nullptr;
    bool tried_ = false;
    bool busy_ = false;
    std::atomic<bool> stopping_{false};
    Job job_;
};

// The helper threads of a run: new files go to them in turn, one each, and
// their results come back in the same turn, which is the archive's order.
class Lanes {
  public:
    Lanes(const zip::ZipArchive& archive, const char* path) : shared_(archive, path) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        count_ = std::clamp<std::size_t>(system.dwNumberOfProcessors, 1, kMaxLanes);
    }
    ~Lanes() { Stop(); }
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // The helper whose turn it is; it may still hold the oldest job.
    Helper& Next() { return helpers_[next_]; }
    // Hands the new file to the helper whose turn it is, which must be free.
    bool Start(const zip::ZipEntry& entry, const std::string& target, ScopedHandle& file) {
        if (!helpers_[next_].Start(shared_, entry, target, file))
            return false;
        next_ = (next_ + 1) % count_;
        return true;
    }
    // The busy helper with the oldest job, or null.
    Helper* Oldest() {
        for (std::size_t i = 0; i < count_; ++i) {
            Helper& helper = helpers_[(next_ + i) % count_];
            if (helper.Busy())
                return &helper;
        }
        return nullptr;
    }
    // Asks every job under way to end early.
    void Hurry() {
        for (Helper& helper : helpers_)
            helper.Hurry();
    }
    // Ends the threads: all told first, so that they end side by side.
    void Stop() {
        for (Helper& helper : helpers_)
            helper.Release();
        for (Helper& helper : helpers_)
            helper.Join();
    }

  private:
    // Measured under Wine: up to four threads each make the payload's
    // extraction faster at every size; beyond that a small payload gets
    // slower, and each thread costs about a megabyte there.
    static constexpr std::size_t kMaxLanes = 4;
    const SharedArchive shared_;
    Helper helpers_[kMaxLanes];
    std::size_t count_ = 1;
    std::size_t next_ = 0;
};

// Whether the entry is newer than the existing file (freshen, update).
bool EntryIsNewer(const zip::ZipEntry& entry, const std::string& target) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data))
        return true;
    const FILETIME entryTime = EntryTime(entry);
    // DOS times have two-second steps: only a later step counts as newer.
    ULARGE_INTEGER a, b;
    a.LowPart = entryTime.dwLowDateTime;
    a.HighPart = entryTime.dwHighDateTime;
    b.LowPart = data.ftLastWriteTime.dwLowDateTime;
    b.HighPart = data.ftLastWriteTime.dwHighDateTime;
    return a.QuadPart > b.QuadPart + 20000000ULL;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool SameContent(const char* a, const char* b) {
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle first(CreateFileA(a, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle second(CreateFileA(b, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!first || !second)
        return false;
    constexpr DWORD kChunk = 65536;
    const std::unique_ptr<char[]> buffer(new char[2 * kChunk]);
    char* const bufferA = buffer.get();
    char* const bufferB = bufferA + kChunk;
    for (;;) {
        DWORD readA = 0, readB = 0;
        if (!ReadFile(first.Get(), bufferA, kChunk, &readA, nullptr) ||
            !ReadFile(second.Get(), bufferB, kChunk, &readB, nullptr) || readA != readB ||
            std::memcmp(bufferA, bufferB, readA) != 0)
            return false;
        if (readA == 0)
            return true;
    }
}

class Run {
  public:
    Run(const UnzRequest& request) : request_(request), reporter_(request), dir_(request.extractDir) {}

    long Execute() {
        auto source = zip::FileSource::Open(request_.archive);
        if (!source) {
            reporter_.Message(UNZ_MSG_ARCHIVE, std::string(), std::string("cannot open ") + request_.archive);
            return UNZ_ERR_ABORT;
        }
        zip::ZipArchive archive;
        if (const zip::ZipError error = archive.Open(*source); error != zip::ZipError::None) {
            reporter_.Message(UNZ_MSG_ARCHIVE, std::string(), zip::ZipErrorText(error));
            return UNZ_ERR_ABORT;
        }
        if (!DirectoryExists(dir_)) {
            reporter_.Message(UNZ_MSG_ARCHIVE, std::string(), "extraction directory does not exist: " + dir_);
            return UNZ_ERR_ABORT;
        }
        // On the heap: a fault that ends the run without unwinding it (i686)
        // leaves the helpers, whose threads may still be at work, in place.
        lanes_.reset(new Lanes(archive, request_.archive));
        reporter_.SetBeforeEachReport([](void* run) { static_cast<Run*>(run)->ReportHelperResults(); }, this);
        try {
            for (const zip::ZipEntry& entry : archive.Entries()) {
                if (ProcessEntry(archive, entry))
                    ++written_;
            }
            ReportHelperResults();
        } catch (...) {
            AbandonHelpers();
            throw;
        }
        return written_;
    }

  private:
    // True when the entry was written (or, testing, found sound).
    bool ProcessEntry(zip::ZipArchive& archive, const zip::ZipEntry& entry) {
        const bool dirNames = (request_.options & UNZ_OPT_DIRNAMES) != 0;
        if (entry.IsDirectory() && !dirNames)
            return false;
        std::string bare;
        const zip::NameCheck bareCheck = zip::SanitiseEntryName(entry.name, bare);
        if (!Selected(entry.name, bare, request_))
            return false;
        if ((request_.options & UNZ_OPT_TRACE) != 0)
            reporter_.Message(UNZ_MSG_TRACE, entry.name, "selected");
        std::vector<std::string> parts;
        const zip::NameCheck check = dirNames ? zip::SanitiseEntryPath(entry.name, parts) : bareCheck;
        if (check != zip::NameCheck::Ok) {
            reporter_.Message(UNZ_MSG_NAME, entry.name, zip::NameCheckText(check));
            return false;
        }
        if (dirNames && !entry.IsDirectory()) {
            bare = parts.back();
            parts.pop_back();
        }
        std::string directory = dir_;
        for (const std::string& part : parts) {
            directory = JoinPath(directory, part);
            if (!DirectoryExists(directory) && !CreateDirectoryA(directory.c_str(), nullptr)) {
                reporter_.Message(UNZ_MSG_WRITE, entry.name, "cannot create directory " + directory, GetLastError());
                return false;
            }
        }
        if (entry.IsDirectory())
            return false;  // its directories now exist; no file to write
        if (entry.IsEncrypted() || (entry.method != 0 && entry.method != 8)) {
            reporter_.Message(
                UNZ_MSG_UNSUPPORTED, entry.name,
                zip::ZipErrorText(entry.IsEncrypted() ? zip::ZipError::Encrypted : zip::ZipError::UnsupportedMethod));
            return false;
        }

        if ((request_.options & UNZ_OPT_TEST) != 0) {
            FileSink sink(nullptr, reporter_, entry.name, entry.size);
            const zip::ZipError error = archive.Extract(entry, sink);
            sink.RethrowStop();
            if (error != zip::ZipError::None)
                reporter_.Message(UNZ_MSG_DAMAGED, entry.name, zip::ZipErrorText(error));
            return error == zip::ZipError::None;
        }

        const std::string target = JoinPath(directory, bare);
        const DWORD attributes = GetFileAttributesA(target.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            reporter_.Message(UNZ_MSG_WRITE, entry.name, "a directory of that name exists: " + target);
            return false;
        }
        const bool freshen = (request_.options & UNZ_OPT_FRESHEN) != 0;
        const bool update = (request_.options & UNZ_OPT_UPDATE) != 0;
        if (freshen && !exists)
            return false;
        if ((freshen || update) && exists && !EntryIsNewer(entry, target))
            return false;
        const bool overwrite = (request_.options & UNZ_OPT_OVERWRITE) != 0;
        if (exists && !freshen && !update && !overwrite && !reporter_.MayOverwrite(entry.name)) {
            reporter_.Message(UNZ_MSG_SKIPPED, entry.name, "exists, not overwritten");
            return false;
        }
        return exists ? ReplaceWithEntry(archive, entry, directory, target)
                      : WriteNewEntry(archive, entry, directory, target);
    }

    // MS-DOS attribute bits as stored (the payload stores the archive bit only).
    static DWORD StoredAttributes(const zip::ZipEntry& entry) {
        return (entry.versionMadeBy >> 8) == 0 ? entry.externalAttributes & kDosAttributeMask : 0;
    }

    // Inflates the entry into an open file and stamps it with the entry's
    // time. On any failure, a stop asked for included, the file is deleted.
    zip::ZipError Fill(ScopedHandle& file, const char* path, zip::ZipArchive& archive, const zip::ZipEntry& entry) {
        FileSink sink(file.Get(), reporter_, entry.name, entry.size);
        zip::ZipError error;
        try {
            error = archive.Extract(entry, sink);
            sink.RethrowStop();
        } catch (...) {
            file.Reset();
            DeleteFileA(path);
            throw;
        }
        if (error == zip::ZipError::None) {
            const FILETIME time = EntryTime(entry);
            SetFileTime(file.Get(), nullptr, nullptr, &time);
        }
        file.Reset();
        if (error != zip::ZipError::None) {
            DeleteFileA(path);
            ReportFailure(entry, error, sink.SystemError());
        }
        return error;
    }

    // Nothing is there to protect: the entry goes straight to its name, which
    // it keeps only when it is complete and sound. CREATE_NEW never replaces a
    // file that appeared meanwhile; that one is replaced the careful way.
    bool WriteNewEntry(zip::ZipArchive& archive,
                       const zip::ZipEntry& entry,
                       const std::string& directory,
                       const std::string& target) {
        const DWORD stored = StoredAttributes(entry);
        ScopedHandle file(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      stored != 0 ? stored : FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS)
                return ReplaceWithEntry(archive, entry, directory, target);
            reporter_.Message(UNZ_MSG_WRITE, entry.name, "cannot create " + target, error);
            return false;
        }
        // The helper whose turn it is takes it, once its own job is reported;
        // the result is counted when reported.
        if (lanes_) {
            while (lanes_->Next().Busy())
                ReportJob(*lanes_->Oldest());
            if (lanes_->Start(entry, target, file))
                return false;
        }
        return Fill(file, target.c_str(), archive, entry) == zip::ZipError::None;
    }

    // Reports the helpers' jobs, oldest first: before any other report, so
    // that reports come in the archive's order, and at the end.
    void ReportHelperResults() {
        if (!lanes_ || reportingJob_)
            return;
        while (Helper* helper = lanes_->Oldest())
            ReportJob(*helper);
    }

    // Waits for the helper's job and reports it; the helper is free again.
    void ReportJob(Helper& helper) {
        Helper::Job& job = helper.Collect();
        job.file.Reset();
        // Its own reports must not report younger jobs first. (An exception
        // leaves the flag set: it ends the run, which reports nothing more.)
        reportingJob_ = true;
        ReportJobResult(job);
        reportingJob_ = false;
    }

    void ReportJobResult(Helper::Job& job) {
        if (job.fault != 0) {
            DeleteFileA(job.target.c_str());
            throw HelperFault{job.fault};
        }
        if (job.outOfMemory || job.failed) {
            DeleteFileA(job.target.c_str());
            if (job.outOfMemory)
                throw std::bad_alloc();
            throw Stop{UNZ_ERR_ABORT};
        }
        if (job.error != zip::ZipError::None) {
            DeleteFileA(job.target.c_str());
            ReportFailure(job.entry, job.error, job.systemError);
            return;
        }
        if (job.endReached) {
            // Its last progress report, as an entry written here gives it; a
            // stop asked for there takes the file back.
            try {
                reporter_.Progress(job.entry.name, job.entry.size, job.entry.size);
            } catch (...) {
                DeleteFileA(job.target.c_str());
                throw;
            }
        }
        ++written_;
    }

    // A damaged entry, or one whose data could not be written.
    void ReportFailure(const zip::ZipEntry& entry, zip::ZipError error, DWORD systemError) {
        if (error == zip::ZipError::WriteFailed)
            reporter_.Message(UNZ_MSG_WRITE, entry.name, "cannot be written", systemError);
        else
            reporter_.Message(UNZ_MSG_DAMAGED, entry.name, zip::ZipErrorText(error));
    }

    // The run ends early: the helpers' unfinished or unreported files go.
    void AbandonHelpers() {
        if (!lanes_)
            return;
        lanes_->Hurry();
        while (Helper* helper = lanes_->Oldest()) {
            Helper::Job& job = helper->Collect();
            job.file.Reset();
            DeleteFileA(job.target.c_str());
        }
        lanes_->Stop();
    }

    // An existing file is replaced only by a complete, checked one: the entry
    // is written to a temporary file beside it, which then takes its name.
    bool ReplaceWithEntry(zip::ZipArchive& archive,
                          const zip::ZipEntry& entry,
                          const std::string& directory,
                          const std::string& target) {
        char temporary[MAX_PATH];
        if (GetTempFileNameA(directory.c_str(), "unz", 0, temporary) == 0) {
            reporter_.Message(UNZ_MSG_WRITE, entry.name, "cannot create a temporary file in " + directory,
                              GetLastError());
            return false;
        }
        ScopedHandle file(
            CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            DeleteFileA(temporary);
            reporter_.Message(UNZ_MSG_WRITE, entry.name, std::string("cannot create ") + temporary, error);
            return false;
        }
        if (Fill(file, temporary, archive, entry) != zip::ZipError::None)
            return false;
        // Overwriting was asked for: a read-only file of an earlier
        // installation is replaced too (it keeps its state if that fails).
        const DWORD earlier = GetFileAttributesA(target.c_str());
        const bool readOnly = earlier != INVALID_FILE_ATTRIBUTES && (earlier & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly)
            SetFileAttributesA(target.c_str(), earlier & ~FILE_ATTRIBUTE_READONLY);
        if (!MoveFileExA(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const DWORD error = GetLastError();
            if (!ReplaceInUse(temporary, error, entry, directory, target)) {
                if (readOnly)
                    SetFileAttributesA(target.c_str(), earlier);
                DeleteFileA(temporary);
                reporter_.Message(UNZ_MSG_WRITE, entry.name, "cannot replace " + target, error);
                return false;
            }
        }
        if (const DWORD stored = StoredAttributes(entry); stored != 0)
            SetFileAttributesA(target.c_str(), stored);
        return true;
    }

    // Windows cannot replace a file that is in use, such as a library a
    // running program has loaded, but it can rename it: the old file moves
    // aside in its folder under a unique name, the new one takes its place,
    // and Windows deletes the old one at its next start. Called after a
    // failed replacement; false, with everything as it was, when the file was
    // not in use or cannot be moved aside.
    bool ReplaceInUse(const char* temporary,
                      DWORD error,
                      const zip::ZipEntry& entry,
                      const std::string& directory,
                      const std::string& target) {
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            return false;
        // Installed again over itself: the file in use is the entry already.
        if (SameContent(temporary, target.c_str())) {
            DeleteFileA(temporary);
            return true;
        }
        char aside[MAX_PATH];
        if (GetTempFileNameA(directory.c_str(), "old", 0, aside) == 0)
            return false;
        if (!MoveFileExA(target.c_str(), aside, MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileA(aside);
            return false;
        }
        if (!MoveFileExA(temporary, target.c_str(), 0)) {
            MoveFileExA(aside, target.c_str(), 0);
            return false;
        }
        // Scheduling needs the right to write the machine's settings; without
        // it the old file stays aside, unused, until somebody deletes it.
        const bool scheduled = MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
        reporter_.Message(UNZ_MSG_REPLACED_IN_USE, entry.name,
                          std::string("in use: replaced, the old file lies aside as ") + aside +
                              (scheduled ? " and is deleted at the next start"
                                         : "; its deletion at the next start could not be scheduled"));
        return true;
    }

    const UnzRequest& request_;
    Reporter reporter_;
    std::string dir_;
    std::unique_ptr<Lanes> lanes_;
    bool reportingJob_ = false;
    long written_ = 0;
};

bool WellFormed(const UnzRequest* request) {
    return request != nullptr && request->size == sizeof(UnzRequest) && request->archive != nullptr &&
           request->extractDir != nullptr && request->specCount >= 0 &&
           (request->specCount == 0 || request->specs != nullptr);
}

}  // namespace

extern "C" long WINAPI UnzDllExec(const UnzRequest* request) {
    if (!WellFormed(request))
        return UNZ_ERR_STRUCTURE;
    // One request at a time: a callback that calls back in is refused.
    if (InterlockedCompareExchange(&gBusy, 1, 0) != 0)
        return UNZ_ERR_BUSY;
    long result;
    DWORD helperFault = 0;
    try {
        result = Run(*request).Execute();
    } catch (const HelperFault& fault) {
        result = UNZ_ERR_ABORT;
        helperFault = fault.code;
    } catch (const Stop& stop) {
        result = stop.result;
    } catch (const std::bad_alloc&) {
        result = UNZ_ERR_NO_MEMORY;
    } catch (...) {
        result = UNZ_ERR_ABORT;
    }
    InterlockedExchange(&gBusy, 0);
    // A fault of the helper thread is a fault of this call, raised on the
    // calling thread, where the caller guards this library's run.
    if (helperFault != 0)
        RaiseException(helperFault, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return result;
}

extern "C" long WINAPI GetUnzDllVersion() {
    return UNZ_DLL_VERSION;
}

extern "C" long WINAPI GetUnzDllPrivVersion() {
    return kPrivateVersion;
}

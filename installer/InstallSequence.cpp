#include "InstallSequence.h"

#include "Carving.h"
#include "CodePage.h"
#include "EngineApi.h"
#include "EngineConfiguration.h"
#include "EngineProbe.h"
#include "EntryName.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "InstallLayout.h"
#include "PhaseTimes.h"
#include "Registry.h"
#include "RunLog.h"
#include "SafeWrite.h"
#include "Scoped.h"
#include "SpecialFolder.h"
#include "StepReport.h"
#include "ZipMaster.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class InstallStepError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// File operations answer by their result, which the installation does not examine.
void DeleteIfPresent(const std::string& path) {
    if (FileExists(path)) {
        const run_log::CallResult deleted = run_log::Checked(DeleteFileA(path.c_str()));
        run_log::Step("delete " + run_log::Path(path), deleted);
    }
}

// Creates a level of the install directory where it is missing, then holds
// it, opened without following a link, until the installation ends: a level
// that is a link, or that the system reaches under another path, would have
// every file of the engine written behind it, and ends the installation. A
// level that cannot be made is left to fail the carving, which names it.
ScopedHandle CreateDirectoryLevel(const std::string& path) {
    if (!DirectoryExists(path)) {
        const run_log::CallResult created = run_log::Checked(CreateDirectoryA(path.c_str(), nullptr));
        run_log::Step("create directory " + run_log::Path(path), created);
        if (!created.succeeded)
            return {};
    }
    safe_write::Opened level = safe_write::OpenDirectory(code_page::ToWide(path, CP_ACP));
    if (level.refusal != safe_write::Refusal::None)
        throw InstallStepError("the directory " + path + " is refused, " + safe_write::Describe(level.refusal));
    if (!level)
        throw InstallStepError("the directory " + path + " cannot be opened, error " + std::to_string(level.error) +
                               ": " + run_log::SystemErrorText(level.error));
    return std::move(level.handle);
}

// Whether the file holds exactly the entry's data; `code` tells why not when
// the file cannot be read.
bool HoldsEntry(const std::string& path, const zip::ZipEntry& entry, DWORD& code) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        code = GetLastError();
        return false;
    }
    unsigned char buffer[65536];
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        crc = crc32(crc, buffer, read);
        size += read;
    }
    code = 0;
    return size == entry.size && crc == entry.crc;
}

// Extracts the carved archive through the archive component and frees it. Answers why not every entry of the archive
// now lies in the install directory as the archive holds it, or nothing when all do. When the library did not write
// them all, the files themselves decide: an installation over the same engine must succeed although the engine
// library that another program holds loaded cannot be replaced, since the file in place is already the right one.
// `payloadBytes` receives the archive's uncompressed size: every entry is installed somewhere;
// `restartRequired` whether a file in use was replaced, which a restart of Windows finishes.
std::optional<InstallFailure> ExtractPayload(std::unique_ptr<TZipMaster>& zipMaster,
                                             const std::string& installDirectory,
                                             std::uint64_t& payloadBytes,
                                             bool& restartRequired) {
    TZipMaster& zip = *zipMaster;
    zip.SetDLLDirectory(installDirectory);
    zip.SetZipFileName(installDirectory + kCarvedArchiveName);
    ReportStep("archive directory",
               "archive " + run_log::Path(zip.ZipFileName()) + ": " + std::to_string(zip.Count()) + " entries");

    zip.FSpecArgs().push_back("*");
    zip.SetExtrBaseDir(installDirectory);
    zip.SetTempDir(installDirectory);
    const long version = zip.LoadUnzipLibrary();
    ReportStep("library load",
               "load the unzip library from " + run_log::Path(installDirectory) + ": " +
                   (version != 0 ? "ok, " + run_log::Path(zip.LibraryPath()) + ", version " + std::to_string(version)
                                 : "failed: " + run_log::Message(zip.Message())));

    if (phase_times::Enabled() || run_log::Enabled()) {
        // An entry's time runs from the end of the one before to its last data.
        zip.OnEntryProgress = [](const std::string& entry, ULONGLONG done, ULONGLONG total) {
            if (done == total)
                ReportStep("extract " + entry,
                           "extracted " + run_log::Message(entry) + ", " + std::to_string(total) + " bytes");
        };
    }
    if (run_log::Enabled()) {
        zip.OnMessage = [](int code, const std::string& message) {
            run_log::Line("archive component: " + run_log::Message(message) +
                          (code != 0 ? " (code " + std::to_string(code) + ")" : ""));
        };
    }
    zip.Extract();
    zip.ReleaseUnzipLibrary();

    const std::vector<zip::ZipEntry> entries = zip.Entries();
    for (const zip::ZipEntry& entry : entries)
        payloadBytes += entry.size;
    // Every entry written and checked by the library: nothing left to look at.
    const bool allWritten = zip.ErrCode() == 0 && zip.SuccessCount() == zip.Count();
    restartRequired = zip.RestartRequired();
    const std::string extracted =
        "extraction into " + run_log::Path(installDirectory) + ": " + std::to_string(zip.SuccessCount()) + " of " +
        std::to_string(zip.Count()) + " files written" +
        (zip.ErrCode() != 0 ? ", last error " + std::to_string(zip.ErrCode()) + ": " + run_log::Message(zip.Message())
                            : "");
    InstallFailure failure{"extraction", "archive component", zip.Message(), 0};
    if (failure.message.empty())
        failure.message = "the archive holds no entries";
    zipMaster.reset();
    ReportStep("extraction end", extracted);

    if (entries.empty())
        return failure;
    if (allWritten)
        return std::nullopt;
    for (const zip::ZipEntry& entry : entries) {
        std::string name;
        if (zip::SanitiseEntryName(entry.name, name) != zip::NameCheck::Ok) {
            failure.message = "entry name refused: " + entry.name;
            return failure;
        }
        DWORD code = 0;
        if (!HoldsEntry(installDirectory + name, entry, code)) {
            failure.kind = "file";
            failure.message = "not in place as the archive holds it: " + installDirectory + name;
            failure.code = code;
            return failure;
        }
    }
    ReportStep("completeness check",
               "every entry lies in " + run_log::Path(installDirectory) + " as the archive holds it");
    return std::nullopt;
}

// Whether both files hold the same bytes; false when either cannot be read.
bool SameContent(const std::string& one, const std::string& other) {
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle a(
        CreateFileA(one.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle b(
        CreateFileA(other.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!a || !b)
        return false;
    std::vector<char> bufferA(65536), bufferB(65536);
    for (;;) {
        DWORD readA = 0, readB = 0;
        if (!ReadFile(a.Get(), bufferA.data(), static_cast<DWORD>(bufferA.size()), &readA, nullptr) ||
            !ReadFile(b.Get(), bufferB.data(), static_cast<DWORD>(bufferB.size()), &readB, nullptr) || readA != readB)
            return false;
        if (readA == 0)
            return true;
        if (!std::equal(bufferA.begin(), bufferA.begin() + readA, bufferB.begin()))
            return false;
    }
}

// Windows cannot replace a library that a running program has loaded, but it
// can rename it: the old file moves aside in its folder under a unique name,
// its deletion is scheduled for the next start, and the new file takes its
// name. Returns the failure, with the old file back in its place, when a step
// cannot be taken.
std::optional<InstallFailure> ReplaceInUse(const std::string& source, const std::string& target) {
    const std::string folder = target.substr(0, target.find_last_of('\\'));
    char aside[MAX_PATH] = {};
    if (GetTempFileNameA(folder.c_str(), "old", 0, aside) == 0) {
        const DWORD code = GetLastError();
        return InstallFailure{"placement", "file", "no name to put " + target + " aside in " + folder, code};
    }
    const run_log::CallResult renamed = run_log::Checked(MoveFileExA(target.c_str(), aside, MOVEFILE_REPLACE_EXISTING));
    run_log::Step("in use: rename " + run_log::Path(target) + " aside as " + run_log::Path(aside), renamed);
    if (!renamed.succeeded) {
        DeleteFileA(aside);
        return InstallFailure{"placement", "file", "cannot rename " + target + " aside", renamed.code};
    }
    // Without the deletion at the next start the old file would stay for
    // good: then nothing changes.
    const run_log::CallResult scheduled = run_log::Checked(MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    run_log::Step("schedule the deletion of " + run_log::Path(aside) + " at the next start", scheduled);
    run_log::CallResult moved = scheduled;
    if (scheduled.succeeded) {
        moved = run_log::Checked(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED));
        run_log::Step("move " + run_log::Path(source) + " to " + run_log::Path(target), moved);
    }
    if (!moved.succeeded) {
        const run_log::CallResult back = run_log::Checked(MoveFileExA(aside, target.c_str(), 0));
        run_log::Step("rename " + run_log::Path(aside) + " back to " + run_log::Path(target), back);
        return InstallFailure{"placement", "file",
                              scheduled.succeeded ? "cannot move " + source + " to " + target
                                                  : "cannot schedule the deletion of " + std::string(aside),
                              moved.code};
    }
    return std::nullopt;
}

// Moves a new file from the install directory to its destination, over an
// earlier one there (a read-only one too). When the earlier one is in use and
// `replaceInUse` holds, it is replaced at the next start, which sets
// `restartRequired`. Returns the failure when the new file is not in place.
std::optional<InstallFailure> PlaceFile(const std::string& source,
                                        const std::string& target,
                                        bool replaceInUse,
                                        bool& restartRequired) {
    const DWORD earlier = GetFileAttributesA(target.c_str());
    const bool readOnly = earlier != INVALID_FILE_ATTRIBUTES && (earlier & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && FileExists(source))
        SetFileAttributesA(target.c_str(), earlier & ~FILE_ATTRIBUTE_READONLY);
    // Replacing in one step: a deletion first would leave the name taken by a
    // file that is only marked for deletion while somebody holds it open.
    const run_log::CallResult moved = run_log::Checked(
        MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    run_log::Step("move " + run_log::Path(source) + " to " + run_log::Path(target), moved);
    if (moved.succeeded)
        return std::nullopt;
    const bool inUse = (moved.code == ERROR_ACCESS_DENIED || moved.code == ERROR_SHARING_VIOLATION) &&
                       FileExists(source) && FileExists(target);
    std::optional<InstallFailure> failure =
        InstallFailure{"placement", "file", "cannot move " + source + " to " + target, moved.code};
    if (inUse && replaceInUse) {
        // Installed again over itself: the file in use is the new one already.
        if (SameContent(source, target)) {
            run_log::Line("in use: " + run_log::Path(target) + " holds the new file already");
            DeleteIfPresent(source);
            return std::nullopt;
        }
        failure = ReplaceInUse(source, target);
        if (!failure) {
            restartRequired = true;
            return std::nullopt;
        }
    }
    if (readOnly)
        SetFileAttributesA(target.c_str(), earlier);
    return failure;
}

// Logs an error raised in a step; the first failure of the run stays its cause.
void Record(std::optional<InstallFailure>& failure, const InstallFailure& raised) {
    run_log::Line(raised.step + " failed: " + DescribeFailure(raised));
    if (!failure)
        failure = raised;
}

}  // namespace

namespace {
void (*g_beforeInPlaceCheck)() = nullptr;
}  // namespace

void SetBeforeInPlaceCheck(void (*hook)()) {
    g_beforeInPlaceCheck = hook;
}

std::string DescribeFailure(const InstallFailure& failure) {
    std::string text = failure.kind;
    if (!failure.message.empty())
        text += ", " + run_log::Message(failure.message);
    if (failure.code != 0)
        text += ", error " + std::to_string(failure.code) + ": " + run_log::SystemErrorText(failure.code);
    return text;
}

InstallOutcome RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const ImageToCarve& image) {
    InstallOutcome outcome;
    std::optional<InstallFailure>& failure = outcome.failure;
    // The step under way, named in the failure.
    const char* step = "folders";
    try {
        const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
        const std::string system = GetSpecialFolder(SpecialFolder::System);
        const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
        run_log::Line("Windows folder " + run_log::Path(windows) + ", system folder " + run_log::Path(system) +
                      ", program-files folder " + run_log::Path(programFiles));
        // Without them every path below would point into the root of the current drive.
        if (windows.empty() || system.empty() || programFiles.empty())
            throw InstallStepError("The Windows, system or program-files folder is unknown");

        step = "directories";
        CreateDirectoryLevel(windows + "\\Temp\\");

        std::string installDirectory = programFiles + "\\";
        std::vector<ScopedHandle> levels;
        for (const char* level : kInstallLevels) {
            levels.push_back(CreateDirectoryLevel(installDirectory + level));
            installDirectory += level;
        }

        DeleteIfPresent(installDirectory + kCarvedArchiveName);
        DeleteIfPresent(installDirectory + kCarvedLibraryName);
        phase_times::Mark("folders and directories");

        step = "carving";
        outcome.installDirectory = installDirectory;
        // The Windows folder is known already: resolving it again costs a trip through the shell.
        CarvedFiles carved = CarveAppendedDataFrom(image, windows, installDirectory);
        run_log::Line("carve the unzip library and the payload archive out of " + run_log::Path(image.path) + " into " +
                      run_log::Path(installDirectory) + ", checked against the image's record: ok");
        phase_times::Mark("carving");

        step = "extraction";
        // A half-extracted engine must not be reported as installed; the rest
        // of the installation still runs, as it would after a shown failure.
        std::uint64_t payloadBytes = 0;
        failure = ExtractPayload(zipMaster, installDirectory, payloadBytes, outcome.restartRequired);
        if (failure)
            run_log::Line("extraction failed: " + DescribeFailure(*failure));

        carved.Release();
        step = "clean-up";
        DeleteIfPresent(installDirectory + kCarvedArchiveName);
        DeleteIfPresent(installDirectory + kCarvedLibraryName);
        DeleteIfPresent(carved.TemporaryCopy());
        phase_times::Mark("clean-up");

        step = "placement";
        auto destination = [&](const Placement& p) {
            return (p.folder == Destination::SystemFolder ? system : windows) + p.target;
        };
        for (const Placement& p : kPlacements) {
            if (const std::optional<InstallFailure> failed =
                    PlaceFile(installDirectory + p.source, destination(p), p.loadedByOthers, outcome.restartRequired))
                Record(failure, *failed);
        }
        if (g_beforeInPlaceCheck != nullptr)
            g_beforeInPlaceCheck();
        // A clean-up batch file of a removal just before may still be waiting
        // to delete the uninstaller: what it took is missing now, not later.
        for (const Placement& p : kPlacements) {
            const std::string target = destination(p);
            const bool there = FileExists(target);
            run_log::Line("in place: " + run_log::Path(target) + (there ? ": yes" : ": no"));
            if (!there)
                Record(failure, {step, "file", "not in place: " + target, ERROR_FILE_NOT_FOUND});
        }
        phase_times::Mark("placement");

        step = "registry";
        SYSTEMTIME today;
        GetLocalTime(&today);
        const InstallFacts facts{SystemCodePageToUtf8(installDirectory), SystemCodePageToUtf8(windows),
                                 DateText(today.wYear, today.wMonth, today.wDay), KiBFromBytes(payloadBytes)};
        Registry registry;
        WriteEngineConfiguration(registry, facts);
        run_log::Line("write the engine configuration and the uninstall registration: ok");
        phase_times::Mark("registry");
    } catch (const StreamError& error) {
        Record(failure, {step, "file", error.what(), error.Code()});
    } catch (const RegistryError& error) {
        Record(failure, {step, "registry", error.what(), static_cast<DWORD>(error.Code())});
    } catch (const EZipMaster& error) {
        Record(failure, {step, "archive component", error.what(), 0});
    } catch (const std::exception& error) {
        Record(failure, {step, "error", error.what(), 0});
    } catch (...) {
        // Errors of every kind mark the installation as failed.
        Record(failure, {step, "unknown error", "", 0});
    }
    return outcome;
}

bool CheckInstalledEngine(EngineProbe& probe, const std::string& installDirectory) {
    if (installDirectory.empty()) {
        run_log::Line("engine probe: the engine does not initialise, there is no install directory to look in");
        return false;
    }
    const std::string library = installDirectory + kEngineLibraryName;
    switch (probe.CheckEngineAt(library)) {
        case EngineCheck::Initialises:
            run_log::Line("engine probe: the engine initialises, " + run_log::Path(library) + ", version " +
                          std::to_string(probe.EngineVersion()));
            return true;
        case EngineCheck::DoesNotInitialise:
            run_log::Line("engine probe: the engine does not initialise, " + run_log::Path(library));
            break;
        case EngineCheck::NotLoaded:
            run_log::Line("engine probe: the engine does not initialise, " + run_log::Path(library) + " does not load");
            break;
        case EngineCheck::AnotherInMemory:
            run_log::Line("engine probe: the engine does not initialise here, an engine library of " +
                          run_log::Path(library) + " is still loaded in this program and would answer for the file");
            break;
    }
    return false;
}

#include "installer/InstallSequence.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/PhaseTimes.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/SafeWrite.h"
#include "common/Scoped.h"
#include "common/SpecialFolder.h"
#include "core/layout/InstallLayout.h"
#include "core/zip/EntryName.h"
#include "installer/Carving.h"
#include "installer/DeploymentSettings.h"
#include "installer/EngineConfiguration.h"
#include "installer/EngineSwap.h"
#include "installer/FileStream.h"
#include "installer/RoomCheck.h"
#include "installer/SharedFileCounts.h"
#include "installer/StepReport.h"
#include "transaction/FileActs.h"
#include "transaction/InstallTransaction.h"
#include "zipmaster/ZipMaster.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class InstallStepError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Holds a level of the install directory, opened without following a link,
// until the installation ends: a level that is a link, or that the system
// reaches under another path, would have every file of the engine written
// behind it, and ends the installation. A level that is missing (it could not
// be made) is left to fail the carving, which names it.
ScopedHandle HoldDirectoryLevel(const std::string& path) {
    if (!DirectoryExists(path))
        return {};
    safe_write::Opened level = safe_write::OpenDirectory(code_page::ToWide(path, CP_ACP));
    if (level.refusal != safe_write::Refusal::None)
        throw InstallStepError("the directory " + path + " is refused, " + safe_write::Describe(level.refusal));
    if (!level)
        throw InstallStepError("the directory " + path + " cannot be opened, " + run_log::ErrorText(level.error));
    return std::move(level.handle);
}

journal::Record Recorded(journal::Act act, const std::string& path) {
    journal::Record r;
    r.act = act;
    r.path = path;
    return r;
}

// The sizes of the files in `folder` (with its trailing backslash), by name
// in upper case.
std::map<std::string, std::uint64_t> FileSizesIn(const std::string& folder) {
    std::map<std::string, std::uint64_t> sizes;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return sizes;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::string name = found.cFileName;
            CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
            sizes[name] = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return sizes;
}

// Extracts the carved archive in `installDirectory` through the archive component into `stagingFolder` and frees the
// component. Answers why not every entry of the archive now lies in the staging folder as the archive holds it, or
// nothing when all do: the component's own error when it reported one (the first real failure; a file it could not
// write is missing only because of it), else the first entry whose file differs from the archive's size and CRC.
// `entries` receives the archive's entries.
std::optional<InstallFailure> ExtractPayload(std::unique_ptr<TZipMaster>& zipMaster,
                                             const std::string& installDirectory,
                                             const std::string& stagingFolder,
                                             std::vector<zip::ZipEntry>& entries) {
    TZipMaster& zip = *zipMaster;
    zip.SetDLLDirectory(installDirectory);
    zip.SetZipFileName(installDirectory + kCarvedArchiveName);
    ReportStep("archive directory",
               "archive " + run_log::Path(zip.ZipFileName()) + ": " + std::to_string(zip.Count()) + " entries");

    zip.FSpecArgs().push_back("*");
    zip.SetExtrBaseDir(stagingFolder);
    zip.SetTempDir(stagingFolder);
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

    entries = zip.Entries();
    const std::string extracted =
        "extraction into " + run_log::Path(stagingFolder) + ": " + std::to_string(zip.SuccessCount()) + " of " +
        std::to_string(zip.Count()) + " files written" +
        (zip.ErrCode() != 0 ? ", first error " + std::to_string(zip.ErrCode()) + ": " + run_log::Message(zip.Message())
                            : "");
    // The library's first error is the cause (a full disk names error 112
    // there); the last one may only be a consequence of it.
    InstallFailure failure{"extraction", FailureKind::ArchiveComponent,
                           zip.FirstLibraryMessage().empty() ? zip.Message() : zip.FirstLibraryMessage(), 0};
    const bool reported = zip.ErrCode() != 0 || zip.SuccessCount() != zip.Count();
    if (failure.message.empty())
        failure.message = entries.empty() ? "the archive holds no entries"
                                          : std::to_string(zip.SuccessCount()) + " of " + std::to_string(zip.Count()) +
                                                " entries written";
    zipMaster.reset();
    ReportStep("extraction end", extracted);

    if (entries.empty() || reported)
        return failure;
    // The library checked each entry's CRC-32 and both sizes as it wrote it,
    // into a folder nobody else writes to: what lies there now is checked by
    // name and size, in one listing.
    const std::map<std::string, std::uint64_t> sizes = FileSizesIn(stagingFolder);
    for (const zip::ZipEntry& entry : entries) {
        std::string name;
        if (zip::SanitiseEntryName(entry.name, name) != zip::NameCheck::Ok) {
            failure.message = "entry name refused: " + entry.name;
            return failure;
        }
        std::string key = name;
        CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
        const auto found = sizes.find(key);
        if (found == sizes.end() || found->second != entry.size) {
            failure.kind = FailureKind::File;
            failure.message = "not as the archive holds it: " + stagingFolder + name;
            failure.code = found == sizes.end() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA;
            return failure;
        }
    }
    ReportStep("completeness check",
               "every entry lies in " + run_log::Path(stagingFolder) + " as the archive holds it");
    return std::nullopt;
}

// Logs an error raised in a step; the first failure of the run stays its cause.
void Record(std::optional<InstallFailure>& failure, const InstallFailure& raised) {
    run_log::Line(raised.step + " failed: " + DescribeFailure(raised));
    if (!failure)
        failure = raised;
}

void (*g_beforeInPlaceCheck)() = nullptr;

}  // namespace

void SetBeforeInPlaceCheck(void (*hook)()) {
    g_beforeInPlaceCheck = hook;
}

InstallOutcome RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const ImageToCarve& image) {
    InstallOutcome outcome;
    std::optional<InstallFailure>& failure = outcome.failure;
    // Every act that changes the machine goes through the transaction, which
    // undoes them all when a step fails.
    std::optional<InstallTransaction> transaction;
    std::vector<ScopedHandle> levels;
    std::optional<CarvedFiles> carved;
    std::optional<EngineSwap> swap;
    // Ends a phase; the journal's share of it is a phase of its own.
    auto mark = [&](const char* phase) {
        if (transaction)
            phase_times::Aside("journal", transaction->TakeJournalMilliseconds());
        phase_times::Mark(phase);
    };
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
        const InstallPlaces places = PlacesOf(windows, system, programFiles);
        const std::string& installDirectory = places.installDirectory;
        auto destination = [&](const Placement& p) {
            return (p.folder == Destination::SystemFolder ? system : windows) + p.target;
        };

        step = "cut-short run";
        // What a run before left unsettled is rolled back, or with its commit
        // mark finished, before anything of this run begins.
        if (const std::optional<TransactionFailure> left = SettleEarlierRun(places, outcome.restartRequired)) {
            failure = InstallFailure{step, FailureKind::Journal, left->message, left->code};
            throw InstallStepError(left->message);
        }

        step = "room";
        if ((failure = CheckRoom(image, windows, system, installDirectory)))
            throw InstallStepError(failure->message);
        phase_times::Mark("room");

        step = "directories";
        transaction.emplace(places);
        // Recorded together, made one by one, each level held before the
        // next is made inside it.
        const std::vector<std::string> folders = {places.temp, places.levels[0], places.levels[1], places.levels[2]};
        std::vector<journal::Record> batch;
        std::vector<bool> missing;
        for (const std::string& folder : folders) {
            missing.push_back(!DirectoryExists(folder));
            if (missing.back())
                batch.push_back(Recorded(journal::Act::Folder, folder));
        }
        transaction->Record(batch);
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string folder = folders[i] + "\\";
            if (missing[i]) {
                transaction->Act();
                const run_log::CallResult created = run_log::Checked(CreateDirectoryA(folder.c_str(), nullptr));
                run_log::Step("create directory " + run_log::Path(folder), created);
            }
            if (i > 0)
                levels.push_back(HoldDirectoryLevel(folder));
        }

        // Left by a run before: a name, not an act of this run.
        for (const std::string& stale :
             {installDirectory + kCarvedArchiveName, installDirectory + kCarvedLibraryName}) {
            if (FileExists(stale))
                run_log::Step("delete " + run_log::Path(stale), run_log::Checked(DeleteFileA(stale.c_str())));
        }
        mark("folders and directories");

        step = "carving";
        outcome.installDirectory = installDirectory;
        // A working copy that had to take a random name beside the usual
        // one (a file of someone else's has it) goes through its handle.
        transaction->Record({Recorded(journal::Act::Carved, installDirectory + kCarvedArchiveName),
                             Recorded(journal::Act::Carved, installDirectory + kCarvedLibraryName),
                             Recorded(journal::Act::Carved, places.temporaryCopy)});
        transaction->Act();
        // The Windows folder is known already: resolving it again costs a trip through the shell.
        carved.emplace(CarveAppendedDataFrom(image, windows, installDirectory));
        run_log::Line("carve the unzip library and the payload archive out of " + run_log::Path(image.path) + " into " +
                      run_log::Path(installDirectory) + ", checked against the image's record: ok");
        mark("carving");

        step = "staging";
        transaction->Record({Recorded(journal::Act::Staging, places.staging.substr(0, places.staging.size() - 1))});
        transaction->Act();
        swap.emplace(installDirectory);
        step = "extraction";
        std::vector<zip::ZipEntry> entries;
        if ((failure = ExtractPayload(zipMaster, installDirectory, swap->StagingFolder(), entries)))
            throw InstallStepError(failure->message);
        const SettingsOfTheRun settings = SettingsOfThisRun();
        WriteSettingsIntoConfigFile(swap->StagingFolder() + kEngineConfigFileName, settings.plan);

        step = "clean-up";
        // The working copy may have had to take a name of its own.
        const std::string copy = carved->TemporaryCopy();
        DWORD deleted = 0;
        carved->Release();
        carved.reset();
        for (const std::string& part :
             {copy, installDirectory + kCarvedArchiveName, installDirectory + kCarvedLibraryName})
            file_acts::DeleteOwnFile(part, deleted);
        mark("clean-up");

        step = "swap";
        std::uint64_t payloadBytes = 0;
        std::vector<SwapItem> items;
        for (const zip::ZipEntry& entry : entries) {
            payloadBytes += entry.size;
            std::string name;
            zip::SanitiseEntryName(entry.name, name);
            SwapItem item{name, installDirectory + name, swap->BackupOf(name)};
            for (const Placement& p : kPlacements) {
                if (lstrcmpiA(p.source, name.c_str()) == 0)
                    item = {name, destination(p), destination(p) + kBackupSuffix};
            }
            items.push_back(item);
        }
        // Before the swap: whether a file was there already tells what its count becomes.
        const SharedFileCounts sharedCounts(items, installDirectory, system, windows);
        if ((failure = swap->SwapIn(items, *transaction)))
            throw InstallStepError(failure->message);
        if (g_beforeInPlaceCheck != nullptr)
            g_beforeInPlaceCheck();
        // A clean-up batch file of a removal just before may still be waiting
        // to delete the uninstaller: what it took is missing now, not later.
        for (const std::string& target : places.placedTargets) {
            const bool there = FileExists(target);
            run_log::Line("in place: " + run_log::Path(target) + (there ? ": yes" : ": no"));
            if (!there) {
                failure = InstallFailure{step, FailureKind::File, "not in place: " + target, ERROR_FILE_NOT_FOUND};
                throw InstallStepError(failure->message);
            }
        }
        mark("swap");

        // Only now, with every file in place: an uninstall entry never names
        // an uninstaller that is not there. Each key made and value written
        // is recorded first, so that a failed run puts the registry back.
        step = "registry";
        SYSTEMTIME today;
        GetLocalTime(&today);
        const InstallFacts facts{SystemCodePageToUtf8(installDirectory), SystemCodePageToUtf8(windows),
                                 DateText(today.wYear, today.wMonth, today.wDay), KiBFromBytes(payloadBytes),
                                 sharedCounts.UseCountText()};
        Registry registry;
        registry.Observe(&*transaction);
        WriteEngineConfiguration(registry, facts);
        WriteSettings(registry, settings, facts);
        sharedCounts.Write(registry);
        run_log::Line("write the engine configuration and the uninstall registration: ok");
        mark("registry");

        step = "commit";
        swap->Release();
        transaction->Commit(outcome.restartRequired);
        mark("commit");
    } catch (const InstallStepError& error) {
        // A step that answered with its failure has set it already.
        if (failure)
            run_log::Line(failure->step + " failed: " + DescribeFailure(*failure));
        else
            Record(failure, {step, FailureKind::Error, error.what(), 0});
    } catch (const TransactionError& error) {
        Record(failure, {step, FailureKind::Journal, error.what(), error.Code()});
    } catch (const StreamError& error) {
        Record(failure, {step, FailureKind::File, error.what(), error.Code()});
    } catch (const RegistryError& error) {
        Record(failure, {step, FailureKind::Registry, error.what(), static_cast<DWORD>(error.Code())});
    } catch (const EZipMaster& error) {
        Record(failure, {step, FailureKind::ArchiveComponent, error.what(), 0});
    } catch (const std::exception& error) {
        Record(failure, {step, FailureKind::Error, error.what(), 0});
    } catch (...) {
        // Errors of every kind mark the installation as failed.
        Record(failure, {step, FailureKind::Unknown, "", 0});
    }
    if (failure && transaction) {
        // What this run made goes; what was there before comes back.
        // Deleted through the handles that made them.
        carved.reset();
        if (swap)
            swap->Release();
        levels.clear();
        if (const std::optional<TransactionFailure> stays = transaction->Undo())
            Record(failure, {"undo", FailureKind::File, stays->message, stays->code});
        if (!outcome.installDirectory.empty() && !DirectoryExists(outcome.installDirectory))
            outcome.installDirectory.clear();
    }
    return outcome;
}

#include "InstallSequence.h"

#include "Carving.h"
#include "EngineConfiguration.h"
#include "EntryName.h"
#include "FileSystem.h"
#include "InstallLayout.h"
#include "PhaseTimes.h"
#include "Registry.h"
#include "Scoped.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "ZipMaster.h"

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class EInstallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// File operations answer by their result, which the installation does not examine.
void DeleteIfPresent(const std::string& path) {
    if (FileExists(path))
        DeleteFileA(path.c_str());
}

// Whether the file holds exactly the entry's data.
bool HoldsEntry(const std::string& path, const zip::ZipEntry& entry) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    unsigned char buffer[65536];
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        crc = crc32(crc, buffer, read);
        size += read;
    }
    return size == entry.size && crc == entry.crc;
}

// Extracts the carved archive through the archive component and frees it. Answers whether every entry of the archive
// now lies in the install directory as the archive holds it. When the library did not write them all, the files
// themselves decide: an installation over the same engine must succeed although the engine library that the welcome
// screen loaded cannot be replaced, since the file in place is already the right one.
// `payloadBytes` receives the archive's uncompressed size: every entry is installed somewhere.
bool ExtractPayload(std::unique_ptr<TZipMaster>& zipMaster,
                    const std::string& installDirectory,
                    std::uint64_t& payloadBytes) {
    TZipMaster& zip = *zipMaster;
    zip.SetDLLDirectory(installDirectory);
    zip.SetZipFileName(installDirectory + kCarvedArchiveName);
    phase_times::Mark("archive directory");
    zip.FSpecArgs().push_back("*");
    zip.SetExtrBaseDir(installDirectory);
    zip.SetTempDir(installDirectory);
    zip.Load_Unz_Dll();
    phase_times::Mark("library load");
    if (phase_times::Enabled()) {
        // An entry's time runs from the end of the one before to its last data.
        zip.OnProgress = [](const std::string& entry, ULONGLONG done, ULONGLONG total) {
            if (done == total)
                phase_times::Mark("extract " + entry);
        };
    }
    zip.Extract();
    zip.Unload_Unz_Dll();
    const std::vector<zip::ZipEntry> entries = zip.Entries();
    for (const zip::ZipEntry& entry : entries)
        payloadBytes += entry.size;
    // Every entry written and checked by the library: nothing left to look at.
    const bool allWritten = zip.ErrCode() == 0 && zip.SuccessCnt() == zip.Count();
    zipMaster.reset();
    phase_times::Mark("extraction end");
    if (entries.empty())
        return false;
    if (allWritten)
        return true;
    for (const zip::ZipEntry& entry : entries) {
        std::string name;
        if (zip::SanitiseEntryName(entry.name, name) != zip::NameCheck::Ok ||
            !HoldsEntry(installDirectory + name, entry))
            return false;
    }
    phase_times::Mark("completeness check");
    return true;
}

// A path of the system's code page in UTF-8, as the registry table takes its facts.
std::string Utf8FromCodePage(const std::string& text) {
    if (text.empty())
        return {};
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    return ui::Narrow(wide);
}

}  // namespace

bool RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const std::string& image) {
    bool failed = false;
    try {
        const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
        const std::string system = GetSpecialFolder(SpecialFolder::System);
        const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
        // Without them every path below would point into the root of the current drive.
        if (windows.empty() || system.empty() || programFiles.empty())
            throw EInstallError("The Windows, system or program-files folder is unknown");

        const std::string temp = windows + "\\Temp\\";
        if (!DirectoryExists(temp))
            CreateDirectoryA(temp.c_str(), nullptr);

        std::string installDirectory = programFiles + "\\";
        for (const char* level : kInstallLevels) {
            if (!DirectoryExists(installDirectory + level))
                CreateDirectoryA((installDirectory + level).c_str(), nullptr);
            installDirectory += level;
        }

        DeleteIfPresent(installDirectory + kCarvedArchiveName);
        DeleteIfPresent(installDirectory + kCarvedLibraryName);
        phase_times::Mark("folders and directories");

        // The Windows folder is known already: resolving it again costs a trip through the shell.
        CarveAppendedDataFrom(image, windows, installDirectory);
        phase_times::Mark("carving");

        // A half-extracted engine must not be reported as installed; the rest
        // of the installation still runs, as it would after a shown failure.
        std::uint64_t payloadBytes = 0;
        if (!ExtractPayload(zipMaster, installDirectory, payloadBytes))
            failed = true;

        DeleteIfPresent(installDirectory + kCarvedArchiveName);
        DeleteIfPresent(installDirectory + kCarvedLibraryName);
        DeleteIfPresent(windows + kTemporaryCopySuffix);
        phase_times::Mark("clean-up");

        auto destination = [&](const Placement& p) {
            return (p.folder == Destination::SystemFolder ? system : windows) + p.target;
        };
        // A destination is cleared only for a file that is there to take its
        // place: after a failed extraction the earlier applet and uninstaller stay.
        for (const Placement& p : kPlacements) {
            if (FileExists(installDirectory + p.source))
                DeleteIfPresent(destination(p));
        }
        for (const Placement& p : kPlacements)
            MoveFileA((installDirectory + p.source).c_str(), destination(p).c_str());
        phase_times::Mark("placement");

        SYSTEMTIME today;
        GetLocalTime(&today);
        const InstallFacts facts{Utf8FromCodePage(installDirectory), Utf8FromCodePage(windows),
                                 DateText(today.wYear, today.wMonth, today.wDay), KiBFromBytes(payloadBytes)};
        Registry registry;
        WriteEngineConfiguration(registry, facts);
        phase_times::Mark("registry");
    } catch (...) {
        // Errors of every kind only mark the installation as failed.
        failed = true;
    }
    return failed;
}

#include "Carving.h"

#include "CodePage.h"
#include "FileSystem.h"
#include "ImageLayout.h"
#include "PhaseTimes.h"
#include "SafeWrite.h"

#include <windows.h>

namespace {

// The record the assembly fills in, in a section of its own.
[[gnu::used, gnu::section(KELVANE_PAYLOAD_RECORD_SECTION)]] const PayloadRecordBytes kRecordInImage =
    PayloadRecordPlaceholder();

// Tries for a unique name when ~Kelvane.tmp cannot be removed.
constexpr int kCopyNameAttempts = 100;

// Whether a failed CREATE_NEW means that something else holds the name.
bool NameTaken(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED ||
           code == ERROR_SHARING_VIOLATION;
}

// Removes the copy an earlier run left under the usual name, read-only or
// not. Opened through the one way that follows no link: the attributes of a
// hard link are those of the file it shares, and a link, a second name or a
// file of someone else is left alone (the copy then takes a unique name).
void RemoveStaleCopy(const std::string& path) {
    const safe_write::Opened stale = safe_write::OpenFile(
        code_page::ToWide(path, CP_ACP), FILE_WRITE_ATTRIBUTES | DELETE, 0, safe_write::Disposition::OpenExisting);
    if (!stale)
        return;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(stale.handle.Get(), FileBasicInfo, &basic, sizeof basic))
        SetFileInformationByHandle(stale.handle.Get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// A fresh file of our own for the copy: C:\Windows\Temp is writable by every
// user, and a file someone else created or holds there must neither block
// the installation nor be read by it. The usual name is cleared first; when
// that fails, a unique name beside it. Created exclusively, the file is
// written and read through this one handle only.
FileStream CreateTemporaryCopy(const std::string& windowsFolder, std::string& path) {
    path = windowsFolder + kTemporaryCopySuffix;
    RemoveStaleCopy(path);
    const std::string unique = windowsFolder + "\\Temp\\~Kelvane-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-";
    for (int attempt = 0;; ++attempt) {
        try {
            return FileStream(path, FileStream::Mode::CreateNew);
        } catch (const FileCreateError& error) {
            if (!NameTaken(error.Code()) || attempt + 1 == kCopyNameAttempts)
                throw;
        }
        path = unique + std::to_string(attempt) + ".tmp";
    }
}

// Writes `count` bytes from `source`'s position to `path`, then holds the
// file shared for reading only and checks what it holds now against the
// record: whatever happened to the file between the write and the hold, the
// content checked is the content used.
FileStream CarvePart(FileStream& source,
                     std::uint64_t count,
                     const std::string& path,
                     std::uint64_t recordedLength,
                     const Sha256Digest& recordedDigest) {
    {
        FileStream part(path, FileStream::Mode::Create);
        part.CopyBytesFrom(source, count);
    }
    FileStream held(path, FileStream::Mode::OpenShared);
    if (held.Size() != recordedLength || held.Digest() != recordedDigest)
        throw IntegrityError("\"" + path + "\" is not what the installer's record says", ERROR_INVALID_DATA);
    return held;
}

}  // namespace

ImageToCarve RunningImageToCarve() {
    ImageToCarve image;
    image.path = ModulePathW();
    // Read through volatile: the compiler knows the placeholder and would
    // otherwise answer from it instead of from what the assembly wrote.
    PayloadRecordBytes bytes;
    const volatile std::uint8_t* record = kRecordInImage.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = record[i];
    image.record = DecodePayloadRecord(bytes.data());
    return image;
}

CarvedFiles CarveAppendedDataFrom(const ImageToCarve& image,
                                  const std::string& windowsFolder,
                                  const std::string& installDirectory) {
    // Without a Windows folder the copy would land in the root of the current drive.
    if (windowsFolder.empty())
        throw FileCreateError("The Windows folder is unknown", ERROR_PATH_NOT_FOUND);
    if (!image.record)
        throw IntegrityError("The installer holds no record of its parts", ERROR_INVALID_DATA);
    const PayloadRecord& record = *image.record;

    // Never read the running image in place: work on a copy. Every failure to
    // make it is the copy's failure, with the system's code.
    std::string copyPath;
    FileStream copy = [&] {
        try {
            FileStream source(image.path, FileStream::Mode::OpenShared);
            FileStream target = CreateTemporaryCopy(windowsFolder, copyPath);
            target.CopyBytesFrom(source, source.Size());
            return target;
        } catch (const FileCreateError&) {
            throw;
        } catch (const StreamError& error) {
            throw FileCreateError(std::string("Cannot copy the installer: ") + error.what(), error.Code());
        }
    }();
    phase_times::Mark("image copy");

    copy.Seek(UnzipLibraryOffset);
    FileStream library = CarvePart(copy, UnzipLibrarySize, installDirectory + kCarvedLibraryName, record.libraryLength,
                                   record.libraryDigest);
    // The archive is as long as the record says: what follows it (a
    // signature's certificate table) is no part of it. No second positioning:
    // the library copy left the position at the archive.
    FileStream archive = CarvePart(copy, record.archiveLength, installDirectory + kCarvedArchiveName,
                                   record.archiveLength, record.archiveDigest);
    return CarvedFiles(std::move(library), std::move(archive), copyPath);
}

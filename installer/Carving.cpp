#include "installer/Carving.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/PhaseTimes.h"
#include "common/SafeWrite.h"
#include "core/image/ImageLayout.h"

#include <windows.h>

#include <ntsecapi.h>

#include <algorithm>
#include <vector>

namespace {

// The record the assembly fills in, in a section of its own.
[[gnu::used, gnu::section(KELVANE_PAYLOAD_RECORD_SECTION)]] const PayloadRecordBytes kRecordInImage =
    PayloadRecordPlaceholder();

// Names tried beside ~Kelvane.tmp when that one cannot be removed: a random
// name is never taken by chance, so a second failure means the folder refuses.
constexpr int kCopyNameAttempts = 3;

// Few large reads and writes: the payload of a large image is tens of megabytes.
constexpr DWORD kBufferSize = 1024 * 1024;

// The error's code travels beside its text: the log adds "error N: text" once.
std::string Describe(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\"";
}

std::wstring Wide(const std::string& path) {
    return code_page::ToWide(path, CP_ACP);
}

// Whether a failed CREATE_NEW means that something else holds the name.
bool NameTaken(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED ||
           code == ERROR_SHARING_VIOLATION;
}

// Creates `path` for the carving, never through a link (see SafeWrite.h).
CarvedFile Create(const std::string& path, DWORD access, DWORD share, safe_write::Disposition disposition) {
    safe_write::Opened created = safe_write::OpenFile(Wide(path), access, share, disposition);
    if (created.refusal != safe_write::Refusal::None)
        throw FileCreateError(
            Describe("The file is refused for writing:", path) + ": " + safe_write::Describe(created.refusal),
            created.error);
    if (!created)
        throw FileCreateError(Describe("The file cannot be created:", path), created.error);
    return CarvedFile(path, std::move(created.handle));
}

void Seek(const CarvedFile& file, std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(file.Handle(), to, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        throw StreamSeekError(Describe("Positioning failed:", file.Path()), code);
    }
}

// Reads exactly `size` bytes. A failed call keeps the system's own code; a
// call that succeeds short means the end of the file.
void ReadExactly(HANDLE file, const std::string& path, char* buffer, DWORD size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, size, &got, nullptr)) {
        const DWORD code = GetLastError();
        throw StreamReadError(Describe("Reading failed:", path), code);
    }
    if (got != size)
        throw StreamReadError(Describe("Reading failed:", path), ERROR_HANDLE_EOF);
}

// Copies `count` bytes from `source`'s position to `target`'s through
// `buffer`, and hands every piece to `hash` on its way when there is one.
void CopyBytes(HANDLE source,
               const std::string& sourcePath,
               const CarvedFile& target,
               std::uint64_t count,
               std::vector<char>& buffer,
               Sha256* hash = nullptr) {
    while (count > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
        ReadExactly(source, sourcePath, buffer.data(), want);
        if (hash)
            hash->Update(buffer.data(), want);
        DWORD written = 0;
        if (!WriteFile(target.Handle(), buffer.data(), want, &written, nullptr)) {
            const DWORD code = GetLastError();
            throw StreamWriteError(Describe("Writing failed:", target.Path()), code);
        }
        // A write that succeeds short: no room for more.
        if (written != want)
            throw StreamWriteError(Describe("Writing failed:", target.Path()), ERROR_DISK_FULL);
        count -= want;
    }
}

IntegrityError Differs(const std::string& path) {
    return IntegrityError("\"" + path + "\" is not what the installer's record says", ERROR_INVALID_DATA);
}

// Removes the copy an earlier run left under the usual name, read-only or
// not. Opened through the one way that follows no link: the attributes of a
// hard link are those of the file it shares, and a link, a second name or a
// file of someone else is left alone (the copy then takes a random name).
void RemoveStaleCopy(const std::string& path) {
    const safe_write::Opened stale =
        safe_write::OpenFile(Wide(path), FILE_WRITE_ATTRIBUTES | DELETE, 0, safe_write::Disposition::OpenExisting);
    if (!stale)
        return;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(stale.handle.Get(), FileBasicInfo, &basic, sizeof basic))
        SetFileInformationByHandle(stale.handle.Get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// A name beside the usual one that nobody can guess or take before us:
// 128 bits from the system's random source.
std::string RandomCopyName(const std::string& windowsFolder) {
    unsigned char random[16];
    if (!RtlGenRandom(random, sizeof random))
        throw FileCreateError("No random name for the installer's copy", ERROR_GEN_FAILURE);
    static const char kDigits[] = "0123456789abcdef";
    std::string name = windowsFolder + "\\Temp\\~Kelvane-";
    for (unsigned char byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return name + ".tmp";
}

// A fresh file of our own for the copy: C:\Windows\Temp is writable by every
// user, and a file someone else created or holds there must neither block
// the installation nor be read by it. The usual name is cleared first; when
// that fails, a random name beside it. Created exclusively, the file is
// written and read through this one handle only.
CarvedFile CreateTemporaryCopy(const std::string& windowsFolder) {
    std::string path = windowsFolder + kTemporaryCopySuffix;
    RemoveStaleCopy(path);
    for (int attempt = 0;; ++attempt) {
        try {
            return Create(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, safe_write::Disposition::CreateNew);
        } catch (const FileCreateError& error) {
            if (!NameTaken(error.Code()) || attempt == kCopyNameAttempts)
                throw;
        }
        path = RandomCopyName(windowsFolder);
    }
}

// The library: written, then held shared for reading only and checked as it
// is held. The system's loader maps a library only where nobody holds it
// with write access, so the handle that wrote it cannot be the one that
// keeps it: it is closed first, and the check reads the part back through
// the handle that then keeps it (120 KB), so that what was checked is what
// is loaded, whatever happened to the file in the moment between.
CarvedFile CarveLibrary(const CarvedFile& copy,
                        const std::string& path,
                        const PayloadRecord& record,
                        std::vector<char>& buffer) {
    CarvedFile part = Create(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, safe_write::Disposition::Replace);
    CopyBytes(copy.Handle(), copy.Path(), part, UnzipLibrarySize, buffer);
    part.Hold(ScopedHandle());
    // Delete access for the clean-up: the loader shares it.
    ScopedHandle held(CreateFileW(Wide(path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        const DWORD code = GetLastError();
        throw FileOpenError(Describe("The file cannot be opened:", path), code);
    }
    part.Hold(std::move(held));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(part.Handle(), &size)) {
        const DWORD code = GetLastError();
        throw StreamReadError(Describe("The size cannot be read:", path), code);
    }
    // The whole slot: a signed library's certificate table, which follows its
    // last section there, is covered too, so a library re-signed or changed
    // only in its signature differs as well.
    if (static_cast<std::uint64_t>(size.QuadPart) != record.libraryLength || record.libraryLength > buffer.size())
        throw Differs(path);
    ReadExactly(part.Handle(), path, buffer.data(), static_cast<DWORD>(record.libraryLength));
    if (Sha256Of(buffer.data(), static_cast<std::size_t>(record.libraryLength)) != record.libraryDigest)
        throw Differs(path);
    return part;
}

// The archive: hashed on its way into the file, through a handle that keeps
// it from its creation until it is released, shared for reading only: nobody
// else can write, replace or delete it meanwhile, so what was hashed is
// what is extracted, and nothing is read back.
CarvedFile CarveArchive(const CarvedFile& copy,
                        const std::string& path,
                        const PayloadRecord& record,
                        std::vector<char>& buffer) {
    CarvedFile part =
        Create(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, safe_write::Disposition::Replace);
    Sha256 hash;
    CopyBytes(copy.Handle(), copy.Path(), part, record.archiveLength, buffer, &hash);
    if (hash.Finish() != record.archiveDigest)
        throw Differs(path);
    return part;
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
    std::vector<char> buffer(kBufferSize);
    CarvedFile copy = [&] {
        try {
            const std::string imagePath = code_page::ToUtf8(image.path);
            const ScopedHandle source(CreateFileW(image.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            LARGE_INTEGER size;
            if (!source || !GetFileSizeEx(source.Get(), &size)) {
                const DWORD code = GetLastError();
                throw FileOpenError(Describe("The file cannot be opened:", imagePath), code);
            }
            CarvedFile target = CreateTemporaryCopy(windowsFolder);
            CopyBytes(source.Get(), imagePath, target, static_cast<std::uint64_t>(size.QuadPart), buffer);
            return target;
        } catch (const FileCreateError&) {
            throw;
        } catch (const StreamError& error) {
            throw FileCreateError(std::string("Cannot copy the installer: ") + error.what(), error.Code());
        }
    }();
    phase_times::Mark("image copy");

    Seek(copy, UnzipLibraryOffset);
    CarvedFile library = CarveLibrary(copy, installDirectory + kCarvedLibraryName, record, buffer);
    // The archive is as long as the record says: what follows it (a
    // signature's certificate table) is no part of it. No second positioning:
    // the library copy left the position at the archive.
    CarvedFile archive = CarveArchive(copy, installDirectory + kCarvedArchiveName, record, buffer);
    return CarvedFiles(std::move(library), std::move(archive), std::move(copy));
}

CarvedFile& CarvedFile::operator=(CarvedFile&& other) noexcept {
    if (this != &other) {
        Delete();
        path_ = std::exchange(other.path_, std::string());
        handle_ = std::move(other.handle_);
    }
    return *this;
}

void CarvedFile::Delete() {
    if (path_.empty())
        return;
    if (handle_) {
        // A failure here (a library the system still maps) leaves the file
        // to the next run, which deletes the parts before it carves.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(handle_.Get(), FileDispositionInfo, &disposition, sizeof disposition);
        handle_.Reset();
    } else {
        DeleteFileW(Wide(path_).c_str());
    }
    path_.clear();
}

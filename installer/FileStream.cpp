#include "installer/FileStream.h"

#include "common/CodePage.h"
#include "common/SafeWrite.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Few large reads and writes: the payload of a large image is tens of megabytes.
constexpr DWORD kCopyBufferSize = 1024 * 1024;

// The error's code travels beside its text: the log adds "error N: text" once.
std::string Describe(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\"";
}

// `create` selects both the way Open takes and the exception class Take throws.
struct OpenArguments {
    DWORD access, share, disposition;
    bool create;
};

OpenArguments ArgumentsOf(FileStream::Mode mode) {
    switch (mode) {
        case FileStream::Mode::OpenRead:
            return {GENERIC_READ, 0, OPEN_EXISTING, false};
        case FileStream::Mode::OpenShared:
            return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false};
        // Sharing for reading lets others open the file meanwhile, while requests to write or
        // delete are turned down as long as this handle is open.
        case FileStream::Mode::Create:
            return {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, true};
        case FileStream::Mode::CreateNew:
            break;
    }
    return {GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, true};
}

}  // namespace

// A narrow path is read in the system's ANSI code page, and messages show it as it was given. The
// wide constructor keeps a UTF-8 form for them instead.
FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
    Open(code_page::ToWide(path, CP_ACP), mode);
}

FileStream::FileStream(const std::wstring& path, Mode mode) : path_(code_page::ToUtf8(path)) {
    Open(path, mode);
}

void FileStream::Open(const std::wstring& path, Mode mode) {
    const OpenArguments open = ArgumentsOf(mode);
    if (!open.create) {
        const HANDLE file = CreateFileW(path.c_str(), open.access, open.share, nullptr, open.disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        Take(file, false, GetLastError());
        return;
    }
    // What is created lies where others may write too (the Windows folder's
    // Temp, an install folder made before): never through a link.
    safe_write::Opened created = safe_write::OpenFile(
        path, open.access, open.share,
        mode == Mode::CreateNew ? safe_write::Disposition::CreateNew : safe_write::Disposition::Replace);
    if (created.refusal != safe_write::Refusal::None)
        throw FileCreateError(
            Describe("The file is refused for writing:", path_) + ": " + safe_write::Describe(created.refusal),
            created.error);
    Take(created.handle.Release(), true, created.error);
}

void FileStream::Take(HANDLE file, bool create, DWORD code) {
    file_.Reset(file);
    if (file_.IsValid())
        return;
    if (create)
        throw FileCreateError(Describe("The file cannot be created:", path_), code);
    throw FileOpenError(Describe("The file cannot be opened:", path_), code);
}

void FileStream::Seek(std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        throw StreamSeekError(Describe("Positioning failed:", path_), code);
    }
}

std::uint64_t FileStream::Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.Get(), &size)) {
        const DWORD code = GetLastError();
        throw StreamReadError(Describe("The size cannot be read:", path_), code);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void FileStream::CopyBytesFrom(FileStream& source, std::uint64_t count) {
    std::vector<char> buffer(static_cast<size_t>(std::min<std::uint64_t>(count, kCopyBufferSize)));
    while (count > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
        // A failed call keeps the system's own code; a call that succeeds
        // short means the end of the file, or no room for more.
        DWORD got = 0;
        if (!ReadFile(source.file_.Get(), buffer.data(), want, &got, nullptr)) {
            const DWORD code = GetLastError();
            throw StreamReadError(Describe("Reading failed:", source.path_), code);
        }
        if (got != want)
            throw StreamReadError(Describe("Reading failed:", source.path_), ERROR_HANDLE_EOF);
        DWORD written = 0;
        if (!WriteFile(file_.Get(), buffer.data(), got, &written, nullptr)) {
            const DWORD code = GetLastError();
            throw StreamWriteError(Describe("Writing failed:", path_), code);
        }
        if (written != got)
            throw StreamWriteError(Describe("Writing failed:", path_), ERROR_DISK_FULL);
        count -= got;
    }
}

Sha256Digest FileStream::Digest() {
    Seek(0);
    Sha256 hash;
    std::vector<unsigned char> buffer(kCopyBufferSize);
    DWORD got = 0;
    do {
        if (!ReadFile(file_.Get(), buffer.data(), kCopyBufferSize, &got, nullptr)) {
            const DWORD code = GetLastError();
            throw StreamReadError(Describe("Reading failed:", path_), code);
        }
        hash.Update(buffer.data(), got);
    } while (got > 0);
    return hash.Finish();
}

#include "FileStream.h"

#include <algorithm>
#include <vector>

namespace {

// Few large reads and writes: the payload of a large image is tens of megabytes.
constexpr DWORD kCopyBufferSize = 1024 * 1024;

std::string Describe(const char* what, const std::string& path, DWORD code) {
    return std::string(what) + " \"" + path + "\" (error " + std::to_string(code) + ")";
}

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
    const bool create = mode == Mode::Create;
    file_.Reset(CreateFileA(path.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                            create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.IsValid()) {
        const DWORD code = GetLastError();
        if (create)
            throw EFCreateError(Describe("Cannot create file", path, code), code);
        throw EFOpenError(Describe("Cannot open file", path, code), code);
    }
}

void FileStream::Seek(std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        throw ESeekError(Describe("Cannot set the position in", path_, code), code);
    }
}

std::uint64_t FileStream::Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.Get(), &size)) {
        const DWORD code = GetLastError();
        throw EReadError(Describe("Cannot query the size of", path_, code), code);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void FileStream::CopyFrom(FileStream& source, std::uint64_t count) {
    std::vector<char> buffer(static_cast<size_t>(std::min<std::uint64_t>(count, kCopyBufferSize)));
    while (count > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
        // A failed call keeps the system's own code; a call that succeeds
        // short means the end of the file, or no room for more.
        DWORD got = 0;
        if (!ReadFile(source.file_.Get(), buffer.data(), want, &got, nullptr)) {
            const DWORD code = GetLastError();
            throw EReadError(Describe("Stream read error in", source.path_, code), code);
        }
        if (got != want)
            throw EReadError(Describe("Stream read error in", source.path_, ERROR_HANDLE_EOF), ERROR_HANDLE_EOF);
        DWORD written = 0;
        if (!WriteFile(file_.Get(), buffer.data(), got, &written, nullptr)) {
            const DWORD code = GetLastError();
            throw EWriteError(Describe("Stream write error in", path_, code), code);
        }
        if (written != got)
            throw EWriteError(Describe("Stream write error in", path_, ERROR_DISK_FULL), ERROR_DISK_FULL);
        count -= got;
    }
}

// A file opened as a stream, with the errors the carving raises by class.
#pragma once

#include "common/Scoped.h"
#include "core/image/Sha256.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Every stream failure; carries the system's error code.
class StreamError : public std::runtime_error {
  public:
    StreamError(const std::string& message, DWORD code) : std::runtime_error(message), code_(code) {}
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

class FileOpenError : public StreamError {
  public:
    using StreamError::StreamError;
};
class FileCreateError : public StreamError {
  public:
    using StreamError::StreamError;
};
class StreamReadError : public StreamError {
  public:
    using StreamError::StreamError;
};
class StreamWriteError : public StreamError {
  public:
    using StreamError::StreamError;
};
class StreamSeekError : public StreamError {
  public:
    using StreamError::StreamError;
};
// Carved data that is not what the image's record says.
class IntegrityError : public StreamError {
  public:
    using StreamError::StreamError;
};

class FileStream {
  public:
    enum class Mode {
        OpenRead,    // an existing file, read access only, no sharing
        OpenShared,  // an existing file, read access only, shared for reading only: nobody writes or deletes it
        Create,      // created anew (an existing file is replaced), read and write, no sharing
        CreateNew,   // created where no file is yet, read and write, no sharing
    };
    // The two that create never write through a link: a link, a file with a
    // second name or one that the system reaches under another path is
    // refused with FileCreateError (see SafeWrite.h).

    // Throws FileOpenError or FileCreateError.
    FileStream(const std::string& path, Mode mode);
    FileStream(const std::wstring& path, Mode mode);

    void Seek(std::uint64_t position);  // from the start of the file
    std::uint64_t Size() const;         // without moving the position

    // Copies `count` bytes from `source`'s position to this stream's, through a
    // bounded buffer. Throws StreamReadError when the source ends early, StreamWriteError
    // when a write falls short.
    void CopyBytesFrom(FileStream& source, std::uint64_t count);

    // The SHA-256 of the whole file; leaves the position at its end. Throws StreamReadError.
    Sha256Digest Digest();

    void Close() { file_.Reset(); }

    const std::string& Path() const { return path_; }

  private:
    void Open(const std::wstring& path, Mode mode);
    void Take(HANDLE file, bool create, DWORD code);  // throws unless `file` is open

    std::string path_;  // for messages
    ScopedHandle file_;
};

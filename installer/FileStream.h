// A file opened as a stream, with the errors the carving raises by class.
#pragma once

#include "Scoped.h"
#include "Sha256.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Every stream failure; carries the system's error code.
class EStreamError : public std::runtime_error {
  public:
    EStreamError(const std::string& message, DWORD code) : std::runtime_error(message), code_(code) {}
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class ESeekError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
// Carved data that is not what the image's record says.
class EIntegrityError : public EStreamError {
  public:
    using EStreamError::EStreamError;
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
    // refused with EFCreateError (see SafeWrite.h).

    // Throws EFOpenError or EFCreateError.
    FileStream(const std::string& path, Mode mode);
    FileStream(const std::wstring& path, Mode mode);

    void Seek(std::uint64_t position);  // from the start of the file
    std::uint64_t Size() const;         // without moving the position

    // Copies `count` bytes from `source`'s position to this stream's, through a
    // bounded buffer. Throws EReadError when the source ends early, EWriteError
    // when a write falls short.
    void CopyFrom(FileStream& source, std::uint64_t count);

    // The SHA-256 of the whole file; leaves the position at its end. Throws EReadError.
    Sha256Digest Digest();

    void Close() { file_.Reset(); }

    const std::string& Path() const { return path_; }

  private:
    void Open(const std::wstring& path, Mode mode);
    void Take(HANDLE file, bool create, DWORD code);  // throws unless `file` is open

    std::string path_;  // for messages
    ScopedHandle file_;
};

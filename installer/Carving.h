// Cutting the unzip library and the payload archive out of the installer's
// own executable, and checking them against the record in its loaded image.
#pragma once

#include "common/Scoped.h"
#include "core/image/PayloadRecord.h"
#include "core/layout/InstallLayout.h"
#include "installer/FileStream.h"

#include <optional>
#include <string>
#include <utility>

// An installer image: its path, and the record of the parts it carries
// (none in a program that did not go through the assembly).
struct ImageToCarve {
    std::wstring path;
    std::optional<PayloadRecord> record;
};

// The running installer: its path in wide characters (empty when the loader
// cannot tell) and the record as its loaded image holds it, never read from
// the file, which others may change.
ImageToCarve RunningImageToCarve();

// A file the carving made, with the duty to delete it: it goes, through its
// handle while one is held, when its owner goes without handing it on. So no
// way out of the carving leaves a part or the working copy behind, an error
// raised half-way included.
class CarvedFile {
  public:
    CarvedFile() = default;
    CarvedFile(std::string path, ScopedHandle handle) : path_(std::move(path)), handle_(std::move(handle)) {}
    CarvedFile(CarvedFile&& other) noexcept
        : path_(std::exchange(other.path_, std::string())), handle_(std::move(other.handle_)) {}
    CarvedFile& operator=(CarvedFile&& other) noexcept;
    ~CarvedFile() { Delete(); }

    const std::string& Path() const { return path_; }
    HANDLE Handle() const { return handle_.Get(); }
    // Closes the handle and holds `handle` instead; the duty stays.
    void Hold(ScopedHandle handle) { handle_ = std::move(handle); }
    // Closes the handle and hands the duty on.
    void Release() {
        handle_.Reset();
        path_.clear();
    }
    // Deletes the file now: through the handle when one is held (so exactly
    // the file that was made, whatever stands under its name), else by name.
    void Delete();

  private:
    std::string path_;  // empty once handed on or deleted
    ScopedHandle handle_;
};

// The carved library and archive, held open: from the check on, nobody else
// can change, replace or delete them until they are released. The archive
// component reads the archive and loads the library meanwhile. The working
// copy is held too, unshared. Whatever has not been released when this goes
// is deleted.
class CarvedFiles {
  public:
    CarvedFiles(CarvedFile library, CarvedFile archive, CarvedFile temporaryCopy)
        : library_(std::move(library)),
          archive_(std::move(archive)),
          temporaryCopy_(std::move(temporaryCopy)),
          temporaryCopyPath_(temporaryCopy_.Path()) {}

    // The copy the parts were cut from; the installation deletes it.
    const std::string& TemporaryCopy() const { return temporaryCopyPath_; }

    // Closes the library, the archive and the copy, so that they can be
    // deleted: the caller deletes them from then on.
    void Release() {
        library_.Release();
        archive_.Release();
        temporaryCopy_.Release();
    }

  private:
    CarvedFile library_, archive_, temporaryCopy_;
    std::string temporaryCopyPath_;
};

// Copies `image` to a fresh file of its own in `windowsFolder`'s Temp folder
// (~Kelvane.tmp, or a random name beside it when that one cannot be removed
// or is a link), cuts the library slot and the recorded length of archive
// out of that copy into `installDirectory` (which ends in a backslash):
// "unzdll.dll" and "files.zip", and checks both against `image.record`. No
// file is written through a link (see SafeWrite.h): a part whose name is
// one raises FileCreateError. Raises an
// StreamError subclass for every failure: a copy that cannot be made
// FileCreateError with the system's code, parts that differ from the record or
// an image without one IntegrityError. Whatever it made is deleted again
// when it raises.
CarvedFiles CarveAppendedDataFrom(const ImageToCarve& image,
                                  const std::string& windowsFolder,
                                  const std::string& installDirectory);

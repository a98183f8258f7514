// Cutting the unzip library and the payload archive out of the installer's
// own executable, and checking them against the record in its loaded image.
#pragma once

#include "FileStream.h"
#include "PayloadRecord.h"

#include <optional>
#include <string>
#include <utility>

// Names of the carved files and of the temporary copy.
inline constexpr char kCarvedLibraryName[] = "unzdll.dll";
inline constexpr char kCarvedArchiveName[] = "files.zip";
inline constexpr char kTemporaryCopySuffix[] = "\\Temp\\~Kelvane.tmp";  // after the Windows folder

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

// The carved library and archive, held open for reading and shared for
// reading only: from the check on, nobody can change, replace or delete them
// until they are released. The archive component reads the archive and loads
// the library meanwhile.
class CarvedFiles {
  public:
    CarvedFiles(FileStream library, FileStream archive, std::string temporaryCopy)
        : library_(std::move(library)), archive_(std::move(archive)), temporaryCopy_(std::move(temporaryCopy)) {}

    // The copy the parts were cut from; the installation deletes it.
    const std::string& TemporaryCopy() const { return temporaryCopy_; }

    // Closes both, so that they can be deleted.
    void Release() {
        library_.Close();
        archive_.Close();
    }

  private:
    FileStream library_, archive_;
    std::string temporaryCopy_;
};

// Copies `image` to a fresh file of its own in `windowsFolder`'s Temp folder
// (~Kelvane.tmp, or a unique name beside it when that one cannot be removed
// or is a link), cuts the library slot and the recorded length of archive
// out of that copy into `installDirectory` (which ends in a backslash):
// "unzdll.dll" and "files.zip", and checks both against `image.record`. No
// file is written through a link (see SafeWrite.h): a part whose name is
// one raises FileCreateError. Raises an
// StreamError subclass for every failure: a copy that cannot be made
// FileCreateError with the system's code, parts that differ from the record or
// an image without one IntegrityError.
CarvedFiles CarveAppendedDataFrom(const ImageToCarve& image,
                                  const std::string& windowsFolder,
                                  const std::string& installDirectory);

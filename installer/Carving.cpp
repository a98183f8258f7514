#include "Carving.h"

#include "FileStream.h"
#include "ImageLayout.h"
#include "PhaseTimes.h"

#include <windows.h>

void CarveAppendedDataFrom(const std::string& executable,
                           const std::string& windowsFolder,
                           const std::string& installDirectory) {
    // Without a Windows folder the copy would land in the root of the current drive.
    if (windowsFolder.empty())
        throw EFCreateError("The Windows folder is unknown", ERROR_PATH_NOT_FOUND);

    // Never read the running image in place: work on a copy, replacing any
    // earlier one. An earlier copy that is read-only (from read-only media, or
    // left so by an earlier run) could be neither deleted nor overwritten, and
    // its old payload would be installed: clear it first, and never go on
    // without a fresh copy.
    const std::string copy = windowsFolder + kTemporaryCopySuffix;
    SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(copy.c_str());
    if (!CopyFileA(executable.c_str(), copy.c_str(), FALSE)) {
        const DWORD code = GetLastError();
        throw EFCreateError(
            "Cannot copy \"" + executable + "\" to \"" + copy + "\" (error " + std::to_string(code) + ")", code);
    }
    // The copy takes the image's attributes; read-only, it would outlive the
    // clean-up after the extraction.
    SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    phase_times::Mark("image copy");

    FileStream image(copy, FileStream::Mode::OpenRead);
    image.Seek(UnzipLibraryOffset);
    {
        FileStream library(installDirectory + kCarvedLibraryName, FileStream::Mode::Create);
        library.CopyFrom(image, UnzipLibrarySize);
    }
    FileStream archive(installDirectory + kCarvedArchiveName, FileStream::Mode::Create);
    // The archive runs to the end of the file; an image that ends exactly at
    // the payload's offset gives an empty archive. No second positioning: the
    // library copy left the position at the archive.
    archive.CopyFrom(image, image.Size() - PayloadOffset);
}

// Whether the volumes an installation writes to have room for it, worked out
// before anything is created or changed: a run that fills a disk half-way has
// to undo everything it did, and the disk is full for everybody meanwhile.
#pragma once

#include "InstallFailure.h"

#include <optional>
#include <string>

struct ImageToCarve;

// What the run needs: on the Windows folder's volume the working copy of
// `image`; on the install directory's volume the carved library and archive,
// every entry of the archive in the image (each rounded up to the volume's
// cluster) and the staging and backup folders. Each volume is asked on the
// deepest level of the path that exists; two paths that may lie on one
// volume add up.
// Returns the failure, with error 112, that names the volume, the bytes
// needed and the bytes free, when one has too little.
std::optional<InstallFailure> CheckRoom(const ImageToCarve& image,
                                        const std::string& windowsFolder,
                                        const std::string& installDirectory);

// Whether the volumes an installation writes to have room for it, worked out
// before anything is created or changed: a run that fills a disk half-way has
// to undo everything it did, and the disk is full for everybody meanwhile.
#pragma once

#include "installer/InstallFailure.h"

#include <optional>
#include <string>

struct ImageToCarve;

// What the run needs: on the install directory's volume the carved library
// and archive, every entry of the archive in the image and the staging and
// backup folders; on the volume of the Windows folder's Temp the working
// copy of `image`; on the Windows folder's and the system folder's volumes
// the files placed there, where that volume is not the install directory's
// (the file is copied beside its target). Each file is rounded up to its
// volume's cluster, each folder the run makes counts one. Each volume is
// asked on the deepest level of the path that exists; paths that may lie on
// one volume (of one size and, where the system tells, one serial number)
// add up.
// Returns the failure, with error 112, that names the volume, the bytes
// needed and the bytes free, when one has too little.
std::optional<InstallFailure> CheckRoom(const ImageToCarve& image,
                                        const std::string& windowsFolder,
                                        const std::string& systemFolder,
                                        const std::string& installDirectory);

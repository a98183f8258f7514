// Changes to a zip archive that the project's writer would refuse to make:
// hostile or stored-directory entry names, damaged fields. For archives
// without comment and extra fields, as the writer makes them.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/TestFiles.h"

namespace wine_test {

// Where an entry's central and local header start in the archive.
struct HeaderOffsets {
    size_t central = 0;
    size_t local = 0;
};

// The headers of entry `index` (in the order of the central directory), or
// of the entry stored under `name`. Throws std::invalid_argument if there is
// no such entry or the archive has no end record at its end.
HeaderOffsets FindHeaders(const Bytes& archive, size_t index);
HeaderOffsets FindHeaders(const Bytes& archive, const std::string& name);

// Changes the entry's stored CRC-32, alike in both headers, so that it no
// longer matches the entry's data.
void DamageCrc(Bytes& archive, const HeaderOffsets& headers);

// Renames entry `index` in both of its headers. The new name must have the
// old one's length (else std::invalid_argument), so nothing else moves.
void PatchName(Bytes& archive, size_t index, const std::string& name);

}  // namespace wine_test

// Where the parts of Kelvane's composite executable lie. The build pads the
// program image and the unzip library to these sizes, and the installer finds
// both appended parts by them; how long the archive is, and what both parts
// hold, the program image's record says (PayloadRecord.h).
#pragma once

#include <cstdint>

constexpr std::uint32_t UnzipLibraryOffset = 520192;  // 0x7F000: length of the program image
constexpr std::uint32_t UnzipLibrarySize = 120320;    // 0x1D600
constexpr std::uint32_t PayloadOffset = 640512;       // 0x9C600: the zip archive runs from here to the end

static_assert(PayloadOffset == UnzipLibraryOffset + UnzipLibrarySize);

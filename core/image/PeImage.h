// Reading and padding Windows program and library images (PE32 and PE32+),
// enough for assembling and inspecting the installer image.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class PeFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PeSection {
    std::string name;
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t headerOffset = 0;  // where this section's header lies in the file
    std::uint32_t characteristics = 0;

    bool Executable() const { return (characteristics & 0x20000000) != 0; }  // IMAGE_SCN_MEM_EXECUTE

    std::uint64_t RawEnd() const { return std::uint64_t{rawOffset} + rawSize; }
};

struct PeVersion {
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    std::string ToString() const;
};

// A stretch of the file named by a data directory entry that holds a file
// offset rather than an address (the certificate table); empty when absent.
struct PeFileRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    bool Empty() const { return size == 0; }
    std::uint64_t End() const { return std::uint64_t{offset} + size; }
};

// One entry of the certificate table (WIN_CERTIFICATE's header).
struct PeCertificate {
    std::uint32_t length = 0;  // header included, without the padding to 8 bytes
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
    std::uint32_t offset = 0;  // where the entry (its header) lies in the file

    // The entry's content (for an Authenticode signature, PKCS#7 signed data).
    std::uint32_t ContentOffset() const { return offset + 8; }
    std::uint32_t ContentSize() const { return length - 8; }
};

constexpr std::uint16_t kPeCertificateRevision2 = 0x0200;
constexpr std::uint16_t kPeCertificatePkcsSignedData = 0x0002;  // an Authenticode signature

// IMAGE_DLLCHARACTERISTICS_NO_SEH: Windows calls no exception handler that
// lies in such an image, and ends the process when one is registered.
constexpr std::uint16_t kPeNoSeh = 0x0400;

struct PeInfo {
    std::uint16_t machine = 0;  // 0x14C i386, 0x8664 x86-64
    bool pe32Plus = false;
    bool isDll = false;
    std::uint64_t imageBase = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t checksum = 0;
    std::uint32_t checksumOffset = 0;  // where the checksum field lies in the file
    PeFileRange certificateTable;      // what signing appends to the file
    std::uint32_t timeDateStamp = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::vector<PeSection> sections;  // in header order

    // The section whose raw data ends last in the file.
    const PeSection& LastSection() const;
    // Offset at which the image's raw data ends.
    std::uint64_t RawEnd() const { return LastSection().RawEnd(); }
    // The section that holds the address `rva`, if any.
    const PeSection* SectionAt(std::uint32_t rva) const;
};

// Parses the headers of the image in `bytes` (which may have further data
// appended). Throws PeFormatError on anything inconsistent.
PeInfo ParsePe(const std::vector<std::uint8_t>& bytes);

// Names exported by name, in the export table's order.
std::vector<std::string> PeExportNames(const std::vector<std::uint8_t>& bytes);

// A library the image imports: loaded with the image (the import table), or
// at its first call (the delay-load table).
struct PeImport {
    std::string library;
    bool delayLoaded = false;
    bool operator==(const PeImport& o) const { return library == o.library && delayLoaded == o.delayLoaded; }
};

// The libraries of both tables, each table in its order. Throws
// PeFormatError when a table or a name lies outside the image.
std::vector<PeImport> PeImports(const std::vector<std::uint8_t>& bytes);

// The handlers of a 32-bit image's SafeSEH table (the load configuration's
// SEHandlerTable, as addresses relative to the image), or nothing when the
// image has no such table: no load configuration, one too short to hold the
// table's fields, or a table address of 0. Windows calls an exception handler
// of an image with a table only if the table lists it. Nothing for a PE32+
// image, whose handlers are named by its function tables instead. Throws
// PeFormatError when the table lies outside the image.
std::optional<std::vector<std::uint32_t>> PeSafeSehHandlers(const std::vector<std::uint8_t>& bytes);

// The application manifest with resource id `id` (1: the one a program is
// started with), as stored, if the image has one.
std::optional<std::string> PeManifest(const std::vector<std::uint8_t>& bytes, std::uint32_t id = 1);

// The data of the resource of numeric `type` and numeric `id` (its first
// language), as stored, if the image has one. Throws PeFormatError when the
// resource table or the data runs outside the image.
std::optional<std::vector<std::uint8_t>> PeResourceData(const std::vector<std::uint8_t>& bytes,
                                                        std::uint16_t type,
                                                        std::uint16_t id);

// The file version of the image's version resource, if it has one.
std::optional<PeVersion> PeFileVersion(const std::vector<std::uint8_t>& bytes);

// The checksum of the whole file as the image checksum is defined: 16-bit
// words summed with end-around carry, the checksum field itself counted as
// zero, plus the file's length. Signing tools set it over the signed file.
std::uint32_t PeChecksum(const std::vector<std::uint8_t>& file, std::uint32_t checksumOffset);

// The entries of the certificate table `table` in `file`, each starting on an
// 8-byte boundary. Throws PeFormatError unless they fill the table exactly.
std::vector<PeCertificate> PeCertificates(const std::vector<std::uint8_t>& file, const PeFileRange& table);

// The languages (e.g. 0x0407, German) under which the image's resource table
// holds the resource of numeric `type` (16: version) and numeric `id`, in the
// table's order; empty when there is none. Throws PeFormatError when the table
// runs outside the image.
std::vector<std::uint16_t> PeResourceLanguages(const std::vector<std::uint8_t>& bytes,
                                               std::uint16_t type,
                                               std::uint16_t id);

// Grows the last section of the image in `bytes` so that the file is exactly
// `size` bytes: zero bytes are added to its raw data, its raw and virtual sizes
// and the image size follow, and the checksum is cleared. Throws PeFormatError
// when the image is already larger than `size`, when data follows its last
// section, or when `size` does not keep the file alignment.
void PadPeImage(std::vector<std::uint8_t>& bytes, std::uint32_t size);

// Pads the image in `bytes` for signing into a slot of `size` bytes: the file
// becomes `size` - `room` bytes, so that the certificate table of `room`
// bytes that signing appends ends at the slot's end. The last section grows
// to the last file-alignment boundary within that (as PadPeImage grows it),
// and zero bytes follow it, fewer than the file alignment. Throws
// PeFormatError as PadPeImage does, and when `room` is not a multiple of 8
// (signing starts the table on an 8-byte boundary) or leaves no room.
void PadPeImageForSignature(std::vector<std::uint8_t>& bytes, std::uint32_t size, std::uint32_t room);

// How the image in `bytes` fills its slot, `bytes` being exactly the slot:
// unsigned, its last section ends at the slot's end; signed, its certificate
// table does, of Authenticode entries only, and between the last section and
// the table lie only zeros, fewer than the file alignment (what
// PadPeImageForSignature leaves). The problems in words; empty when it fills
// the slot so.
std::vector<std::string> SlotFillProblems(const std::vector<std::uint8_t>& bytes);

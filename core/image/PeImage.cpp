#include "core/image/PeImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Compared with a little-endian Read32, so in the file the bytes stand as BD 04 EF FE.
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// `at` is 64 bits wide so that an offset built from 32-bit fields of the file can't wrap before
// the bounds check.
std::uint16_t Read16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    if (at + 2 > b.size())
        throw PeFormatError("image is truncated");
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    if (at + 4 > b.size())
        throw PeFormatError("image is truncated");
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// Unlike the readers, this doesn't check bounds: the four bytes at `at` must exist. PadPeImage
// passes only offsets of header fields that LocateHeaders has already read in the same image.
void Write32(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Rounds up by division, so the alignment need not be a power of two: 0x1234 with 0x200 gives
// 0x1400, and 0x1400 stays as it is. An alignment of 0 returns the value unchanged instead of
// dividing by zero.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// Offsets of the fields we touch, from the start of the optional header; the
// same for PE32 and PE32+.
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptChecksum = 64;
constexpr std::uint32_t kOptDllCharacteristics = 70;
// ImageBase is 4 bytes at 28 in PE32, 8 bytes at 24 in PE32+.
constexpr std::uint32_t kOptImageBase32 = 28;
constexpr std::uint32_t kOptImageBase64 = 24;

// Indexes in the data directories.
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kLoadConfigDirectory = 10;
constexpr std::uint32_t kDelayImportDirectory = 13;

// IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the library's name at 12, its address
// table at 16. IMAGE_DELAYLOAD_DESCRIPTOR: 32 bytes, attributes at 0 (bit 0:
// the fields are relative addresses, else addresses), the name at 4.
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kDelayDescriptorSize = 32;
// Far more than any image has; ends the walk of a table without its last entry.
constexpr std::uint32_t kMaxDescriptors = 4096;

// IMAGE_LOAD_CONFIG_DIRECTORY32: its size first, SEHandlerTable (an address)
// at 64 and SEHandlerCount at 68.
constexpr std::uint32_t kLoadConfigSeHandlerTable = 64;
constexpr std::uint32_t kLoadConfigSeHandlerCount = 68;

// Index of the resource table in the data directories, and the mark of an
// entry that leads to a further directory.
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kResourceSubdirectory = 0x80000000;

// Index of the certificate table in the data directories.
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint32_t kCertificateHeaderSize = 8;
constexpr std::uint32_t kCertificateAlignment = 8;

// File offsets that only the functions here need; what callers may see goes into PeInfo. The
// directory count is taken from the file as it stands, so an index must be compared with it before
// its entry is read.
struct Layout {
    std::uint32_t optionalHeader = 0;
    std::uint32_t dataDirectories = 0;
    std::uint32_t dataDirectoryCount = 0;
};

// Fills `info`, which must come in fresh, because sections are appended to it. On return there is
// at least one section, and the raw data of each lies within the file; LastSection and RvaToOffset
// build on that.
Layout LocateHeaders(const std::vector<std::uint8_t>& b, PeInfo& info) {
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z')
        throw PeFormatError("no MZ header");
    // The MZ header holds the offset of the PE signature at 0x3C; the size check above guarantees
    // that these four bytes exist.
    const std::uint32_t pe = Read32(b, 0x3C);
    if (Read32(b, pe) != 0x00004550)
        throw PeFormatError("no PE signature");
    // The COFF header follows the 4-byte signature and is 20 bytes long, so the optional header
    // starts at `coff + 20`.
    const std::uint32_t coff = pe + 4;
    info.machine = Read16(b, coff);
    const std::uint16_t sectionCount = Read16(b, coff + 2);
    info.timeDateStamp = Read32(b, coff + 4);
    const std::uint16_t optionalSize = Read16(b, coff + 16);
    // Bit 0x2000 of the COFF characteristics is IMAGE_FILE_DLL.
    info.isDll = (Read16(b, coff + 18) & 0x2000) != 0;

    Layout layout;
    layout.optionalHeader = coff + 20;
    // 0x10B marks PE32 and 0x20B PE32+. The two differ in the width of some fields, so the choice
    // made here decides the offsets of the image base and of the data directories below.
    const std::uint16_t magic = Read16(b, layout.optionalHeader);
    if (magic != 0x10B && magic != 0x20B)
        throw PeFormatError("unknown optional header");
    info.pe32Plus = magic == 0x20B;
    info.sectionAlignment = Read32(b, layout.optionalHeader + kOptSectionAlignment);
    info.fileAlignment = Read32(b, layout.optionalHeader + kOptFileAlignment);
    info.sizeOfImage = Read32(b, layout.optionalHeader + kOptSizeOfImage);
    info.checksumOffset = layout.optionalHeader + kOptChecksum;
    info.checksum = Read32(b, info.checksumOffset);
    info.dllCharacteristics = Read16(b, layout.optionalHeader + kOptDllCharacteristics);
    info.imageBase = info.pe32Plus ? Read32(b, layout.optionalHeader + kOptImageBase64) |
                                         std::uint64_t{Read32(b, layout.optionalHeader + kOptImageBase64 + 4)} << 32
                                   : Read32(b, layout.optionalHeader + kOptImageBase32);
    // The count of directories stands right before the first one. PE32+ has four stack and heap
    // sizes of 8 bytes instead of 4 in front of it, which moves both by 16 bytes: 92 and 96 become
    // 108 and 112.
    layout.dataDirectoryCount = Read32(b, layout.optionalHeader + (info.pe32Plus ? 108 : 92));
    layout.dataDirectories = layout.optionalHeader + (info.pe32Plus ? 112 : 96);
    // An image may declare fewer directories than the usual sixteen. Without this test, bytes of
    // the section table could be taken for the certificate entry; when it fails, the range stays
    // empty.
    if (layout.dataDirectoryCount > kCertificateDirectory) {
        const std::uint32_t entry = layout.dataDirectories + 8 * kCertificateDirectory;
        info.certificateTable = {Read32(b, entry), Read32(b, entry + 4)};
    }

    // The section table starts where the optional header ends by its declared size, not after the
    // last directory counted above. Each section header takes 40 bytes.
    std::uint32_t at = layout.optionalHeader + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i, at += 40) {
        PeSection s;
        if (at + 40 > b.size())
            throw PeFormatError("section table is truncated");
        // A name of exactly 8 characters has no terminating NUL in the header, so the length is
        // capped at 8.
        s.name.assign(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), 8));
        s.virtualSize = Read32(b, at + 8);
        s.virtualAddress = Read32(b, at + 12);
        s.rawSize = Read32(b, at + 16);
        s.rawOffset = Read32(b, at + 20);
        s.headerOffset = at;
        s.characteristics = Read32(b, at + 36);
        // Keeps later offsets inside the file: whatever RvaToOffset returns for these sections is
        // the position of an existing byte. RawEnd adds in 64 bits, so a huge offset and size
        // can't wrap past this test.
        if (s.RawEnd() > b.size())
            throw PeFormatError("section " + s.name + " runs past the end of the file");
        info.sections.push_back(s);
    }
    // LastSection dereferences the largest element and needs a list that isn't empty.
    if (info.sections.empty())
        throw PeFormatError("image has no sections");
    return layout;
}

// Maps a relative virtual address to a file offset.
std::optional<std::uint64_t> RvaToOffset(const PeInfo& info, std::uint32_t rva) {
    for (const PeSection& s : info.sections) {
        if (rva >= s.virtualAddress && rva < s.virtualAddress + std::max(s.virtualSize, s.rawSize)) {
            // An address can lie in a section and still have no byte in the file, when the virtual
            // size exceeds the raw size. With a section at 0x1000, virtual size 0x3000, raw size
            // 0x200 and raw offset 0x400, address 0x1010 maps to 0x410, while 0x1800 maps to
            // nothing.
            const std::uint32_t delta = rva - s.virtualAddress;
            if (delta < s.rawSize)
                return std::uint64_t{s.rawOffset} + delta;
        }
    }
    return std::nullopt;
}

// The data directory entry `index` (address, size); zeros when the image has
// fewer entries.
std::pair<std::uint32_t, std::uint32_t> Directory(const std::vector<std::uint8_t>& b,
                                                  const Layout& layout,
                                                  std::uint32_t index) {
    // An absent entry looks the same as one filled with zeros, so callers need only test the
    // address for 0.
    if (layout.dataDirectoryCount <= index)
        return {0, 0};
    const std::uint64_t entry = layout.dataDirectories + 8ull * index;
    return {Read32(b, entry), Read32(b, entry + 4)};
}

// The NUL-terminated text at `rva`.
std::string TextAt(const std::vector<std::uint8_t>& b, const PeInfo& info, std::uint32_t rva, const char* what) {
    const auto at = RvaToOffset(info, rva);
    if (!at)
        throw PeFormatError(std::string(what) + " lies outside the sections");
    std::string text;
    // The end of the file is the limit, not the end of the section, so a name without a NUL throws
    // only once the bytes run out.
    for (std::uint64_t i = *at; i < b.size(); ++i) {
        if (b[i] == 0)
            return text;
        text.push_back(static_cast<char>(b[i]));
    }
    throw PeFormatError(std::string(what) + " runs past the end of the file");
}

}  // namespace

std::string PeVersion::ToString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(revision);
}

// Needs at least one section, which LocateHeaders guarantees. The order in the file counts, not
// the order of headers or addresses; of two sections that end at the same offset, the first in
// header order is returned.
const PeSection& PeInfo::LastSection() const {
    return *std::max_element(sections.begin(), sections.end(),
                             [](const PeSection& a, const PeSection& b) { return a.RawEnd() < b.RawEnd(); });
}

const PeSection* PeInfo::SectionAt(std::uint32_t rva) const {
    for (const PeSection& s : sections) {
        // Also finds addresses beyond the raw data, for which RvaToOffset has no offset. The
        // subtraction comes after the first comparison, so it can't go below zero, and no sum is
        // formed that could wrap.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize))
            return &s;
    }
    return nullptr;
}

std::vector<PeImport> PeImports(const std::vector<std::uint8_t>& bytes) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    std::vector<PeImport> imports;
    // The directory's size isn't used: the walk goes on until the closing entry, which is why it
    // needs the limit on descriptors.
    if (const std::uint32_t table = Directory(bytes, layout, kImportDirectory).first; table != 0) {
        const auto at = RvaToOffset(info, table);
        if (!at)
            throw PeFormatError("import table lies outside the sections");
        for (std::uint32_t i = 0;; ++i) {
            if (i == kMaxDescriptors)
                throw PeFormatError("import table has no end");
            const std::uint64_t entry = *at + std::uint64_t{kImportDescriptorSize} * i;
            const std::uint32_t name = Read32(bytes, entry + 12), addresses = Read32(bytes, entry + 16);
            // The closing entry is recognised by both fields being zero. An entry with only one of
            // them zero is still treated as a library.
            if (name == 0 && addresses == 0)
                break;
            imports.push_back({TextAt(bytes, info, name, "imported library's name"), false});
        }
    }
    if (const std::uint32_t table = Directory(bytes, layout, kDelayImportDirectory).first; table != 0) {
        const auto at = RvaToOffset(info, table);
        if (!at)
            throw PeFormatError("delay-load table lies outside the sections");
        for (std::uint32_t i = 0;; ++i) {
            if (i == kMaxDescriptors)
                throw PeFormatError("delay-load table has no end");
            const std::uint64_t entry = *at + std::uint64_t{kDelayDescriptorSize} * i;
            const bool relative = (Read32(bytes, entry) & 1) != 0;
            std::uint64_t name = Read32(bytes, entry + 4);
            if (name == 0)
                break;
            // Older delay-load tables hold full addresses. With an image base of 0x400000, a name
            // at 0x40A010 becomes 0xA010. A name below the base wraps around to a huge 64-bit
            // value, which the next check rejects before the cast to 32 bits could hide it.
            if (!relative)
                name -= info.imageBase;
            if (name > 0xFFFFFFFFu)
                throw PeFormatError("delay-loaded library's name lies outside the image");
            imports.push_back(
                {TextAt(bytes, info, static_cast<std::uint32_t>(name), "delay-loaded library's name"), true});
        }
    }
    return imports;
}

std::optional<std::vector<std::uint32_t>> PeSafeSehHandlers(const std::vector<std::uint8_t>& bytes) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    // The headers are parsed before the kind of image is known, so a broken PE32+ image throws
    // here rather than giving nothing.
    const std::uint32_t config = Directory(bytes, layout, kLoadConfigDirectory).first;
    if (info.pe32Plus || config == 0)
        return std::nullopt;
    const auto at = RvaToOffset(info, config);
    if (!at)
        throw PeFormatError("load configuration lies outside the sections");
    // Windows reads the fields that the structure's own size covers.
    if (Read32(bytes, *at) < kLoadConfigSeHandlerCount + 4)
        return std::nullopt;
    // Reached only when the structure declares at least 72 bytes, the end of the count field at
    // 68.
    const std::uint32_t table = Read32(bytes, *at + kLoadConfigSeHandlerTable);
    const std::uint32_t count = Read32(bytes, *at + kLoadConfigSeHandlerCount);
    if (table == 0)
        return std::nullopt;
    // The field holds a full address, not one relative to the image: with base 0x400000, 0x403000
    // becomes 0x3000. An address below the base is treated as lying outside the image instead of
    // being subtracted.
    const auto entries =
        table >= info.imageBase ? RvaToOffset(info, static_cast<std::uint32_t>(table - info.imageBase)) : std::nullopt;
    // Checked before the loop, so a count too large for the file is rejected before any handler is
    // collected. A count of 0 passes and gives an empty list, which is not the same as nothing:
    // the table exists but lists no handler.
    if (!entries || *entries + 4ull * count > bytes.size())
        throw PeFormatError("SafeSEH table lies outside the image");
    std::vector<std::uint32_t> handlers;
    for (std::uint32_t i = 0; i < count; ++i)
        handlers.push_back(Read32(bytes, *entries + 4ull * i));
    return handlers;
}

PeInfo ParsePe(const std::vector<std::uint8_t>& bytes) {
    PeInfo info;
    LocateHeaders(bytes, info);
    return info;
}

std::vector<std::string> PeExportNames(const std::vector<std::uint8_t>& bytes) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    if (layout.dataDirectoryCount < 1)
        return {};
    // The export table is the first data directory, so its entry lies right at the start of the
    // directories.
    const std::uint32_t exportRva = Read32(bytes, layout.dataDirectories);
    if (exportRva == 0)
        return {};
    const auto directory = RvaToOffset(info, exportRva);
    if (!directory)
        throw PeFormatError("export directory lies outside the sections");
    // In the export directory, the number of names stands at 24 and the address of the table of
    // name addresses at 32. Functions exported only by ordinal have no entry in that table and
    // don't appear in the result.
    const std::uint32_t nameCount = Read32(bytes, *directory + 24);
    const auto names = RvaToOffset(info, Read32(bytes, *directory + 32));
    // An image that exports only by ordinal may have no name table. That is accepted because the
    // loop, which dereferences `names`, then doesn't run.
    if (!names && nameCount)
        throw PeFormatError("export name table lies outside the sections");
    std::vector<std::string> result;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const auto name = RvaToOffset(info, Read32(bytes, *names + 4ull * i));
        if (!name)
            throw PeFormatError("export name lies outside the sections");
        std::string text;
        for (std::uint64_t at = *name; at < bytes.size() && bytes[at]; ++at)
            text.push_back(static_cast<char>(bytes[at]));
        result.push_back(text);
    }
    return result;
}

namespace {

// The data of the first resource of numeric `resourceType` and numeric `id`
// (any id when none is given), in its first language, as stored.
std::optional<std::vector<std::uint8_t>> ResourceData(const std::vector<std::uint8_t>& bytes,
                                                      std::uint32_t resourceType,
                                                      std::optional<std::uint32_t> id) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    if (layout.dataDirectoryCount <= kResourceDirectory)
        return std::nullopt;
    const std::uint32_t rootRva = Read32(bytes, layout.dataDirectories + 8 * kResourceDirectory);
    if (rootRva == 0)
        return std::nullopt;
    const auto root = RvaToOffset(info, rootRva);
    if (!root)
        throw PeFormatError("resource directory lies outside the sections");
    // One level of the tree: the entry with `wanted` as its id (any entry when
    // `anyEntry`), as an offset from the tree's root.
    const auto find = [&](std::uint32_t directory, std::uint32_t wanted,
                          bool anyEntry) -> std::optional<std::uint32_t> {
        // Offsets within the tree count from its root, not from the directory that holds them, and
        // aren't relative virtual addresses.
        const std::uint64_t at = *root + directory;
        const std::uint32_t named = Read16(bytes, at + 12), ids = Read16(bytes, at + 14);
        for (std::uint32_t i = 0; i < named + ids; ++i) {
            const std::uint64_t entry = at + 16 + 8ull * i;
            // Named entries come before the numbered ones, and their first field is the offset of
            // a string. They are skipped in a search by number, so that such an offset can't be
            // mistaken for an id.
            if (anyEntry || (i >= named && Read32(bytes, entry) == wanted))
                return Read32(bytes, entry + 4);
        }
        return std::nullopt;
    };
    // The tree has three levels: type, id, language. The first two must lead to a further
    // directory and the third to data; any other shape counts as a missing resource. A target of
    // 0x80000020 means the directory 0x20 bytes after the root.
    const auto types = find(0, resourceType, false);
    if (!types || !(*types & kResourceSubdirectory))
        return std::nullopt;
    // Without an id, `!id` makes the search take the first entry, and the 0 passed as the wanted
    // number is ignored.
    const auto name = find(*types & ~kResourceSubdirectory, id.value_or(0), !id);
    if (!name || !(*name & kResourceSubdirectory))
        return std::nullopt;
    const auto language = find(*name & ~kResourceSubdirectory, 0, true);
    if (!language || (*language & kResourceSubdirectory))
        return std::nullopt;
    // The language entry leads to a data entry, whose offset counts from the root. The address in
    // that data entry, however, is relative to the image, so it goes through RvaToOffset.
    const std::uint32_t dataRva = Read32(bytes, *root + *language), size = Read32(bytes, *root + *language + 4);
    const auto data = RvaToOffset(info, dataRva);
    if (!data || *data + size > bytes.size())
        throw PeFormatError("resource data lies outside the file");
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(*data),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(*data + size));
}

// Copies the bytes unchanged: no decoding takes place, and NUL bytes and a byte order mark stay in
// the string.
std::optional<std::string> ResourceText(const std::vector<std::uint8_t>& bytes,
                                        std::uint32_t resourceType,
                                        std::optional<std::uint32_t> id) {
    const auto data = ResourceData(bytes, resourceType, id);
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PeResourceData(const std::vector<std::uint8_t>& bytes,
                                                        std::uint16_t type,
                                                        std::uint16_t id) {
    return ResourceData(bytes, type, id);
}

std::optional<std::string> PeManifest(const std::vector<std::uint8_t>& bytes, std::uint32_t id) {
    // 24 is RT_MANIFEST.
    constexpr std::uint32_t kManifestType = 24;
    return ResourceText(bytes, kManifestType, id);
}

std::optional<PeVersion> PeFileVersion(const std::vector<std::uint8_t>& bytes) {
    // Looked for in the version resource only: the code or data of an image
    // may hold the signature's four bytes too.
    constexpr std::uint32_t kVersionType = 16;
    // Version resources are looked up under any id, and the first one found is used.
    const std::optional<std::string> resource = ResourceText(bytes, kVersionType, std::nullopt);
    if (!resource)
        return std::nullopt;
    const std::vector<std::uint8_t> version(resource->begin(), resource->end());
    // VS_FIXEDFILEINFO starts with its signature; the version follows as two
    // DWORDs (most and least significant halves) after the structure version.
    for (std::size_t at = 0; at + 16 <= version.size(); at += 4) {
        // The search moves in steps of 4 because the structure is aligned to 4 bytes within the
        // resource, after a header of varying length. The loop's bound leaves room for the 16
        // bytes read from a match.
        if (Read32(version, at) != kFixedFileInfoSignature)
            continue;
        // Each half holds two numbers, the higher one in the upper 16 bits: 0x00020005 and
        // 0x00010000 give 2.5.1.0.
        const std::uint32_t ms = Read32(version, at + 8), ls = Read32(version, at + 12);
        return PeVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
                         static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
    }
    return std::nullopt;
}

std::uint32_t PeChecksum(const std::vector<std::uint8_t>& file, std::uint32_t checksumOffset) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < file.size(); at += 2) {
        // Skipping the two words of the checksum field is the same as adding zeros, so the result
        // doesn't depend on the value stored there and can be compared with it or written to it.
        if (at >= checksumOffset && at < std::size_t{checksumOffset} + 4)
            continue;
        // A file of odd length is summed as if one zero byte followed it.
        const std::uint32_t word = file[at] | (at + 1 < file.size() ? file[at + 1] << 8 : 0);
        sum += word;
        // Carries the overflow back into the low 16 bits: 0xFFFF plus 0x0002 is 0x10001, which
        // becomes 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added after folding, so the result can be wider than 16 bits.
    return static_cast<std::uint32_t>(sum + file.size());
}

std::vector<PeCertificate> PeCertificates(const std::vector<std::uint8_t>& file, const PeFileRange& table) {
    if (table.End() > file.size())
        throw PeFormatError("certificate table runs past the end of the file");
    if (table.offset % kCertificateAlignment != 0)
        throw PeFormatError("certificate table does not start on an 8-byte boundary");
    std::vector<PeCertificate> certificates;
    for (std::uint64_t at = table.offset; at < table.End();) {
        if (table.End() - at < kCertificateHeaderSize)
            throw PeFormatError("certificate table ends inside an entry's header");
        PeCertificate certificate{Read32(file, at), Read16(file, at + 4), Read16(file, at + 6),
                                  static_cast<std::uint32_t>(at)};
        if (certificate.length < kCertificateHeaderSize || certificate.length > table.End() - at)
            throw PeFormatError("certificate entry of " + std::to_string(certificate.length) +
                                " bytes does not fit the table");
        certificates.push_back(certificate);
        at += AlignUp(certificate.length, kCertificateAlignment);
        if (at > table.End())
            throw PeFormatError("certificate table ends inside an entry's padding");
    }
    if (certificates.empty())
        throw PeFormatError("certificate table is empty");
    return certificates;
}

std::vector<std::uint16_t> PeResourceLanguages(const std::vector<std::uint8_t>& bytes,
                                               std::uint16_t type,
                                               std::uint16_t id) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    if (layout.dataDirectoryCount <= kResourceDirectory)
        return {};
    const std::uint32_t tableRva = Read32(bytes, layout.dataDirectories + 8ull * kResourceDirectory);
    if (tableRva == 0)
        return {};
    const auto table = RvaToOffset(info, tableRva);
    if (!table)
        throw PeFormatError("resource table lies outside the sections");

    // Each level is a directory: a 16-byte header whose last two words count
    // the named and the numbered entries, then 8-byte entries (name or number,
    // then the offset of the next level from the table's start, its top bit
    // set for a directory). Levels: type, name, language.
    struct Entry {
        std::uint32_t name;
        std::uint32_t target;
    };
    // Returns named and numbered entries alike, in the table's order. A count too large for the
    // file ends in an exception from Read32.
    const auto entries = [&](std::uint64_t directory) {
        const std::uint32_t count = std::uint32_t{Read16(bytes, directory + 12)} + Read16(bytes, directory + 14);
        std::vector<Entry> result;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = directory + 16 + 8ull * i;
            result.push_back({Read32(bytes, at), Read32(bytes, at + 4)});
        }
        return result;
    };
    const auto subdirectory = [&](std::uint64_t directory, std::uint16_t number) -> std::optional<std::uint64_t> {
        for (const Entry& e : entries(directory)) {
            if (e.name == number) {
                // Stricter than ResourceData, which reports a tree of the wrong shape as a missing
                // resource.
                if ((e.target & kResourceSubdirectory) == 0)
                    throw PeFormatError("resource table has data where a directory belongs");
                return *table + (e.target & ~kResourceSubdirectory);
            }
        }
        return std::nullopt;
    };

    // Two steps lead from type to id to the directory of languages. If either is missing, the
    // result is empty.
    const auto names = subdirectory(*table, type);
    const auto languages = names ? subdirectory(*names, id) : std::nullopt;
    if (!languages)
        return {};
    std::vector<std::uint16_t> result;
    // On this level the entry's number is the language; the data behind it is neither followed nor
    // checked.
    for (const Entry& e : entries(*languages))
        result.push_back(static_cast<std::uint16_t>(e.name));
    return result;
}

void PadPeImage(std::vector<std::uint8_t>& bytes, std::uint32_t size) {
    PeInfo info;
    const Layout layout = LocateHeaders(bytes, info);
    // Refers to an element of `info`, not to `bytes`, so it stays valid and keeps the old sizes
    // while the bytes are resized and rewritten below.
    const PeSection& last = info.LastSection();
    // Growing the section over data that follows it, such as a signature, would make that data
    // part of the section. RawEnd is never larger than the file here, so the difference in the
    // message can't wrap.
    if (last.RawEnd() != bytes.size())
        throw PeFormatError("data follows the last section (" + std::to_string(bytes.size() - last.RawEnd()) +
                            " bytes); build the image stripped");
    if (bytes.size() > size)
        throw PeFormatError("image is " + std::to_string(bytes.size()) + " bytes, larger than its slot of " +
                            std::to_string(size) + " bytes");
    // The test for 0 comes first because the remainder would otherwise divide by zero.
    if (info.fileAlignment == 0 || size % info.fileAlignment != 0)
        throw PeFormatError("slot size " + std::to_string(size) + " is not a multiple of the file alignment");

    // Can't wrap, since a larger image was rejected above. An image of 0x2600 bytes in a slot of
    // 0x3000 grows by 0xA00, so a last section with 0x600 raw bytes gets 0x1000.
    const std::uint32_t grow = size - static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t rawSize = last.rawSize + grow;
    // The virtual size rises at least to the raw size, so that the added bytes belong to the
    // section in memory too; a larger one, as with uninitialised data, is kept. This happens even
    // when the image already fills its slot and nothing is added.
    const std::uint32_t virtualSize = std::max(last.virtualSize, rawSize);
    bytes.resize(size, 0);
    Write32(bytes, last.headerOffset + 8, virtualSize);
    Write32(bytes, last.headerOffset + 16, rawSize);
    // With the section at 0x5000, a virtual size of 0x1000 and a section alignment of 0x1000, the
    // image ends at 0x6000. Taking the maximum keeps the old image size when another section lies
    // at a higher address.
    const std::uint32_t imageEnd = AlignUp(last.virtualAddress + virtualSize, info.sectionAlignment);
    Write32(bytes, layout.optionalHeader + kOptSizeOfImage, std::max(info.sizeOfImage, imageEnd));
    // The old sum covered the bytes before padding and no longer matches them.
    Write32(bytes, layout.optionalHeader + kOptChecksum, 0);
}

void PadPeImageForSignature(std::vector<std::uint8_t>& bytes, std::uint32_t size, std::uint32_t room) {
    if (room % kCertificateAlignment != 0)
        throw PeFormatError("room for the signature (" + std::to_string(room) + " bytes) is not a multiple of 8");
    if (room >= size)
        throw PeFormatError("room for the signature (" + std::to_string(room) + " bytes) leaves nothing of the slot");
    PeInfo info;
    LocateHeaders(bytes, info);
    const std::uint32_t end = size - room;
    if (info.fileAlignment == 0)
        throw PeFormatError("the image has no file alignment");
    const std::uint32_t sectionEnd = end / info.fileAlignment * info.fileAlignment;
    if (bytes.size() > end)
        throw PeFormatError("image is " + std::to_string(bytes.size()) + " bytes, larger than its slot of " +
                            std::to_string(size) + " bytes less " + std::to_string(room) + " for the signature");
    // An image already beyond the last boundary keeps its section as it is.
    if (sectionEnd >= bytes.size())
        PadPeImage(bytes, sectionEnd);
    bytes.resize(end, 0);
}

std::vector<std::string> SlotFillProblems(const std::vector<std::uint8_t>& bytes) {
    PeInfo info;
    try {
        info = ParsePe(bytes);
    } catch (const PeFormatError& error) {
        return {error.what()};
    }
    const std::uint64_t sectionEnd = info.RawEnd();
    const std::uint64_t slot = bytes.size();
    const PeFileRange& table = info.certificateTable;
    if (table.Empty()) {
        if (sectionEnd != slot)
            return {"ends at " + std::to_string(sectionEnd) + ", not at its slot's end " + std::to_string(slot)};
        return {};
    }
    std::vector<std::string> problems;
    if (table.End() != slot)
        problems.push_back("its certificate table ends at " + std::to_string(table.End()) + ", not at its slot's end " +
                           std::to_string(slot));
    if (table.offset < sectionEnd) {
        problems.push_back("its certificate table begins inside its last section");
    } else {
        const bool zeros = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(sectionEnd),
                                       bytes.begin() + std::min<std::uint64_t>(table.offset, slot),
                                       [](std::uint8_t b) { return b == 0; });
        if (table.offset - sectionEnd >= info.fileAlignment || !zeros)
            problems.push_back(std::to_string(table.offset - sectionEnd) +
                               " bytes lie between its last section and its certificate table");
    }
    try {
        for (const PeCertificate& certificate : PeCertificates(bytes, table)) {
            if (certificate.revision != kPeCertificateRevision2 || certificate.type != kPeCertificatePkcsSignedData)
                problems.push_back("its certificate table holds an entry that is no Authenticode signature");
        }
    } catch (const PeFormatError& error) {
        problems.push_back(std::string("its certificate table: ") + error.what());
    }
    return problems;
}

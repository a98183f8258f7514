#include "installer/RoomCheck.h"

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "core/image/ImageLayout.h"
#include "core/layout/InstallLayout.h"
#include "core/zip/EntryName.h"
#include "core/zip/ZipReader.h"
#include "installer/Carving.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// When the volume does not tell its cluster: the usual one of NTFS.
constexpr std::uint64_t kDefaultCluster = 4096;

// A volume as the run finds it through a path on it.
struct Volume {
    std::string level;  // the deepest level of the path that exists
    std::uint64_t total = 0;
    std::uint64_t free = 0;  // for this account
    std::uint64_t cluster = kDefaultCluster;
    std::uint64_t missingLevels = 0;  // folders the run makes below `level`
    std::wstring root;                // where the volume is mounted, as the system tells it
    bool known = false;

    // Two paths below one mount point lie on one volume. Under two, they may
    // still (a volume mounted twice): then they are of the same size and,
    // where the system tells it for both, of the same serial number. Two
    // volumes alike in both are counted as one.
    bool MayBeOne(const Volume& other) const {
        if (!root.empty() && CompareStringOrdinal(root.c_str(), -1, other.root.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
        if (total != other.total)
            return false;
        // Asked only now: the serial number costs a question to the volume.
        DWORD serial = 0, otherSerial = 0;
        return !GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
               !GetVolumeInformationW(other.root.c_str(), nullptr, 0, &otherSerial, nullptr, nullptr, nullptr, 0) ||
               serial == otherSerial;
    }
};

Volume VolumeOf(std::string path) {
    Volume volume;
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    while (!DirectoryExists(path + "\\")) {
        const std::size_t slash = path.find_last_of('\\');
        if (slash == std::string::npos)
            return volume;
        path.resize(slash);
        ++volume.missingLevels;
    }
    volume.level = path + "\\";
    const std::wstring wide = code_page::ToWide(volume.level, CP_ACP);
    ULARGE_INTEGER free = {}, total = {};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &free, &total, nullptr))
        return volume;
    volume.free = free.QuadPart;
    volume.total = total.QuadPart;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (GetDiskFreeSpaceW(wide.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster != 0 && bytesPerSector != 0)
        volume.cluster = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    volume.root = GrownPath([&](wchar_t* buffer, DWORD size) {
        return GetVolumePathNameW(wide.c_str(), buffer, size) ? static_cast<DWORD>(wcslen(buffer)) : 0;
    });
    volume.known = true;
    return volume;
}

std::uint64_t Clusters(std::uint64_t bytes, std::uint64_t cluster) {
    return (bytes + cluster - 1) / cluster * cluster;
}

// The part [offset, offset + size) of the image file, as an archive source.
// Its end, where the directory lies, is read once: the directory's reader
// asks for every header on its own.
class ImagePart : public zip::ZipSource {
  public:
    ImagePart(HANDLE file, std::uint64_t offset, std::uint64_t size) : file_(file), offset_(offset), size_(size) {
        std::vector<unsigned char> tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kTail)));
        if (ReadFileAt(size - tail.size(), tail.data(), tail.size())) {
            tailStart_ = size - tail.size();
            tail_ = std::move(tail);
        }
    }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        if (offset > size_ || size > size_ - offset)
            return false;
        if (!tail_.empty() && offset >= tailStart_) {
            std::memcpy(buffer, tail_.data() + (offset - tailStart_), size);
            return true;
        }
        return ReadFileAt(offset, buffer, size);
    }

  private:
    // The end record, the longest comment and the directory of an ordinary payload.
    static constexpr std::uint64_t kTail = 128 * 1024;

    bool ReadFileAt(std::uint64_t offset, void* buffer, std::size_t size) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset_ + offset);
        at.OffsetHigh = static_cast<DWORD>((offset_ + offset) >> 32);
        DWORD read = 0;
        return ReadFile(file_, buffer, static_cast<DWORD>(size), &read, &at) && read == size;
    }

    HANDLE file_;
    std::uint64_t offset_, size_;
    std::uint64_t tailStart_ = 0;
    std::vector<unsigned char> tail_;
};

// The image's size.
std::uint64_t ImageSize(const ImageToCarve& image) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(image.path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

// The uncompressed sizes of the archive's entries as its directory in the
// image says. An archive that cannot be read gives none: the carving's
// check refuses it.
std::vector<zip::ZipEntry> ArchiveEntries(const ImageToCarve& image) {
    if (!image.record)
        return {};
    ScopedHandle file(CreateFileW(image.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    ImagePart archive(file.Get(), PayloadOffset, image.record->archiveLength);
    zip::ZipArchive directory;
    if (directory.Open(archive) != zip::ZipError::None)
        return {};
    return directory.Entries();
}

// The placement of the entry `name`, if it goes elsewhere than the install directory.
const Placement* PlacementOf(const std::string& name) {
    for (const Placement& placement : kPlacements) {
        if (lstrcmpiA(placement.source, name.c_str()) == 0)
            return &placement;
    }
    return nullptr;
}

// What the run puts on one volume, and the volume.
struct Need {
    Volume volume;
    std::uint64_t bytes = 0;
};

}  // namespace

std::optional<InstallFailure> CheckRoom(const ImageToCarve& image,
                                        const std::string& windowsFolder,
                                        const std::string& systemFolder,
                                        const std::string& installDirectory) {
    const Volume engine = VolumeOf(installDirectory);
    const Volume temp = VolumeOf(windowsFolder + "\\Temp\\");
    const Volume windows = VolumeOf(windowsFolder + "\\");
    const Volume system = VolumeOf(systemFolder + "\\");
    for (const auto& [volume, path] : {std::pair{&engine, &installDirectory}, std::pair{&temp, &windowsFolder},
                                       std::pair{&windows, &windowsFolder}, std::pair{&system, &systemFolder}}) {
        if (!volume->known) {
            // Then the steps themselves fail with the system's answer.
            run_log::Line("room: the free space of " + run_log::Path(*path) + " is unknown");
            return std::nullopt;
        }
    }
    const std::vector<zip::ZipEntry> entries = ArchiveEntries(image);

    // The install directory's volume: its missing levels, the two swap
    // folders, the carved library and archive, and every entry staged.
    std::uint64_t onEngine = engine.missingLevels * engine.cluster + 2 * engine.cluster;
    if (image.record)
        onEngine += Clusters(image.record->libraryLength, engine.cluster) +
                    Clusters(image.record->archiveLength, engine.cluster);
    for (const zip::ZipEntry& entry : entries)
        onEngine += Clusters(entry.size, engine.cluster);
    // The working copy in Temp.
    const std::uint64_t onTemp = Clusters(ImageSize(image), temp.cluster) + temp.missingLevels * temp.cluster;
    // A placed file whose folder is on another volume than the staging
    // folder is copied there, beside its target, before it takes its name.
    std::uint64_t onWindows = 0, onSystem = 0;
    for (const zip::ZipEntry& entry : entries) {
        std::string name;
        if (zip::SanitiseEntryName(entry.name, name) != zip::NameCheck::Ok)
            continue;
        if (const Placement* placement = PlacementOf(name)) {
            const bool toSystem = placement->folder == Destination::SystemFolder;
            const Volume& target = toSystem ? system : windows;
            if (!target.MayBeOne(engine))
                (toSystem ? onSystem : onWindows) += Clusters(entry.size, target.cluster);
        }
    }

    // Paths that may lie on one volume add up there.
    std::vector<Need> needs;
    for (const auto& [volume, bytes] : {std::pair{&engine, onEngine}, std::pair{&temp, onTemp},
                                        std::pair{&windows, onWindows}, std::pair{&system, onSystem}}) {
        auto same = std::find_if(needs.begin(), needs.end(), [&](const Need& n) { return n.volume.MayBeOne(*volume); });
        if (same == needs.end()) {
            needs.push_back({*volume, bytes});
        } else {
            same->bytes += bytes;
            same->volume.free = std::min(same->volume.free, volume->free);
        }
    }
    for (const Need& need : needs) {
        const std::string figures = "the volume of " + need.volume.level + ": " + std::to_string(need.bytes) +
                                    " bytes needed, " + std::to_string(need.volume.free) + " bytes free";
        if (need.bytes > need.volume.free)
            return InstallFailure{"room", FailureKind::File, "too little room on " + figures, ERROR_DISK_FULL};
        run_log::Line("room on " + run_log::Path(figures) + ": ok");
    }
    return std::nullopt;
}

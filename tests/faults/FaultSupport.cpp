#include "FaultSupport.h"

#include <algorithm>
#include <stdexcept>

#include "ImageLayout.h"
#include "Scoped.h"
#include "WineTest.h"
#include "ZipReader.h"
#include "ZipWriter.h"

namespace faults {

namespace {

std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

std::uint16_t Read16(const Bytes& bytes, size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

std::uint32_t Read32(const Bytes& bytes, size_t offset) {
    return Read16(bytes, offset) | static_cast<std::uint32_t>(Read16(bytes, offset + 2)) << 16;
}

struct VectorSink : zip::ZipSink {
    Bytes data;
    bool Write(const unsigned char* chunk, std::size_t size) override {
        data.insert(data.end(), chunk, chunk + size);
        return true;
    }
};

}  // namespace

Bytes ReadBytes(const std::string& path) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return {};
    Bytes bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        return {};
    return bytes;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return bytes.empty() || (WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                             written == bytes.size());
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- Snapshot -----------------------------------------------------------------

Snapshot::Snapshot(const std::string& root) {
    // SysWOW64 once, as itself, not also as system32.
    wine_test::UnredirectedFileSystem unredirected;
    Walk(root);
}

void Snapshot::Walk(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    ScopedFind listing(FindFirstFileA((folder + "\\*").c_str(), &entry));
    if (!listing)
        return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..")
            continue;
        State state;
        state.spelled = folder + "\\" + name;
        state.directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!state.directory) {
            state.size = static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
            state.written = static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32 |
                            entry.ftLastWriteTime.dwLowDateTime;
        }
        entries_[Upper(state.spelled)] = state;
        if (state.directory && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            Walk(state.spelled);
    } while (FindNextFileA(listing.Get(), &entry));
}

std::vector<std::string> Snapshot::ChangedSince(const Snapshot& earlier) const {
    std::vector<std::string> changed;
    for (const auto& [key, state] : entries_) {
        const auto before = earlier.entries_.find(key);
        if (before == earlier.entries_.end() || !(before->second == state))
            changed.push_back(state.spelled);
    }
    for (const auto& [key, state] : earlier.entries_) {
        if (entries_.count(key) == 0)
            changed.push_back(state.spelled);
    }
    return changed;
}

// ---- Places -------------------------------------------------------------------

InstallPlaces::InstallPlaces()
    : windows(wine_test::WindowsFolder()),
      system(wine_test::SystemFolderOnDisk()),
      installDir(wine_test::ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\"),
      temporaryCopy(windows + "\\Temp\\~Kelvane.tmp"),
      placed{system + "\\BDEADMIN.cpl", windows + "\\Morrant.exe", windows + "\\delmorrant.bat"} {}

bool InstallPlaces::Allows(const std::string& path) const {
    const std::string full = Upper(path);
    if (StartsWith(full, Upper(installDir)))
        return true;
    const std::string programFiles = wine_test::ProgramFilesFolder();
    const std::string exact[] = {programFiles + "\\Gemeinsame Dateien",
                                 programFiles + "\\Gemeinsame Dateien\\Borland Shared",
                                 installDir.substr(0, installDir.size() - 1),
                                 windows + "\\Temp",
                                 temporaryCopy,
                                 placed[0],
                                 placed[1],
                                 placed[2]};
    return std::any_of(std::begin(exact), std::end(exact), [&](const std::string& p) { return Upper(p) == full; });
}

// ---- Runs ---------------------------------------------------------------------

UnattendedRun RunUnattended(const std::string& exe, const std::string& directory, DWORD timeoutMs) {
    UnattendedRun run;
    wine_test::Process process(exe, "/autoinstall", directory);
    run.started = process.Started();
    if (!run.started)
        return run;
    run.ended = wine_test::WaitUntil(
        [&] {
            run.windowSeen = run.windowSeen || wine_test::HasVisibleWindow(process.Id());
            return !process.Running();
        },
        timeoutMs);
    if (run.ended)
        process.Wait(0, &run.exitCode);
    return run;  // a process still running is ended by its owner
}

// ---- Images and archives ------------------------------------------------------

const InstallerImage& InstallerImage::Get() {
    static const InstallerImage image = [] {
        InstallerImage loaded;
        loaded.bytes = ReadBytes(wine_test::WinePath(KELVANE_INSTALLER_IMAGE));
        if (loaded.bytes.size() <= PayloadOffset)
            throw std::runtime_error("the installer image is missing or has no payload");
        zip::MemorySource source(loaded.bytes.data() + PayloadOffset, loaded.bytes.size() - PayloadOffset);
        zip::ZipArchive archive;
        if (archive.Open(source) != zip::ZipError::None)
            throw std::runtime_error("the installer image's payload does not open");
        for (const zip::ZipEntry& entry : archive.Entries()) {
            VectorSink sink;
            if (archive.Extract(entry, sink) != zip::ZipError::None)
                throw std::runtime_error("payload entry " + entry.name + " does not extract");
            loaded.files.emplace_back(entry.name, std::move(sink.data));
        }
        return loaded;
    }();
    return image;
}

Bytes ImageWithArchive(const Bytes& archive) {
    const Bytes& image = InstallerImage::Get().bytes;
    Bytes result(image.begin(), image.begin() + PayloadOffset);
    result.insert(result.end(), archive.begin(), archive.end());
    return result;
}

Bytes ArchiveOf(const std::vector<std::pair<std::string, Bytes>>& files) {
    zip::ZipWriter writer(1);  // fast: the tests care for structure, not size
    for (const auto& [name, data] : files)
        writer.Add(name, data);
    return writer.Finish();
}

HeaderOffsets FindHeaders(const Bytes& archive, size_t index) {
    const size_t end = archive.size() - 22;
    if (archive.size() < 22 || Read32(archive, end) != 0x06054b50)
        throw std::runtime_error("no end record at the archive's end");
    size_t central = Read32(archive, end + 16);
    for (size_t i = 0;; ++i) {
        if (Read32(archive, central) != 0x02014b50)
            throw std::runtime_error("entry index beyond the central directory");
        if (i == index)
            return {central, Read32(archive, central + 42)};
        central += 46 + Read16(archive, central + 28) + Read16(archive, central + 30) + Read16(archive, central + 32);
    }
}

void PatchName(Bytes& archive, size_t index, const std::string& name) {
    const HeaderOffsets headers = FindHeaders(archive, index);
    if (Read16(archive, headers.central + 28) != name.size() || Read16(archive, headers.local + 26) != name.size())
        throw std::invalid_argument("the new name must have the old one's length");
    std::copy(name.begin(), name.end(), archive.begin() + static_cast<std::ptrdiff_t>(headers.central + 46));
    std::copy(name.begin(), name.end(), archive.begin() + static_cast<std::ptrdiff_t>(headers.local + 30));
}

}  // namespace faults

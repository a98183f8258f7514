/*
 * Supports the fault tests with before-and-after pictures of a folder tree, the places an
 * installation may touch, unattended runs, and installer images built to order. A test takes one
 * Snapshot before a run and one after, and asks InstallPlaces whether each changed path is
 * allowed. Altered images start from the delivered one, which is loaded and unpacked once per
 * process; its archive is replaced and the payload record is then written anew, because that
 * record is computed from the bytes behind the program part.
 */
#include "tests/faults/FaultSupport.h"

#include <algorithm>
#include <stdexcept>

#include "common/Scoped.h"
#include "core/image/ImageLayout.h"
#include "core/image/PayloadRecord.h"
#include "core/zip/ZipReader.h"
#include "core/zip/ZipWriter.h"
#include "tests/support/WineTest.h"

namespace faults {

namespace {

// Works on its own copy and passes the length explicitly, so the caller's string stays as it was
// and an empty string is fine.
std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A text shorter than the head compares unequal, so it needs no length check; an empty head
// matches everything.
bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// Gathers an entry's chunks in the order they arrive. It never refuses one, so a failed extraction
// is not the sink's doing.
struct VectorSink : zip::ZipSink {
    Bytes data;
    bool Write(const unsigned char* chunk, std::size_t size) override {
        data.insert(data.end(), chunk, chunk + size);
        return true;
    }
};

}  // namespace

// ---- Snapshot -----------------------------------------------------------------

Snapshot::Snapshot(const std::string& root) {
    // SysWOW64 once, as itself, not also as system32.
    wine_test::UnredirectedFileSystem unredirected;
    for (const wine_test::DirectoryEntry& entry : wine_test::WalkTree(root)) {
        State state;
        state.spelled = root + "\\" + entry.name;
        state.directory = entry.IsDirectory();
        state.size = entry.size;
        state.written = entry.written;
        // Keyed by the upper-case path, so a file respelled only in case between two snapshots is
        // still the same entry; the original spelling is kept for reports.
        entries_[Upper(state.spelled)] = state;
    }
}

// Two passes: the first finds what is new or differs, the second what has vanished. A path in both
// snapshots can only be reported by the first, so none appears twice.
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

// Ignores case. The install folder's prefix ends in a backslash, so it covers what lies inside but
// not the folder itself, which is why the exact list names it again without the backslash.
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
    if (std::any_of(std::begin(exact), std::end(exact), [&](const std::string& p) { return Upper(p) == full; }))
        return true;
    // The copy under a unique name beside the usual one, when that one is taken.
    const std::string unique = Upper(windows + "\\Temp\\~Kelvane-");
    // In Temp, "~Kelvane-1A.tmp" passes, while "~Kelvane-1A\x.tmp" fails on the further backslash
    // and "~Kelvane-1A.log" on its ending.
    return StartsWith(full, unique) && full.find('\\', unique.size()) == std::string::npos && full.size() > 4 &&
           full.compare(full.size() - 4, 4, ".TMP") == 0;
}

// ---- Runs ---------------------------------------------------------------------

UnattendedRun RunUnattended(const std::string& exe, const std::string& directory, DWORD timeoutMs) {
    return wine_test::RunWatched(exe, "/autoinstall", timeoutMs, directory);
}

// ---- Images and archives ------------------------------------------------------

const InstallerImage& InstallerImage::Get() {
    // If loading throws, the static stays uninitialised and the next call tries again.
    static const InstallerImage image = [] {
        InstallerImage loaded;
        loaded.bytes = wine_test::ReadBytes(wine_test::WinePath(KELVANE_INSTALLER_IMAGE));
        // Must come before the subtraction below, which would wrap around for a shorter image.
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

// Needs an image of at least PayloadOffset bytes. The record is written into a copy of the program
// part, which then goes back over the same range, so it must not grow.
Bytes Rerecorded(Bytes image) {
    std::vector<std::uint8_t> program(image.begin(), image.begin() + UnzipLibraryOffset);
    WritePayloadRecord(program, RecordParts(image.data() + UnzipLibraryOffset, UnzipLibrarySize,
                                            image.data() + PayloadOffset, image.size() - PayloadOffset));
    std::copy(program.begin(), program.end(), image.begin());
    return image;
}

// The archive's bytes are not examined, so even a damaged one gets a record that matches it.
Bytes ImageWithArchive(const Bytes& archive) {
    const Bytes& image = InstallerImage::Get().bytes;
    Bytes result(image.begin(), image.begin() + PayloadOffset);
    result.insert(result.end(), archive.begin(), archive.end());
    return Rerecorded(std::move(result));
}

Bytes ArchiveOf(const std::vector<std::pair<std::string, Bytes>>& files) {
    zip::ZipWriter writer(1);  // fast: the tests care for structure, not size
    for (const auto& [name, data] : files)
        writer.Add(name, data);
    return writer.Finish();
}

UnattendedRemoval RemoveUnattended(const std::string& morrant, const std::string& current, DWORD timeoutMs) {
    const std::string log = current + "\\removal.log";
    // Removes an earlier run's log, so the text read below cannot be left over from it.
    DeleteFileA(log.c_str());
    wine_test::Process process(morrant, "/autouninstall \"/log=" + log + "\"", current);
    UnattendedRemoval removal;
    // On a timeout ended is false, and the log holds only what had been written by then.
    removal.ended = process.Wait(timeoutMs, &removal.exitCode);
    removal.log = wine_test::ReadFileText(log);
    return removal;
}

}  // namespace faults

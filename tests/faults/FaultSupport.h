// What the fault scenarios share: a record of the prefix's files to tell what
// a run changed, an unattended run watched for windows and hangs, and the
// bytes of the assembled installer image to build broken variants from.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/WineTest.h"

namespace faults {

using wine_test::Bytes;

// Every file and directory below a folder, by upper-case full path, with size
// and last write time (files) so that a rewritten file shows as changed.
class Snapshot {
  public:
    explicit Snapshot(const std::string& root);
    // Paths added, removed or changed since `earlier`, as they are spelled now
    // (or were spelled, if gone).
    std::vector<std::string> ChangedSince(const Snapshot& earlier) const;

  private:
    struct State {
        std::string spelled;
        bool directory = false;
        ULONGLONG size = 0;
        ULONGLONG written = 0;
        bool operator==(const State& other) const {
            return directory == other.directory && size == other.size && written == other.written;
        }
    };
    std::map<std::string, State> entries_;
};

// The places an installation may write to: the install directory (ending in
// a backslash), the folders above it, the temporary folder and copy, and the
// three placed files.
struct InstallPlaces {
    std::string windows;
    std::string system;
    std::string installDir;
    std::string temporaryCopy;
    std::vector<std::string> placed;  // applet, uninstaller, batch file
    InstallPlaces();
    bool Allows(const std::string& path) const;
};

// One run of a program with "/autoinstall", watched for windows until it
// ends or the time is up (then it is killed).
using UnattendedRun = wine_test::WatchedRun;
UnattendedRun RunUnattended(const std::string& exe, const std::string& directory, DWORD timeoutMs);

// Morrant run as deployment tools run it: "/autouninstall" with a log in
// `current`, its current directory; whether it ended within `timeoutMs`, its
// exit code and the log.
struct UnattendedRemoval {
    bool ended = false;
    DWORD exitCode = 99;
    std::string log;
};
UnattendedRemoval RemoveUnattended(const std::string& morrant, const std::string& current, DWORD timeoutMs);

// The assembled installer image and its payload entries, read once.
struct InstallerImage {
    Bytes bytes;                                       // the whole image
    std::vector<std::pair<std::string, Bytes>> files;  // the payload's entries, in order
    static const InstallerImage& Get();
};

// `image` with the record of its parts written anew, as the build would have
// made it with this library slot and archive (everything behind the slot).
Bytes Rerecorded(Bytes image);

// The image's program and library part followed by `archive`, recorded as built.
Bytes ImageWithArchive(const Bytes& archive);

// A zip archive of `files` (plain names) written by the project's writer.
Bytes ArchiveOf(const std::vector<std::pair<std::string, Bytes>>& files);

}  // namespace faults

// Looks at a Kelvane.exe: its three regions, the library's exports and
// version, the archive's entries, a signature behind them, and whether the
// layout is sound.
#pragma once

#include "PayloadRecord.h"
#include "PeImage.h"
#include "ZipReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct InstallerImageReport {
    std::uint64_t fileSize = 0;
    std::optional<PeInfo> program;
    std::optional<PeInfo> library;
    std::vector<std::string> libraryExports;
    std::optional<PeVersion> libraryVersion;
    std::vector<zip::ZipEntry> entries;
    // The record of the library slot and the archive in the program image,
    // and whether each part is what it says.
    std::optional<PayloadRecord> record;
    bool libraryMatchesRecord = false;
    bool archiveMatchesRecord = false;
    std::uint64_t archiveEnd = 0;  // file offset behind the archive's end record (and comment)
    // A signed image: the program's certificate table behind the archive, and
    // the checksum that signing sets, checked against the file.
    std::vector<PeCertificate> certificates;
    bool checksumVerified = false;
    std::vector<std::string> problems;  // empty when the layout is sound

    bool Sound() const { return problems.empty(); }
};

InstallerImageReport InspectInstallerImage(const std::vector<std::uint8_t>& image);

// A readable table of the report, for people.
std::string FormatReport(const InstallerImageReport& report);

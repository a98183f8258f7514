// Looks at a Kelvane.exe: its three regions, the library's exports and
// version, the archive's entries, a signature behind them, and whether the
// layout is sound.
#pragma once

#include "core/image/Authenticode.h"
#include "core/image/PayloadRecord.h"
#include "core/image/PeImage.h"
#include "core/zip/ZipReader.h"

#include <cstdint>
#include <map>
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
    // Who signed each part that is a program or library: the program image,
    // the library, and each archive entry that is one; no signer: unsigned.
    struct PartSigners {
        std::string part;
        std::vector<SignerName> signers;
        std::string problem;  // why a signature cannot be read (shown, not judged)
    };
    std::vector<PartSigners> signers;
    std::vector<std::string> problems;  // empty when the layout is sound

    bool Sound() const { return problems.empty(); }
};

// What else a sound image must hold.
struct InspectionRules {
    // Signing was configured: the program image, the library and Morrant,
    // our own parts, each carry a signature (the engine's files are the
    // engine maker's, signed or not as they come).
    bool everyOwnPartSigned = false;
};

InstallerImageReport InspectInstallerImage(const std::vector<std::uint8_t>& image, const InspectionRules& rules = {});

// A readable table of the report, for people.
std::string FormatReport(const InstallerImageReport& report);

// ---- What Windows would do with a program that cannot be run here ----------

// A GNU ld link map (-Wl,-Map): the output sections' addresses and sizes as
// linked (the size is the section's raw size in the image), and the global
// symbols' addresses (i686 names as the map spells them: "Name@16").
struct LinkMap {
    struct Section {
        std::uint64_t address = 0;
        std::uint64_t size = 0;
    };
    std::map<std::string, Section> sections;
    std::map<std::string, std::uint64_t> symbols;
};
LinkMap ParseLinkMap(const std::string& text);

// Why Windows would not call the exception handler at `handlerRva` that a
// thread of the 32-bit `image` registers on its handler chain (empty when it
// would call it): the image marked as having no handlers (NO_SEH), a SafeSEH
// table that does not list it, or an address outside the image's code. Each
// ends the process at the first fault the handler should take. Throws
// PeFormatError when the image cannot be read.
std::vector<std::string> ExceptionHandlerProblems(const std::vector<std::uint8_t>& image, std::uint32_t handlerRva);

// Whether Windows loads the library `name` (any letter case) only from its
// own folders, wherever the program lies: the known libraries of every
// Windows the programs are built for (7 and later) and ntdll.
bool IsSystemOnlyLibrary(const std::string& name);

// The imports that Windows could take from the program's own folder (a
// downloads folder, for an installer) before the program's first instruction
// runs: every library loaded with the image that is not system-only. The
// common controls count as system-only when `commonControlsFromManifest`: the
// manifest's dependency on version 6 makes Windows take them from its
// side-by-side store. Delay-loaded libraries are loaded at their first call,
// after the start-up hardening, and are not listed.
std::vector<std::string> ImportProblems(const std::vector<PeImport>& imports, bool commonControlsFromManifest);

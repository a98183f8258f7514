#include "tools/ImageInspection.h"

#include "core/image/ImageLayout.h"
#include "core/zip/ZipFormat.h"
#include "payload/PayloadEntries.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace {

constexpr std::uint64_t kCertificateAlignment = 8;
constexpr const char* kRequiredExports[] = {"UnzDllExec", "GetUnzDllVersion", "GetUnzDllPrivVersion"};

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

class CollectingSink : public zip::ZipSink {
  public:
    bool Write(const unsigned char* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

// Whether an archive entry is a program or library (stand-in files of the
// engine maker's are not).
bool IsPe(const std::vector<std::uint8_t>& bytes) {
    try {
        ParsePe(bytes);
        return true;
    } catch (const PeFormatError&) {
        return false;
    }
}

// Records who signed `part` (`bytes`: the part alone, its signature included).
void RecordSigners(const std::string& part, const std::vector<std::uint8_t>& bytes, InstallerImageReport& report) {
    InstallerImageReport::PartSigners signers{part, {}, {}};
    try {
        signers.signers = ImageSigners(bytes);
    } catch (const std::exception& error) {
        // Shown, not judged: whether a signature holds is the verifier's to say.
        signers.problem = error.what();
    }
    report.signers.push_back(std::move(signers));
}

void CheckProgram(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    try {
        report.program = ParsePe(std::vector<std::uint8_t>(image.begin(), image.begin() + UnzipLibraryOffset));
    } catch (const PeFormatError& error) {
        report.problems.push_back(std::string("program image: ") + error.what());
        return;
    }
    const PeInfo& pe = *report.program;
    if (pe.isDll)
        report.problems.push_back("program image is a library");
    // The program's signature lies behind the archive: the image as a whole.
    RecordSigners("program image", image, report);
    try {
        const std::vector<std::uint8_t> program(image.begin(), image.begin() + UnzipLibraryOffset);
        report.record = DecodePayloadRecord(program.data() + PayloadRecordOffset(program));
        if (!report.record)
            report.problems.push_back("the payload record was never filled in");
    } catch (const std::exception& error) {
        report.problems.push_back(std::string("payload record: ") + error.what());
    }
    if (pe.RawEnd() != UnzipLibraryOffset)
        report.problems.push_back("program image ends at " + Hex(pe.RawEnd()) + ", not at " + Hex(UnzipLibraryOffset));
    // The assembly leaves the checksum 0; signing sets it over the whole file,
    // signature included. A checksum that is set must be right.
    if (pe.checksum != 0) {
        const std::uint32_t computed = PeChecksum(image, pe.checksumOffset);
        report.checksumVerified = computed == pe.checksum;
        if (!report.checksumVerified)
            report.problems.push_back("program image checksum " + Hex(pe.checksum) + " does not match the file's " +
                                      Hex(computed));
    }
}

void CheckLibrary(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    const std::vector<std::uint8_t> library(image.begin() + UnzipLibraryOffset, image.begin() + PayloadOffset);
    try {
        report.library = ParsePe(library);
        report.libraryExports = PeExportNames(library);
        report.libraryVersion = PeFileVersion(library);
    } catch (const PeFormatError& error) {
        report.problems.push_back(std::string("unzip library: ") + error.what());
        return;
    }
    const PeInfo& pe = *report.library;
    RecordSigners("unzip library", library, report);
    if (!pe.isDll)
        report.problems.push_back("unzip library is no library");
    // Its last section ends at the slot's end, or, signed, its certificate table does.
    for (const std::string& problem : SlotFillProblems(library))
        report.problems.push_back("unzip library " + problem);
    if (report.record) {
        report.libraryMatchesRecord = report.record->libraryLength == library.size() &&
                                      report.record->libraryDigest == Sha256Of(library.data(), library.size());
        if (!report.libraryMatchesRecord)
            report.problems.push_back("unzip library differs from the payload record");
    }
    if (report.program && report.program->machine != pe.machine)
        report.problems.push_back("unzip library is built for another machine than the program");
    for (const char* name : kRequiredExports) {
        if (std::find(report.libraryExports.begin(), report.libraryExports.end(), name) == report.libraryExports.end())
            report.problems.push_back(std::string("unzip library does not export ") + name);
    }
}

void CheckArchive(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    // The installer takes as much archive as the record says; without a
    // record, everything behind the library.
    std::uint64_t length = image.size() - PayloadOffset;
    if (report.record) {
        if (report.record->archiveLength > length) {
            report.problems.push_back("payload record says " + std::to_string(report.record->archiveLength) +
                                      " bytes of archive, the image holds " + std::to_string(length));
        } else {
            length = report.record->archiveLength;
            report.archiveMatchesRecord = report.record->archiveDigest ==
                                          Sha256Of(image.data() + PayloadOffset, static_cast<std::size_t>(length));
            if (!report.archiveMatchesRecord)
                report.problems.push_back("payload archive differs from the payload record");
        }
    }
    zip::MemorySource source(image.data() + PayloadOffset, static_cast<std::size_t>(length));
    zip::ZipArchive archive;
    if (const zip::ZipError error = archive.Open(source); error != zip::ZipError::None) {
        report.problems.push_back(std::string("payload archive: ") + zip::ZipErrorText(error));
        return;
    }
    report.entries = archive.Entries();
    const std::uint64_t size = source.Size() - archive.TrailingBytes();  // the archive's own length
    report.archiveEnd = PayloadOffset + size;
    if (report.record && size != length)
        report.problems.push_back("payload archive ends " + std::to_string(length - size) +
                                  " bytes before the recorded length");
    if (archive.EndRecordOffset() + zip::kEndRecordSize != size)
        report.problems.push_back("payload archive has a comment");

    // Without extra fields, comments and data descriptors, the headers follow
    // each other exactly; any gap would be one of those.
    std::uint64_t centralBytes = 0, nextLocal = 0;
    std::vector<zip::ZipEntry> byOffset = report.entries;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const zip::ZipEntry& a, const zip::ZipEntry& b) { return a.localHeaderOffset < b.localHeaderOffset; });
    for (const zip::ZipEntry& e : byOffset) {
        centralBytes += zip::kCentralHeaderSize + e.name.size();
        if (e.localHeaderOffset != nextLocal)
            report.problems.push_back("entry " + e.name + ": unexpected bytes before its local header");
        nextLocal = e.localHeaderOffset + zip::kLocalHeaderSize + e.name.size() + e.compressedSize;
    }
    if (nextLocal + centralBytes + zip::kEndRecordSize != size)
        report.problems.push_back("payload archive: extra fields, comments or stray bytes present");

    for (zip::ZipEntry& e : report.entries) {
        if (e.method != zip::kMethodDeflated || e.versionNeeded != zip::kVersion20 || e.flags != 0)
            report.problems.push_back("entry " + e.name + ": not plainly deflated (method " + std::to_string(e.method) +
                                      ", version " + std::to_string(e.versionNeeded) + ", flags " +
                                      std::to_string(e.flags) + ")");
        if ((e.externalAttributes & 0xFF) != zip::kAttributeArchive)
            report.problems.push_back("entry " + e.name + ": attributes " + Hex(e.externalAttributes));
        if (e.name.find_first_of("/\\:") != std::string::npos)
            report.problems.push_back("entry " + e.name + ": name is not a plain file name");
        CollectingSink sink;
        if (const zip::ZipError error = archive.Extract(e, sink); error != zip::ZipError::None)
            report.problems.push_back("entry " + e.name + ": " + zip::ZipErrorText(error));
        else if (IsPe(sink.bytes))
            RecordSigners(e.name, sink.bytes, report);
    }
    for (const PayloadEntry& listed : kPayloadEntries) {
        const bool present = std::any_of(report.entries.begin(), report.entries.end(),
                                         [&](const zip::ZipEntry& e) { return e.name == listed.name; });
        if (!present)
            report.problems.push_back("payload archive lacks " + std::string(listed.name));
    }
    if (report.entries.size() != kPayloadEntries.size())
        report.problems.push_back("payload archive holds " + std::to_string(report.entries.size()) + " entries, not " +
                                  std::to_string(kPayloadEntries.size()));
}

// Behind the archive only the program's certificate table may follow, as
// signing appends it: on an 8-byte boundary, zeros before it, running to the
// end of the file.
void CheckSignature(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    const std::uint64_t size = image.size();
    const PeFileRange table = report.program ? report.program->certificateTable : PeFileRange{};
    if (table.Empty()) {
        if (report.archiveEnd != size)
            report.problems.push_back(std::to_string(size - report.archiveEnd) +
                                      " stray bytes behind the payload archive's end record");
        return;
    }
    try {
        report.certificates = PeCertificates(image, table);
    } catch (const PeFormatError& error) {
        report.problems.push_back(std::string("certificate table: ") + error.what());
        return;
    }
    if (table.offset < report.archiveEnd) {
        report.problems.push_back("certificate table at " + Hex(table.offset) + " overlaps the payload archive");
    } else {
        const bool padding = table.offset - report.archiveEnd < kCertificateAlignment &&
                             std::all_of(image.begin() + report.archiveEnd, image.begin() + table.offset,
                                         [](std::uint8_t b) { return b == 0; });
        if (!padding)
            report.problems.push_back(std::to_string(table.offset - report.archiveEnd) +
                                      " stray bytes between the payload archive and the certificate table");
    }
    if (table.End() != size)
        report.problems.push_back(std::to_string(size - table.End()) + " stray bytes behind the certificate table");
    for (const PeCertificate& certificate : report.certificates) {
        if (certificate.revision != kPeCertificateRevision2 || certificate.type != kPeCertificatePkcsSignedData)
            report.problems.push_back("certificate entry of revision " + Hex(certificate.revision) + ", type " +
                                      Hex(certificate.type) + " is no Authenticode signature");
    }
}

}  // namespace

// Signing configured, every part of ours must carry a signature.
void CheckOwnPartsSigned(InstallerImageReport& report) {
    for (const char* part : {"program image", "unzip library", "Morrant.exe"}) {
        const auto found = std::find_if(report.signers.begin(), report.signers.end(),
                                        [&](const InstallerImageReport::PartSigners& s) { return s.part == part; });
        if (found == report.signers.end() || (found->signers.empty() && found->problem.empty()))
            report.problems.push_back(std::string(part) + " is not signed");
    }
}

InstallerImageReport InspectInstallerImage(const std::vector<std::uint8_t>& image, const InspectionRules& rules) {
    InstallerImageReport report;
    report.fileSize = image.size();
    if (image.size() < PayloadOffset + zip::kEndRecordSize) {
        report.problems.push_back("image is " + std::to_string(image.size()) + " bytes, too short to hold a payload");
        if (image.size() < UnzipLibraryOffset)
            return report;
    }
    CheckProgram(image, report);
    if (image.size() >= PayloadOffset)
        CheckLibrary(image, report);
    if (image.size() >= PayloadOffset + zip::kEndRecordSize)
        CheckArchive(image, report);
    if (report.archiveEnd != 0)
        CheckSignature(image, report);
    if (rules.everyOwnPartSigned)
        CheckOwnPartsSigned(report);
    return report;
}

std::string FormatReport(const InstallerImageReport& report) {
    std::string out;
    char line[256];
    auto machine = [](const PeInfo& pe) {
        return std::string(pe.pe32Plus ? "PE32+ " : "PE32 ") + (pe.machine == 0x14C    ? "i386"
                                                                : pe.machine == 0x8664 ? "x86-64"
                                                                                       : Hex(pe.machine));
    };
    std::snprintf(line, sizeof line, "image size       %" PRIu64 " bytes\n", report.fileSize);
    out += line;
    if (report.program) {
        std::snprintf(line, sizeof line, "program image    0 .. %s  %s, %zu sections, ends at %s, checksum %s%s\n",
                      Hex(UnzipLibraryOffset - 1).c_str(), machine(*report.program).c_str(),
                      report.program->sections.size(), Hex(report.program->RawEnd()).c_str(),
                      Hex(report.program->checksum).c_str(), report.checksumVerified ? " (verified)" : "");
        out += line;
    }
    if (report.library) {
        const PeFileRange& table = report.library->certificateTable;
        const std::string signature =
            table.Empty() ? "" : ", certificate table +" + Hex(table.offset) + " .. +" + Hex(table.End() - 1);
        std::snprintf(line, sizeof line, "unzip library    %s .. %s  %s library, file version %s, ends at +%s%s\n",
                      Hex(UnzipLibraryOffset).c_str(), Hex(PayloadOffset - 1).c_str(), machine(*report.library).c_str(),
                      report.libraryVersion ? report.libraryVersion->ToString().c_str() : "none",
                      Hex(report.library->RawEnd()).c_str(), signature.c_str());
        out += line;
        out += "                 exports:";
        for (const std::string& name : report.libraryExports)
            out += " " + name;
        out += "\n";
    }
    if (report.record) {
        std::snprintf(line, sizeof line, "payload record   library %u bytes, sha256 %s%s\n",
                      report.record->libraryLength, DigestHex(report.record->libraryDigest).c_str(),
                      report.libraryMatchesRecord ? " (matches)" : " (DIFFERS)");
        out += line;
        std::snprintf(line, sizeof line, "                 archive %" PRIu64 " bytes, sha256 %s%s\n",
                      report.record->archiveLength, DigestHex(report.record->archiveDigest).c_str(),
                      report.archiveMatchesRecord ? " (matches)" : " (DIFFERS)");
        out += line;
    }
    if (!report.entries.empty()) {
        const std::string end = report.archiveEnd == report.fileSize ? "end" : Hex(report.archiveEnd - 1);
        std::snprintf(line, sizeof line, "payload archive  %s .. %s, %zu entries\n", Hex(PayloadOffset).c_str(),
                      end.c_str(), report.entries.size());
        out += line;
        std::snprintf(line, sizeof line, "    %-16s %10s %10s  %-8s %6s %4s %s\n", "name", "size", "packed", "crc",
                      "method", "ver", "attr");
        out += line;
        for (const zip::ZipEntry& e : report.entries) {
            std::snprintf(line, sizeof line, "    %-16s %10u %10u  %08X %6u %4u %s\n", e.name.c_str(), e.size,
                          e.compressedSize, e.crc, e.method, e.versionNeeded, Hex(e.externalAttributes).c_str());
            out += line;
        }
    }
    if (!report.certificates.empty()) {
        const PeFileRange& table = report.program->certificateTable;
        std::snprintf(line, sizeof line, "certificate table %s .. end, %u bytes:\n", Hex(table.offset).c_str(),
                      table.size);
        out += line;
        for (const PeCertificate& certificate : report.certificates) {
            const bool authenticode =
                certificate.revision == kPeCertificateRevision2 && certificate.type == kPeCertificatePkcsSignedData;
            std::snprintf(line, sizeof line, "    %u bytes, revision %s, type %s%s\n", certificate.length,
                          Hex(certificate.revision).c_str(), Hex(certificate.type).c_str(),
                          authenticode ? ": Authenticode signature (PKCS#7 signed data)" : "");
            out += line;
        }
    }
    if (!report.signers.empty()) {
        out += "signatures (signer, as the signature names it; osslsigncode verify checks them):\n";
        for (const InstallerImageReport::PartSigners& part : report.signers) {
            std::string who = part.problem.empty() ? "unsigned" : "unreadable: " + part.problem;
            for (std::size_t i = 0; i < part.signers.size(); ++i) {
                who = (i == 0 ? "signed by " : who + "; and by ") + part.signers[i].subject + " (issuer " +
                      part.signers[i].issuer + ")";
            }
            out += "    " + part.part + std::string(part.part.size() < 16 ? 16 - part.part.size() : 1, ' ') + " " +
                   who + "\n";
        }
    }
    if (report.Sound()) {
        out += "layout: sound\n";
    } else {
        out += "layout: NOT sound\n";
        for (const std::string& problem : report.problems)
            out += "  - " + problem + "\n";
    }
    return out;
}

LinkMap ParseLinkMap(const std::string& text) {
    LinkMap map;
    std::istringstream lines(text);
    std::string line, pendingSection;
    const auto isHex = [](const std::string& word) { return word.size() > 2 && word.compare(0, 2, "0x") == 0; };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        if (parts.empty()) {
            pendingSection.clear();
            continue;
        }
        // An output section starts in the first column: name, address, size;
        // a long name stands alone, its numbers on the next line.
        if (line[0] == '.') {
            pendingSection.clear();
            if (parts.size() >= 3 && isHex(parts[1]) && isHex(parts[2]))
                map.sections[parts[0]] = {std::stoull(parts[1], nullptr, 16), std::stoull(parts[2], nullptr, 16)};
            else if (parts.size() == 1)
                pendingSection = parts[0];
            continue;
        }
        if (!pendingSection.empty() && parts.size() >= 2 && isHex(parts[0]) && isHex(parts[1])) {
            map.sections[pendingSection] = {std::stoull(parts[0], nullptr, 16), std::stoull(parts[1], nullptr, 16)};
            pendingSection.clear();
            continue;
        }
        pendingSection.clear();
        // A symbol: indented, its address, its name, nothing else (assignments
        // such as ". = ALIGN (0x1000)" have more words).
        if (std::isspace(static_cast<unsigned char>(line[0])) && parts.size() == 2 && isHex(parts[0]) &&
            !isHex(parts[1]) && parts[1].find_first_of("=()") == std::string::npos)
            map.symbols[parts[1]] = std::stoull(parts[0], nullptr, 16);
    }
    return map;
}

std::vector<std::string> ExceptionHandlerProblems(const std::vector<std::uint8_t>& image, std::uint32_t handlerRva) {
    std::vector<std::string> problems;
    const PeInfo pe = ParsePe(image);
    if (pe.dllCharacteristics & kPeNoSeh)
        problems.push_back("the image is marked as having no exception handlers (NO_SEH)");
    const PeSection* section = pe.SectionAt(handlerRva);
    if (section == nullptr || !section->Executable())
        problems.push_back("the handler at " + Hex(handlerRva) + " lies outside the image's code");
    if (const auto table = PeSafeSehHandlers(image)) {
        if (std::find(table->begin(), table->end(), handlerRva) == table->end())
            problems.push_back("the SafeSEH table (" + std::to_string(table->size()) +
                               " handlers) does not list the handler at " + Hex(handlerRva));
    }
    return problems;
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The known libraries (the KnownDLLs key) of Windows 7, 8, 8.1, 10 and 11
// alike: mapped from the system folder at every load, never searched for.
// ntdll is in every process before its imports are resolved. Not here, though
// they live in the system folder too: version, uxtheme, userenv, winmm, the
// common controls (below) and the C runtime's "api-ms-win-crt" files, which
// are plain files on Windows 7.
constexpr const char* kSystemOnlyLibraries[] = {
    "advapi32.dll", "clbcatq.dll",  "comdlg32.dll", "difxapi.dll", "gdi32.dll",    "imagehlp.dll",
    "imm32.dll",    "kernel32.dll", "msctf.dll",    "msvcrt.dll",  "normaliz.dll", "nsi.dll",
    "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",   "rpcrt4.dll",   "sechost.dll",
    "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "user32.dll",  "wldap32.dll",  "ws2_32.dll",
};

}  // namespace

bool IsSystemOnlyLibrary(const std::string& name) {
    const std::string lower = Lower(name);
    return std::any_of(std::begin(kSystemOnlyLibraries), std::end(kSystemOnlyLibraries),
                       [&](const char* known) { return lower == known; });
}

std::vector<std::string> ImportProblems(const std::vector<PeImport>& imports, bool commonControlsFromManifest) {
    std::vector<std::string> problems;
    for (const PeImport& import : imports) {
        if (import.delayLoaded || IsSystemOnlyLibrary(import.library))
            continue;
        if (Lower(import.library) == "comctl32.dll" && commonControlsFromManifest)
            continue;
        problems.push_back(import.library + " is loaded with the image and may come from the program's folder");
    }
    return problems;
}

#include "ImageInspection.h"

#include "ImageLayout.h"
#include "PayloadEntries.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::uint32_t kArchiveAttribute = 0x20;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr const char* kRequiredExports[] = {"UnzDllExec", "GetUnzDllVersion", "GetUnzDllPrivVersion"};

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

class CountingSink : public zip::ZipSink {
  public:
    bool Write(const unsigned char*, std::size_t) override { return true; }
};

void CheckProgram(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    try {
        report.program = ParsePe(image);
    } catch (const PeFormatError& error) {
        report.problems.push_back(std::string("program image: ") + error.what());
        return;
    }
    const PeInfo& pe = *report.program;
    if (pe.isDll)
        report.problems.push_back("program image is a library");
    if (pe.RawEnd() != UnzipLibraryOffset)
        report.problems.push_back("program image ends at " + Hex(pe.RawEnd()) + ", not at " + Hex(UnzipLibraryOffset));
    if (pe.checksum != 0)
        report.problems.push_back("program image has a checksum");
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
    if (!pe.isDll)
        report.problems.push_back("unzip library is no library");
    if (pe.RawEnd() != UnzipLibrarySize)
        report.problems.push_back("unzip library ends at " + Hex(pe.RawEnd()) + ", not at " + Hex(UnzipLibrarySize));
    if (report.program && report.program->machine != pe.machine)
        report.problems.push_back("unzip library is built for another machine than the program");
    for (const char* name : kRequiredExports) {
        if (std::find(report.libraryExports.begin(), report.libraryExports.end(), name) == report.libraryExports.end())
            report.problems.push_back(std::string("unzip library does not export ") + name);
    }
}

void CheckArchive(const std::vector<std::uint8_t>& image, InstallerImageReport& report) {
    zip::MemorySource source(image.data() + PayloadOffset, image.size() - PayloadOffset);
    zip::ZipArchive archive;
    if (const zip::ZipError error = archive.Open(source); error != zip::ZipError::None) {
        report.problems.push_back(std::string("payload archive: ") + zip::ZipErrorText(error));
        return;
    }
    report.entries = archive.Entries();
    const std::uint64_t size = source.Size();
    if (archive.EndRecordOffset() + kEndRecordSize != size)
        report.problems.push_back("payload archive: the end record is not the file's last 22 bytes");

    // Without extra fields, comments and data descriptors, the headers follow
    // each other exactly; any gap would be one of those.
    std::uint64_t centralBytes = 0, nextLocal = 0;
    std::vector<zip::ZipEntry> byOffset = report.entries;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const zip::ZipEntry& a, const zip::ZipEntry& b) { return a.localHeaderOffset < b.localHeaderOffset; });
    for (const zip::ZipEntry& e : byOffset) {
        centralBytes += kCentralHeaderSize + e.name.size();
        if (e.localHeaderOffset != nextLocal)
            report.problems.push_back("entry " + e.name + ": unexpected bytes before its local header");
        nextLocal = e.localHeaderOffset + kLocalHeaderSize + e.name.size() + e.compressedSize;
    }
    if (nextLocal + centralBytes + kEndRecordSize != size)
        report.problems.push_back("payload archive: extra fields, comments or stray bytes present");

    for (zip::ZipEntry& e : report.entries) {
        if (e.method != kDeflated || e.versionNeeded != kVersionNeeded || e.flags != 0)
            report.problems.push_back("entry " + e.name + ": not plainly deflated (method " + std::to_string(e.method) +
                                      ", version " + std::to_string(e.versionNeeded) + ", flags " +
                                      std::to_string(e.flags) + ")");
        if ((e.externalAttributes & 0xFF) != kArchiveAttribute)
            report.problems.push_back("entry " + e.name + ": attributes " + Hex(e.externalAttributes));
        if (e.name.find_first_of("/\\:") != std::string::npos)
            report.problems.push_back("entry " + e.name + ": name is not a plain file name");
        CountingSink sink;
        if (const zip::ZipError error = archive.Extract(e, sink); error != zip::ZipError::None)
            report.problems.push_back("entry " + e.name + ": " + zip::ZipErrorText(error));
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

}  // namespace

InstallerImageReport InspectInstallerImage(const std::vector<std::uint8_t>& image) {
    InstallerImageReport report;
    report.fileSize = image.size();
    if (image.size() < PayloadOffset + kEndRecordSize) {
        report.problems.push_back("image is " + std::to_string(image.size()) + " bytes, too short to hold a payload");
        if (image.size() < UnzipLibraryOffset)
            return report;
    }
    CheckProgram(std::vector<std::uint8_t>(image.begin(), image.begin() + UnzipLibraryOffset), report);
    if (image.size() >= PayloadOffset)
        CheckLibrary(image, report);
    if (image.size() >= PayloadOffset + kEndRecordSize)
        CheckArchive(image, report);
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
        std::snprintf(line, sizeof line, "program image    0 .. %s  %s, %zu sections, ends at %s, checksum %s\n",
                      Hex(UnzipLibraryOffset - 1).c_str(), machine(*report.program).c_str(),
                      report.program->sections.size(), Hex(report.program->RawEnd()).c_str(),
                      Hex(report.program->checksum).c_str());
        out += line;
    }
    if (report.library) {
        std::snprintf(line, sizeof line, "unzip library    %s .. %s  %s library, file version %s, ends at +%s\n",
                      Hex(UnzipLibraryOffset).c_str(), Hex(PayloadOffset - 1).c_str(), machine(*report.library).c_str(),
                      report.libraryVersion ? report.libraryVersion->ToString().c_str() : "none",
                      Hex(report.library->RawEnd()).c_str());
        out += line;
        out += "                 exports:";
        for (const std::string& name : report.libraryExports)
            out += " " + name;
        out += "\n";
    }
    if (!report.entries.empty()) {
        std::snprintf(line, sizeof line, "payload archive  %s .. end, %zu entries\n", Hex(PayloadOffset).c_str(),
                      report.entries.size());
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
    if (report.Sound()) {
        out += "layout: sound\n";
    } else {
        out += "layout: NOT sound\n";
        for (const std::string& problem : report.problems)
            out += "  - " + problem + "\n";
    }
    return out;
}

#include "core/image/ImageLayout.h"
#include "core/image/PeImage.h"
#include "payload/PayloadEntries.h"
#include "tests/support/SameBytes.h"
#include "tools/ImageInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVersionResourceType = 16;
constexpr std::uint16_t kGerman = 0x0407;

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        ADD_FAILURE() << name << " is not set: run this through ctest in a Windows build tree";
        return {};
    }
    return value;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes Utf16(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

std::uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
void Put32(Bytes& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class CollectingSink : public zip::ZipSink {
  public:
    bool Write(const unsigned char* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    Bytes bytes;
};

class Structure : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        image_ = new Bytes(ReadAll(Setting("KELVANE_IMAGE")));
        report_ = new InstallerImageReport(InspectInstallerImage(*image_));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete report_;
    }

    // Every image that runs on the user's machine: the program, the unzip
    // library in its slot, Morrant and the engine from the payload.
    static std::vector<std::pair<std::string, Bytes>> ShippedImages() {
        return {{"Kelvane", Bytes(image_->begin(), image_->begin() + UnzipLibraryOffset)},
                {"unzdll.dll", Bytes(image_->begin() + UnzipLibraryOffset, image_->begin() + PayloadOffset)},
                {"Morrant", ReadAll(Setting("KELVANE_MORRANT"))},
                {"IDAPI32.DLL", Entry("IDAPI32.DLL")}};
    }

    static Bytes Entry(const std::string& name) {
        zip::MemorySource source(image_->data() + PayloadOffset, image_->size() - PayloadOffset);
        zip::ZipArchive archive;
        EXPECT_EQ(archive.Open(source), zip::ZipError::None);
        for (const zip::ZipEntry& e : archive.Entries()) {
            if (e.name == name) {
                CollectingSink sink;
                EXPECT_EQ(archive.Extract(e, sink), zip::ZipError::None);
                return sink.bytes;
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    static bool Is32Bit() { return Setting("KELVANE_FLAVOUR") == "win32"; }

    static inline Bytes* image_ = nullptr;
    static inline InstallerImageReport* report_ = nullptr;
};

TEST_F(Structure, LayoutIsSound) {
    EXPECT_TRUE(report_->Sound()) << FormatReport(*report_);
    ASSERT_TRUE(report_->program && report_->library);
    const std::uint16_t machine = Is32Bit() ? 0x14C : 0x8664;
    EXPECT_EQ(report_->program->machine, machine);
    EXPECT_EQ(report_->program->pe32Plus, !Is32Bit());
    EXPECT_FALSE(report_->program->isDll);
    // Unsigned (the default), the archive runs to the end of the file; signed,
    // the certificate table follows it and the checksum is set.
    const bool isSigned = !report_->certificates.empty();
    EXPECT_EQ(report_->program->checksum != 0, isSigned);
    EXPECT_EQ(report_->archiveEnd == image_->size(), !isSigned);
    EXPECT_EQ(report_->program->RawEnd(), UnzipLibraryOffset);

    // The library slot: a whole library of exactly its size, its last
    // section running to the slot's end, or, signed, its signature.
    EXPECT_TRUE(report_->library->isDll);
    EXPECT_EQ(report_->library->machine, machine);
    if (report_->library->certificateTable.Empty())
        EXPECT_EQ(report_->library->RawEnd(), UnzipLibrarySize);
    else
        EXPECT_EQ(report_->library->certificateTable.End(), UnzipLibrarySize);
    EXPECT_EQ(report_->library->certificateTable.Empty(), !isSigned);
    for (const char* name : {"UnzDllExec", "GetUnzDllVersion", "GetUnzDllPrivVersion"})
        EXPECT_NE(std::find(report_->libraryExports.begin(), report_->libraryExports.end(), name),
                  report_->libraryExports.end())
            << name;
    ASSERT_TRUE(report_->libraryVersion);
    EXPECT_EQ(report_->libraryVersion->ToString(), "1.76.2.1");

    // The archive's end record last, no comment.
    const Bytes tail(image_->begin() + report_->archiveEnd - 22, image_->begin() + report_->archiveEnd);
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 4), (Bytes{0x50, 0x4B, 0x05, 0x06}));
    EXPECT_EQ(tail[20] | tail[21] << 8, 0);
    EXPECT_EQ(Bytes(image_->begin() + PayloadOffset, image_->begin() + PayloadOffset + 4),
              (Bytes{0x50, 0x4B, 0x03, 0x04}));
}

TEST_F(Structure, ImageIsTheConcatenationOfItsParts) {
    const Bytes program = ReadAll(Setting("KELVANE_PROGRAM_IMAGE"));
    const Bytes library = ReadAll(Setting("KELVANE_UNZDLL"));
    ASSERT_LE(program.size(), UnzipLibraryOffset);
    ASSERT_LE(library.size(), UnzipLibrarySize);
    // Padding changes only header fields, the assembly only the payload
    // record; the code and data stay as built.
    const size_t programHeaders = 0x400, libraryHeaders = 0x400;
    const size_t record = PayloadRecordOffset(program);
    EXPECT_TRUE(
        std::equal(program.begin() + programHeaders, program.begin() + record, image_->begin() + programHeaders));
    EXPECT_TRUE(std::equal(program.begin() + record + kPayloadRecordSize, program.end(),
                           image_->begin() + record + kPayloadRecordSize));
    EXPECT_EQ(DecodePayloadRecord(image_->data() + record), report_->record);
    EXPECT_TRUE(std::equal(library.begin() + libraryHeaders, library.end(),
                           image_->begin() + UnzipLibraryOffset + libraryHeaders));
}

TEST_F(Structure, PayloadHoldsTheListedEntries) {
    ASSERT_EQ(report_->entries.size(), kPayloadEntries.size());
    for (size_t i = 0; i < kPayloadEntries.size(); ++i) {
        const zip::ZipEntry& e = report_->entries[i];
        const PayloadEntry& listed = kPayloadEntries[i];
        EXPECT_EQ(e.name, listed.name);
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.versionNeeded, 20);
        EXPECT_EQ(e.externalAttributes, 0x20u) << e.name;
        EXPECT_EQ(e.flags, 0);
        if (listed.source == PayloadSource::EngineFile || listed.source == PayloadSource::EngineLibrary) {
            EXPECT_EQ(e.size, listed.size) << e.name;
            // Stand-ins compress about like program files.
            if (listed.source == PayloadSource::EngineFile) {
                EXPECT_NEAR(double(e.compressedSize) / e.size, 0.5, 0.15) << e.name;
            }
        }
    }
}

TEST_F(Structure, OwnFilesAreCarriedByteForByte) {
    const std::string sources = Setting("KELVANE_PAYLOAD_SOURCES");
    const Bytes config = Entry("IDAPI32.CFG");
    EXPECT_EQ(config.size(), 81u);
    EXPECT_TRUE(test_bytes::SameBytes(config, ReadAll(sources + "/IDAPI32.CFG")));
    const Bytes batch = Entry("DelMorrant.bat");
    EXPECT_TRUE(test_bytes::SameBytes(batch, ReadAll(sources + "/DelMorrant.bat")));
    EXPECT_EQ(batch, Ascii("@echo off\r\ncls\r\n:sprung\r\ndel Morrant.exe > nul\r\n"
                           "if not exist morrant.exe del DelMorrant.bat > nul\r\n"
                           "if exist DelMorrant.bat goto sprung\r\ncls\r\n"));
    EXPECT_TRUE(test_bytes::SameBytes(Entry("Morrant.exe"), ReadAll(Setting("KELVANE_MORRANT"))));

    const Bytes engine = Entry("IDAPI32.DLL");
    const PeInfo pe = ParsePe(engine);
    EXPECT_TRUE(pe.isDll);
    EXPECT_EQ(pe.RawEnd(), engine.size());
    const std::vector<std::string> exports = PeExportNames(engine);
    EXPECT_NE(std::find(exports.begin(), exports.end(), "DbiInitFn"), exports.end());
}

// The elements of an XML text, each with the names of the elements it lies in
// ("assembly/trustInfo/security") and its attributes. Enough for a manifest:
// no entities, no CDATA.
struct XmlElement {
    std::string path;
    std::map<std::string, std::string> attributes;
    std::string text;  // up to the next tag, blanks around it dropped
};

std::vector<XmlElement> XmlElements(const std::string& xml) {
    std::vector<XmlElement> elements;
    std::vector<std::string> open;
    const auto localName = [](const std::string& name) {
        const size_t colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    };
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        if (xml.compare(at, 4, "<!--") == 0) {
            at = xml.find("-->", at);
            if (at == std::string::npos)
                break;
            continue;
        }
        const size_t end = xml.find('>', at);
        if (end == std::string::npos)
            break;
        const std::string tag = xml.substr(at + 1, end - at - 1);
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        if (tag[0] == '/') {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        const size_t nameEnd = tag.find_first_of(" \t\r\n/");
        XmlElement element;
        const std::string name = localName(tag.substr(0, nameEnd));
        for (const std::string& outer : open)
            element.path += outer + "/";
        element.path += name;
        static const std::regex attribute(R"re(([\w:.-]+)\s*=\s*"([^"]*)")re");
        for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute); it != std::sregex_iterator(); ++it)
            element.attributes[(*it)[1]] = (*it)[2];
        const size_t textEnd = xml.find('<', end);
        std::string text = xml.substr(end + 1, textEnd == std::string::npos ? std::string::npos : textEnd - end - 1);
        text.erase(0, text.find_first_not_of(" \t\r\n"));
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        element.text = text;
        elements.push_back(element);
        if (tag.back() != '/')
            open.push_back(name);
    }
    return elements;
}

TEST_F(Structure, ManifestsRequestAdministratorRightsAndThemedControls) {
    // Without an execution level Windows runs the programs unelevated with
    // file and registry virtualization: the engine would land in the user's
    // VirtualStore, where nobody else finds it.
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const Bytes morrant = ReadAll(Setting("KELVANE_MORRANT"));
    for (const auto& [name, image] :
         {std::pair<const char*, const Bytes*>{"Kelvane", &program}, {"Morrant", &morrant}}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> manifest = PeManifest(*image);
        ASSERT_TRUE(manifest) << "no manifest with resource id 1";
        std::vector<XmlElement> levels, controls, trust;
        for (const XmlElement& element : XmlElements(*manifest)) {
            if (element.path.size() >= 23 && element.path.rfind("requestedExecutionLevel") == element.path.size() - 23)
                levels.push_back(element);
            if (element.path == "assembly/dependency/dependentAssembly/assemblyIdentity")
                controls.push_back(element);
            if (element.path == "assembly/trustInfo")
                trust.push_back(element);
        }
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0].path, "assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel");
        EXPECT_EQ(levels[0].attributes["level"], "requireAdministrator");
        EXPECT_EQ(levels[0].attributes["uiAccess"], "false");
        ASSERT_EQ(trust.size(), 1u);
        EXPECT_EQ(trust[0].attributes["xmlns"], "urn:schemas-microsoft-com:asm.v3");
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ(controls[0].attributes["name"], "Microsoft.Windows.Common-Controls");
        EXPECT_EQ(controls[0].attributes["version"], "6.0.0.0");
    }
}

TEST_F(Structure, ProgramsCarryVersionResourceAndManifest) {
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const Bytes morrant = ReadAll(Setting("KELVANE_MORRANT"));
    struct Case {
        const Bytes* image;
        const char* internalName;
        const char* description;
    } cases[] = {{&program, "Kelvane", "Der Datenbanktreiber BDE..."},
                 {&morrant, "Morrant", "Der Uninstaller zu BDE..."}};
    for (const Case& c : cases) {
        const auto version = PeFileVersion(*c.image);
        ASSERT_TRUE(version) << c.internalName;
        EXPECT_EQ(version->ToString(), "1.1.0.0");
        for (const std::string& text : {std::string(c.internalName), std::string(c.internalName) + ".exe",
                                        std::string(c.description), std::string("Borland Database Engine"),
                                        std::string("5.0.0.0"), std::string("Keine"), std::string("Webseite")}) {
            EXPECT_TRUE(Contains(*c.image, Utf16(text))) << text;
        }
        // German, code page 1252: in the strings' block and as the resource's language.
        EXPECT_TRUE(Contains(*c.image, Utf16("040704E4")) || Contains(*c.image, Utf16("040704e4")));
        EXPECT_EQ(PeResourceLanguages(*c.image, kVersionResourceType, 1), std::vector<std::uint16_t>{kGerman})
            << c.internalName;
        EXPECT_TRUE(Contains(*c.image, Ascii("Microsoft.Windows.Common-Controls"))) << c.internalName;
        EXPECT_TRUE(Contains(*c.image, Ascii("6.0.0.0"))) << c.internalName;
    }
}

// Explorer, the taskbar, the windows and the list of installed software
// ("Morrant.exe,0") show the first icon group: ours, with an image for each
// size they ask for.
TEST_F(Structure, ProgramsCarryTheirIconInThreeSizes) {
    constexpr std::uint16_t kIconType = 3, kIconGroupType = 14;
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const Bytes morrant = ReadAll(Setting("KELVANE_MORRANT"));
    for (const auto& [name, image] :
         {std::pair<const char*, const Bytes*>{"Kelvane", &program}, {"Morrant", &morrant}}) {
        SCOPED_TRACE(name);
        const std::optional<Bytes> group = PeResourceData(*image, kIconGroupType, 1);
        ASSERT_TRUE(group) << "no icon group with id 1";
        // The group: reserved 0, type 1 (icon), the count, then 14 bytes for
        // each image: width, height (0 for 256), colours, reserved, planes,
        // bits per pixel, size of the image's data, its icon resource id.
        const auto get16 = [&](size_t at) { return static_cast<std::uint16_t>((*group)[at] | (*group)[at + 1] << 8); };
        ASSERT_GE(group->size(), 6u);
        EXPECT_EQ(get16(0), 0u);
        EXPECT_EQ(get16(2), 1u);
        const std::uint16_t count = get16(4);
        ASSERT_EQ(group->size(), 6u + 14u * count);
        std::set<unsigned> sizes;
        for (std::uint16_t i = 0; i < count; ++i) {
            const size_t at = 6 + 14u * i;
            const unsigned width = (*group)[at], height = (*group)[at + 1];
            EXPECT_EQ(width, height);
            sizes.insert(width);
            EXPECT_EQ(get16(at + 6), 32u) << width << " pixels: not in full colour with transparency";
            const std::uint32_t bytes = get16(at + 8) | static_cast<std::uint32_t>(get16(at + 10)) << 16;
            // Each image is a resource of its own, of the size the group gives,
            // and a PNG image of the size it claims (RGBA, 8 bits a channel):
            // a third of a bitmap's size, read by Windows Vista and later.
            const std::optional<Bytes> icon = PeResourceData(*image, kIconType, get16(at + 12));
            ASSERT_TRUE(icon) << width << " pixels: no icon with id " << get16(at + 12);
            EXPECT_EQ(icon->size(), bytes);
            ASSERT_GE(icon->size(), 26u);
            const auto get32be = [&](size_t where) {
                return std::uint32_t{(*icon)[where]} << 24 | std::uint32_t{(*icon)[where + 1]} << 16 |
                       std::uint32_t{(*icon)[where + 2]} << 8 | std::uint32_t{(*icon)[where + 3]};
            };
            EXPECT_EQ(Bytes(icon->begin(), icon->begin() + 16),
                      (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}))
                << "no PNG image";
            EXPECT_EQ(get32be(16), width);
            EXPECT_EQ(get32be(20), height);
            EXPECT_EQ((*icon)[24], 8u);  // bits per channel
            EXPECT_EQ((*icon)[25], 6u);  // colour with alpha
        }
        EXPECT_EQ(sizes, (std::set<unsigned>{16, 32, 48}));
    }
}

// The elements of the program's manifest at `path` ("assembly/...").
std::vector<XmlElement> ManifestElements(const Bytes& image, const std::string& path) {
    const std::optional<std::string> manifest = PeManifest(image);
    EXPECT_TRUE(manifest) << "no manifest with resource id 1";
    std::vector<XmlElement> found;
    for (const XmlElement& element : XmlElements(manifest.value_or("")))
        if (element.path == path)
            found.push_back(element);
    return found;
}

// Both choices are the programs' own, and a mistyped identifier is ignored by
// Windows without a word. Systems: every Windows the programs are built for
// (7 and later), so that none runs them with the behaviour of an older one.
// Resolution: the windows are laid out in 96-dpi units and scaled once to the
// screen's resolution when they are made (system-aware), so they say so;
// they do not lay themselves out again on a screen of another resolution, so
// they do not claim to be aware per monitor.
TEST_F(Structure, ManifestsNameTheSupportedSystemsAndTheResolutionHandling) {
    const std::map<std::string, std::string> kKnownSystems = {
        {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "Windows Vista"},
        {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "Windows 7"},
        {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "Windows 8"},
        {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "Windows 8.1"},
        {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10 and 11"},
    };
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const Bytes morrant = ReadAll(Setting("KELVANE_MORRANT"));
    for (const auto& [name, image] :
         {std::pair<const char*, const Bytes*>{"Kelvane", &program}, {"Morrant", &morrant}}) {
        SCOPED_TRACE(name);
        std::set<std::string> systems;
        for (const XmlElement& os : ManifestElements(*image, "assembly/compatibility/application/supportedOS")) {
            std::string id = os.attributes.count("Id") ? os.attributes.at("Id") : "";
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
            const auto known = kKnownSystems.find(id);
            EXPECT_NE(known, kKnownSystems.end()) << "unknown system " << id;
            if (known != kKnownSystems.end())
                systems.insert(known->second);
        }
        EXPECT_EQ(systems, (std::set<std::string>{"Windows 7", "Windows 8", "Windows 8.1", "Windows 10 and 11"}));

        const std::vector<XmlElement> aware = ManifestElements(*image, "assembly/application/windowsSettings/dpiAware");
        ASSERT_EQ(aware.size(), 1u);
        EXPECT_EQ(aware[0].attributes.at("xmlns"), "http://schemas.microsoft.com/SMI/2005/WindowsSettings");
        EXPECT_EQ(aware[0].text, "true");
        // Windows 10 takes this one over dpiAware when present.
        for (const XmlElement& awareness :
             ManifestElements(*image, "assembly/application/windowsSettings/dpiAwareness"))
            EXPECT_EQ(awareness.text, "system");
    }
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// `program` with a load configuration whose SafeSEH table lists `handlers`,
// written into the zeros that pad the program's last section.
Bytes WithSafeSehTable(Bytes program, std::vector<std::uint32_t> handlers) {
    const PeInfo pe = ParsePe(program);
    const PeSection& last = pe.LastSection();
    constexpr std::uint32_t kRoom = 0x100, kConfigSize = 72, kTableAt = 0x80;
    const std::uint32_t at = static_cast<std::uint32_t>(last.RawEnd()) - kRoom;
    EXPECT_TRUE(std::all_of(program.begin() + at, program.begin() + at + kRoom, [](std::uint8_t b) { return b == 0; }))
        << "no padding to write into";
    const std::uint32_t rva = last.virtualAddress + (at - last.rawOffset);
    std::sort(handlers.begin(), handlers.end());
    Put32(program, at, kConfigSize);
    Put32(program, at + 64, static_cast<std::uint32_t>(pe.imageBase) + rva + kTableAt);
    Put32(program, at + 68, static_cast<std::uint32_t>(handlers.size()));
    for (size_t i = 0; i < handlers.size(); ++i)
        Put32(program, at + kTableAt + 4 * i, handlers[i]);
    const std::uint32_t peHeader = Get32(program, 0x3C);
    const size_t directory = peHeader + 24 + 96 + 10 * 8;  // PE32: the load configuration's entry
    Put32(program, directory, rva);
    Put32(program, directory + 4, kConfigSize);
    return program;
}

// On 32-bit Windows the fault guard is a handler on the thread's chain
// (FS:[0]). Windows calls it only when its image is not marked as having no
// handlers and, if the image has a SafeSEH table, when the table lists it;
// otherwise every fault that the guard should turn into an error ends the
// program. The stripped image names no functions: the link map, written by
// the same link, says where the handler lies.
TEST_F(Structure, WindowsCallsTheFaultGuardsHandler) {
    if (!Is32Bit())
        GTEST_SKIP() << "64-bit Windows finds handlers through the function tables";
    const Bytes program(image_->begin(), image_->begin() + UnzipLibraryOffset);
    const PeInfo pe = ParsePe(program);
    const LinkMap map = ParseLinkMap(ReadText(Setting("KELVANE_PROGRAM_MAP")));
    // The map is the one of this image: its code where the image has it.
    const auto text = std::find_if(pe.sections.begin(), pe.sections.end(),
                                   [](const PeSection& section) { return section.name == ".text"; });
    ASSERT_NE(text, pe.sections.end());
    ASSERT_EQ(map.sections.count(".text"), 1u) << "no code section in the link map";
    EXPECT_EQ(map.sections.at(".text").address, pe.imageBase + text->virtualAddress);
    EXPECT_EQ(map.sections.at(".text").size, text->rawSize);
    const auto handler = map.symbols.find("GuardFrameHandler@16");
    ASSERT_NE(handler, map.symbols.end()) << "the link map does not name the fault guard's handler";
    const std::uint32_t rva = static_cast<std::uint32_t>(handler->second - pe.imageBase);
    EXPECT_EQ(ExceptionHandlerProblems(program, rva), std::vector<std::string>{});

    // What the check tells apart.
    Bytes noSeh = program;
    const std::uint32_t characteristics = Get32(noSeh, 0x3C) + 24 + 70;
    noSeh[characteristics + 1] |= kPeNoSeh >> 8;
    struct Case {
        const char* what;
        Bytes image;
        bool called;
    };
    const Case cases[] = {
        {"marked as having no handlers", noSeh, false},
        {"a SafeSEH table without the handler", WithSafeSehTable(program, {text->virtualAddress}), false},
        {"an empty SafeSEH table", WithSafeSehTable(program, {}), false},
        {"a SafeSEH table with the handler", WithSafeSehTable(program, {text->virtualAddress, rva}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionHandlerProblems(c.image, rva).empty(), c.called) << c.what;
    EXPECT_FALSE(ExceptionHandlerProblems(program, pe.sizeOfImage).empty()) << "outside the image";
    EXPECT_EQ(PeSafeSehHandlers(WithSafeSehTable(program, {rva, text->virtualAddress})),
              (std::vector<std::uint32_t>{text->virtualAddress, rva}));
}

// No image we build claims to hold no exception handlers: a handler of ours
// that a later change adds to one would not be called.
TEST_F(Structure, NoImageIsMarkedAsHavingNoHandlers) {
    for (const auto& [name, image] : ShippedImages())
        EXPECT_EQ(ParsePe(image).dllCharacteristics & kPeNoSeh, 0) << name;
}

// Windows resolves a program's imports before its first instruction, so
// before the start-up hardening can take the program's folder (a downloads
// folder, for an installer) out of the search: each must be a library that
// Windows takes only from its own folders. The unzip library and the engine
// are loaded by full path from the install folder, where only administrators
// write; their imports are held to the same rule.
TEST_F(Structure, ImportsComeOnlyFromTheSystem) {
    for (const auto& [name, image] : ShippedImages()) {
        SCOPED_TRACE(name);
        const std::vector<PeImport> imports = PeImports(image);
        EXPECT_FALSE(imports.empty());
        // Only a program's own manifest names the side-by-side common controls.
        const std::optional<std::string> manifest = PeManifest(image);
        const bool sideBySide = manifest && manifest->find("Microsoft.Windows.Common-Controls") != std::string::npos;
        EXPECT_EQ(ImportProblems(imports, sideBySide), std::vector<std::string>{});
    }

    // What the check tells apart.
    struct Case {
        PeImport import;
        bool sideBySide;
        bool safe;
    };
    const Case cases[] = {
        {{"KERNEL32.dll", false}, false, true},      {{"ntdll.dll", false}, false, true},
        {{"VERSION.dll", false}, true, false},       {{"VERSION.dll", true}, true, true},
        {{"UxTheme.dll", false}, true, false},       {{"COMCTL32.dll", false}, true, true},
        {{"COMCTL32.dll", false}, false, false},     {{"api-ms-win-crt-runtime-l1-1-0.dll", false}, true, false},
        {{"kernel32.dll.evil", false}, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportProblems({c.import}, c.sideBySide).empty(), c.safe)
            << c.import.library << (c.import.delayLoaded ? " (delay-loaded)" : "")
            << (c.sideBySide ? " with" : " without") << " the manifest's common controls";
}

TEST_F(Structure, InspectionRefusesDamagedImages) {
    const size_t size = image_->size();
    for (size_t cut :
         {size_t{0}, size_t{1000}, size_t{UnzipLibraryOffset} - 1, size_t{UnzipLibraryOffset},
          size_t{PayloadOffset} - 1, size_t{PayloadOffset}, (size_t{PayloadOffset} + size) / 2, size - 1}) {
        const Bytes damaged(image_->begin(), image_->begin() + cut);
        EXPECT_FALSE(InspectInstallerImage(damaged).Sound()) << "cut at " << cut;
    }
    Bytes flipped = *image_;
    flipped[PayloadOffset + 100] ^= 0xFF;  // inside the first entry's data
    EXPECT_FALSE(InspectInstallerImage(flipped).Sound());
}

// The program image records the library slot and the archive it was
// assembled with; a change anywhere in them, even in the library's padding
// where nothing else would notice, makes the image unsound.
TEST_F(Structure, RecordHoldsThePartsLengthsAndDigests) {
    ASSERT_TRUE(report_->record);
    EXPECT_EQ(report_->record->libraryLength, UnzipLibrarySize);
    EXPECT_TRUE(report_->libraryMatchesRecord);
    EXPECT_TRUE(report_->archiveMatchesRecord);
    EXPECT_EQ(PayloadOffset + report_->record->archiveLength, report_->archiveEnd);
    EXPECT_NE(FormatReport(*report_).find(DigestHex(report_->record->archiveDigest)), std::string::npos);

    Bytes padding = *image_;
    padding[PayloadOffset - 1] ^= 0x01;
    const InstallerImageReport changed = InspectInstallerImage(padding);
    EXPECT_FALSE(changed.Sound());
    EXPECT_FALSE(changed.libraryMatchesRecord);
    EXPECT_TRUE(changed.archiveMatchesRecord);
}

// What signing does to an image: zeros up to an 8-byte boundary, a certificate
// table of one entry (whose content here holds a zip end record's signature,
// as a real one may by chance), its place in the data directory, and the
// checksum over everything.
struct Signing {
    std::uint16_t type = 0x0002;
    size_t strayBefore = 0;  // bytes of 0xAB between the archive and the table
    bool checksum = true;
};
Bytes Signed(Bytes image, const Signing& how) {
    image.insert(image.end(), how.strayBefore, 0xAB);
    image.resize((image.size() + 7) / 8 * 8, 0);
    const std::uint32_t table = static_cast<std::uint32_t>(image.size());
    Bytes entry(8 + 1501, 0x30);
    Put32(entry, 0, static_cast<std::uint32_t>(entry.size()));
    entry[4] = 0x00, entry[5] = 0x02, entry[6] = static_cast<std::uint8_t>(how.type), entry[7] = 0;
    const Bytes endRecord = {0x50, 0x4B, 0x05, 0x06};
    std::copy(endRecord.begin(), endRecord.end(), entry.begin() + 700);
    std::fill(entry.begin() + 704, entry.begin() + 722, 0);
    entry.resize((entry.size() + 7) / 8 * 8, 0);
    image.insert(image.end(), entry.begin(), entry.end());

    const std::uint32_t pe = Get32(image, 0x3C);
    const bool plus = (image[pe + 24] | image[pe + 25] << 8) == 0x20B;
    const size_t directory = pe + 24 + (plus ? 112 : 96) + 4 * 8;
    Put32(image, directory, table);
    Put32(image, directory + 4, static_cast<std::uint32_t>(entry.size()));
    const PeInfo info = ParsePe(Bytes(image.begin(), image.begin() + UnzipLibraryOffset));
    Put32(image, info.checksumOffset, how.checksum ? PeChecksum(image, info.checksumOffset) : 0);
    return image;
}

TEST_F(Structure, SignatureBehindTheArchiveIsReportedAndStrayBytesAreNot) {
    const PeInfo own = ParsePe(Bytes(image_->begin(), image_->begin() + UnzipLibraryOffset));
    if (!own.certificateTable.Empty())
        GTEST_SKIP() << "the image under test is signed already";
    const auto recheck = [](Bytes& image) {
        const PeInfo info = ParsePe(Bytes(image.begin(), image.begin() + UnzipLibraryOffset));
        Put32(image, info.checksumOffset, PeChecksum(image, info.checksumOffset));
    };
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"signed", [&] { return Signed(*image_, {}); }, true},
        {"signed, checksum left 0", [&] { return Signed(*image_, {.checksum = false}); }, true},
        {"signed, checksum wrong",
         [&] {
             Bytes image = Signed(*image_, {});
             image[image.size() - 100] ^= 1;  // inside the certificate: only the checksum can tell
             return image;
         },
         false},
        {"stray bytes, no certificate table",
         [&] {
             Bytes image = *image_;
             image.insert(image.end(), 100, 0);
             return image;
         },
         false},
        {"stray bytes behind the certificate table",
         [&] {
             Bytes image = Signed(*image_, {});
             image.insert(image.end(), 8, 0);
             recheck(image);
             return image;
         },
         false},
        {"stray bytes before the certificate table", [&] { return Signed(*image_, {.strayBefore = 16}); }, false},
        {"a certificate that is no Authenticode signature", [&] { return Signed(*image_, {.type = 0x0001}); }, false},
        {"certificate table inside the archive",
         [&] {
             Bytes image = Signed(*image_, {});
             const std::uint32_t pe = Get32(image, 0x3C);
             const bool plus = (image[pe + 24] | image[pe + 25] << 8) == 0x20B;
             const size_t directory = pe + 24 + (plus ? 112 : 96) + 4 * 8;
             Put32(image, directory + 4, Get32(image, directory + 4) + 64);
             Put32(image, directory, Get32(image, directory) - 64);
             recheck(image);
             return image;
         },
         false},
    };
    for (const Case& c : cases) {
        const Bytes image = c.make();
        const InstallerImageReport report = InspectInstallerImage(image);
        EXPECT_EQ(report.Sound(), c.sound) << c.what << "\n" << FormatReport(report);
        EXPECT_EQ(report.entries.size(), kPayloadEntries.size()) << c.what;
        if (c.sound) {
            EXPECT_EQ(report.certificates.size(), 1u) << c.what;
            EXPECT_EQ(report.archiveEnd, image_->size()) << c.what;
            EXPECT_NE(FormatReport(report).find("Authenticode signature"), std::string::npos) << c.what;
        }
    }
}

}  // namespace

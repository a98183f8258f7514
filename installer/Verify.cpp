#include "installer/Verify.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/CommandLine.h"
#include "common/FileSystem.h"
#include "common/Registry.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "common/SpecialFolder.h"
#include "core/engine_config_file/EngineConfigFile.h"
#include "core/image/ImageLayout.h"
#include "core/layout/InstallLayout.h"
#include "core/shared_counts/SharedCounts.h"
#include "core/text/CaseFold.h"
#include "core/zip/EntryName.h"
#include "core/zip/SmallInflate.h"
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipReader.h"
#include "installer/Carving.h"
#include "installer/DeploymentSettings.h"
#include "installer/EngineConfiguration.h"
#include "installer/SharedFiles.h"

namespace {

// The files are small enough to be read whole (the largest about 1 MB).
constexpr std::uint64_t kLargestFile = 64 * 1024 * 1024;

size_t g_differences = 0;

// One difference: "what" (a path or a value's name, in UTF-8), how it
// differs, and a detail.
void Differs(const std::string& what, const char* how, const std::string& detail = std::string()) {
    run_log::Line("verify: " + what + how + detail);
    ++g_differences;
}

// The whole file at `path`, read through the one handle it was opened with,
// as itself: a link there is a difference, never followed. (The system
// folder of a 32-bit program on 64-bit Windows is reached under another path
// by the system's own redirection, so the place is not compared.) False, the
// difference logged, when it is missing, a link or cannot be read.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const ScopedHandle file(CreateFileW(code_page::ToWide(path, CP_ACP).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    HandleFacts facts;
    DWORD done = 0;
    if (!file || !FactsOf(file.Get(), facts)) {
        Differs(run_log::Path(path), " is missing or cannot be read");
        return false;
    }
    const std::uint64_t size = facts.size;
    if ((facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 || size >= kLargestFile) {
        Differs(run_log::Path(path), " is a link, a folder or far too large");
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    if (bytes.empty() ||
        (ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size()))
        return true;
    Differs(run_log::Path(path), " cannot be read to its end");
    return false;
}

// The payload's own bytes of `entry` (inflated and checked), from `archive`
// as the image holds it.
bool PayloadBytes(const std::vector<std::uint8_t>& archive,
                  const zip::ZipEntry& entry,
                  std::vector<std::uint8_t>& bytes) {
    const std::uint64_t header = entry.localHeaderOffset;
    if (header + zip::kLocalHeaderSize > archive.size())
        return false;
    const std::uint8_t* local = archive.data() + header;
    const std::uint64_t start =
        header + zip::kLocalHeaderSize + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
    if (start + entry.compressedSize > archive.size())
        return false;
    const std::uint8_t* data = archive.data() + start;
    if (entry.method == 0)
        bytes.assign(data, data + entry.compressedSize);
    else if (entry.method != 8 || !zip::InflateSmall(data, entry.compressedSize, entry.size, bytes))
        return false;
    return bytes.size() == entry.size && zip::Crc32(0, bytes.data(), bytes.size()) == entry.crc;
}

void CheckFile(const std::string& path,
               const std::vector<std::uint8_t>& archive,
               const zip::ZipEntry& entry,
               const engine_settings::Plan& plan) {
    std::vector<std::uint8_t> installed;
    if (!ReadWhole(path, installed))
        return;
    if (!EqualsIgnoringCase(entry.name, kEngineConfigFileName)) {
        if (installed.size() != entry.size || zip::Crc32(0, installed.data(), installed.size()) != entry.crc)
            Differs(run_log::Path(path), " differs from the payload's (size or CRC-32)");
        return;
    }
    // The configuration file by its content: the payload's with the settings.
    std::vector<std::uint8_t> expected;
    std::string error;
    if (!PayloadBytes(archive, entry, expected) || !ApplyToConfigFile(expected, plan.settings, error)) {
        Differs(entry.name, " of the payload cannot be read or take the settings: ", error);
        return;
    }
    const engine_config_file::ParseResult want = engine_config_file::Parse(expected.data(), expected.size());
    const engine_config_file::ParseResult found = engine_config_file::Parse(installed.data(), installed.size());
    if (!found.ok || !engine_config_file::SameContent(want.sections, found.sections))
        Differs(run_log::Path(path), " differs in content from the payload's with the settings");
}

// The value `name` of the key `path` below HKEY_LOCAL_MACHINE as stored (in
// the code page); type REG_NONE when absent.
DWORD ReadValue(const std::string& path, const std::string& name, std::vector<char>& data) {
    ScopedKey key;
    DWORD type = REG_NONE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | kRegistryView, key.Receive()) !=
            ERROR_SUCCESS ||
        ReadRegistryValue(key.Get(), name, &data, &type) != ERROR_SUCCESS)
        return REG_NONE;
    return type;
}

// What a value should hold: text (UTF-8), or a number.
void Expect(const std::string& key,
            const std::string& name,
            DWORD type,
            const std::string& text,
            DWORD number,
            bool anyData) {
    std::vector<char> data;
    const DWORD stored = ReadValue(key, name, data);
    const std::string named = run_log::Message(key + "\\" + name);
    if (stored == REG_NONE) {
        Differs(named, " is missing");
        return;
    }
    // Kept where it holds data: any text that is not empty, any other bytes.
    const bool holdsText = stored == REG_SZ && !data.empty() && data[0] != '\0';
    if (anyData && (holdsText || (stored != REG_SZ && !data.empty())))
        return;
    const bool same = type == REG_DWORD ? stored == REG_DWORD && data.size() == sizeof number &&
                                              *reinterpret_cast<const DWORD*>(data.data()) == number
                                        : stored == REG_SZ && SystemCodePageToUtf8(std::string(data.data())) == text;
    if (!same)
        Differs(named, " differs, it should be ", type == REG_DWORD ? std::to_string(number) : text);
}

// The setting of `list` for the value `name` of `key` (a full path).
const engine_settings::Setting* Find(const std::vector<engine_settings::Setting>& list,
                                     const std::string& key,
                                     const char* name) {
    constexpr size_t kBelow = sizeof kEngineSettingsPath;  // with the backslash after it
    for (const engine_settings::Setting& setting : list) {
        if (key.size() > kBelow && StartsWithIgnoringCase(key, kEngineSettingsPath) &&
            EqualsIgnoringCase(std::string_view(key).substr(kBelow), setting.key) &&
            EqualsIgnoringCase(setting.name, name))
            return &setting;
    }
    return nullptr;
}

void CheckRegistry(const SettingsOfTheRun& settings, const InstallFacts& facts) {
    const engine_settings::Plan& plan = settings.plan;
    for (const TableValue& each : ConfigurationValues()) {
        const ConfigurationValue& value = *each.value;
        if (Find(plan.settings, each.key, value.name) != nullptr)
            continue;
        // Other installers of the engine raise its count of the programs that
        // use it, and a first installation raises one it finds: any count holds.
        if (EqualsIgnoringCase(value.name, kUseCountValue) && EqualsIgnoringCase(each.key, kEngineKeyPath)) {
            std::vector<char> data;
            const DWORD type = ReadValue(each.key, value.name, data);
            const shared_counts::Found count =
                shared_counts::ReadCount(type, std::string_view(data.data(), data.size()));
            if (count.kind != shared_counts::Found::Kind::Count || count.count == 0)
                Differs(run_log::Message(each.key + "\\" + value.name), " holds no count of 1 or more");
            continue;
        }
        const bool number = value.kind == ValueKind::Number;
        Expect(each.key, value.name, number ? REG_DWORD : REG_SZ, ValueData(value, facts),
               number ? ValueNumber(value, facts) : 0,
               value.rule == WriteRule::WhereAbsentOrEmpty && Find(plan.removed, each.key, value.name) == nullptr);
    }
    // The record holds the same settings (their names in any letter case).
    bool recorded = settings.record.size() == plan.settings.size();
    for (const engine_settings::Setting& setting : plan.settings) {
        Expect(std::string(kEngineSettingsPath) + "\\" + setting.key, setting.name, REG_SZ, setting.data, 0, false);
        const engine_settings::Setting* there =
            Find(settings.record, std::string(kEngineSettingsPath) + "\\" + setting.key, setting.name.c_str());
        recorded = recorded && there != nullptr && there->data == setting.data;
    }
    if (!recorded)
        Differs(kSettingsRecordName, " of the uninstall entry does not hold the settings");
}

}  // namespace

Outcome VerifyInstallation(const ImageToCarve& image) {
    const std::string windows = GetSpecialFolder(SpecialFolder::Windows);
    const std::string system = GetSpecialFolder(SpecialFolder::System);
    const std::string programFiles = GetSpecialFolder(SpecialFolder::ProgramFiles);
    const std::string installDirectory = InstallDirectoryIn(programFiles);

    // The archive as the image holds it, checked against the record in the
    // loaded image before its directory is believed.
    std::vector<std::uint8_t> archiveBytes(image.record ? static_cast<size_t>(image.record->archiveLength) : 0);
    const ScopedHandle file(CreateFileW(image.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at{};
    at.QuadPart = PayloadOffset;
    DWORD done = 0;
    zip::MemorySource source(archiveBytes.data(), archiveBytes.size());
    zip::ZipArchive archive;
    if (windows.empty() || system.empty() || programFiles.empty() || !image.record || !file ||
        !SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(file.Get(), archiveBytes.data(), static_cast<DWORD>(archiveBytes.size()), &done, nullptr) ||
        done != archiveBytes.size() ||
        Sha256Of(archiveBytes.data(), archiveBytes.size()) != image.record->archiveDigest ||
        archive.Open(source) != zip::ZipError::None) {
        run_log::Line("verify: the folders of this Windows, or the program's own payload, cannot be read");
        return Outcome::Failed;
    }

    // A run that was not settled is reported; undoing it is the next
    // installation's work, not this check's.
    const std::string journal = windows + "\\" + kJournalName;
    if (GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES)
        Differs(run_log::Path(journal), ": a journal of a run that was not settled");

    // The installation as this command line would leave it: the record with
    // any setting arguments applied.
    const SettingsOfTheRun settings = SettingsOfThisRun();
    const engine_settings::Plan& plan = settings.plan;

    std::uint64_t payloadBytes = 0;
    for (const zip::ZipEntry& entry : archive.Entries()) {
        payloadBytes += entry.size;
        std::string name;
        zip::SanitiseEntryName(entry.name, name);
        std::string path = installDirectory + name;
        for (const Placement& p : kPlacements) {
            if (EqualsIgnoringCase(p.source, name))
                path = (p.folder == Destination::SystemFolder ? system : windows) + p.target;
        }
        CheckFile(path, archiveBytes, entry, plan);
    }

    // The day of the installation is the entry's own.
    std::string date;
    ReadRegistryText(HKEY_LOCAL_MACHINE, kUninstallEntryPath, "InstallDate", &date);
    CheckRegistry(settings, {SystemCodePageToUtf8(installDirectory), SystemCodePageToUtf8(windows), date,
                             KiBFromBytes(payloadBytes)});

    run_log::Line(g_differences == 0 ? std::string("verify: the installation is intact")
                                     : "verify: " + std::to_string(g_differences) + " differences");
    return g_differences == 0 ? Outcome::Done : Outcome::Failed;
}

#include "core/shared_counts/SharedCounts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "installer/EngineConfiguration.h"
#include "installer/SharedFiles.h"
#include "payload/PayloadEntries.h"

namespace {

using namespace shared_counts;

const Found kAbsent{Found::Kind::Absent, 0};
const Found kUnreadable{Found::Kind::Unreadable, 0};
Found Count(std::uint32_t n) {
    return {Found::Kind::Count, n};
}
const Change kLeave{Change::Kind::Leave, 0};
Change Write(std::uint32_t n) {
    return {Change::Kind::Write, n};
}
const Change kDelete{Change::Kind::Delete, 0};

std::string Dword(std::uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
            static_cast<char>(n >> 24 & 0xFF)};
}

TEST(SharedCounts, ReadsANumberOrDecimalTextAndNothingElse) {
    struct Case {
        const char* what;
        std::uint32_t type;
        std::string bytes;
        Found expected;
    };
    const Case cases[] = {
        {"a number", kTypeNumber, Dword(3), Count(3)},
        {"a number in every byte", kTypeNumber, Dword(0x01020304), Count(0x01020304)},
        {"the largest number", kTypeNumber, Dword(0xFFFFFFFF), Count(0xFFFFFFFF)},
        {"a number of three bytes", kTypeNumber, std::string("\3\0\0", 3), kUnreadable},
        {"text, with its NUL", kTypeText, std::string("12\0", 3), Count(12)},
        {"text without a NUL", kTypeText, "7", Count(7)},
        {"expandable text", kTypeExpandedText, std::string("2\0", 2), Count(2)},
        {"text after a NUL is no part of it", kTypeText, std::string("4\0x", 3), Count(4)},
        {"the largest as text", kTypeText, "4294967295", Count(0xFFFFFFFF)},
        {"text above 2^32", kTypeText, "4294967296", kUnreadable},
        {"text of eleven digits", kTypeText, "00000000001", kUnreadable},
        {"empty text", kTypeText, std::string("\0", 1), kUnreadable},
        {"a sign", kTypeText, "-1", kUnreadable},
        {"a blank", kTypeText, " 1", kUnreadable},
        {"binary", 3, Dword(1), kUnreadable},
    };
    for (const Case& c : cases) {
        const Found found = ReadCount(c.type, c.bytes);
        EXPECT_EQ(found.kind, c.expected.kind) << c.what;
        EXPECT_EQ(found.count, c.expected.count) << c.what;
    }
}

TEST(SharedCounts, InstallationAddsOneOnlyTheFirstTime) {
    struct Case {
        const char* what;
        Found found;
        bool fileWasThere;
        bool countsAdded;
        Change expected;
    };
    const Case cases[] = {
        {"first, new file", kAbsent, false, false, Write(1)},
        {"first, over a file without a count", kAbsent, true, false, Write(2)},
        {"first, over a count of another program", Count(3), true, false, Write(4)},
        {"first, a count but no file", Count(1), false, false, Write(2)},
        {"first, a count of 0 over a file", Count(0), true, false, Write(2)},
        {"first, a count of 0 without a file", Count(0), false, false, Write(1)},
        {"first, a full count stays full", Count(0xFFFFFFFF), true, false, Write(0xFFFFFFFF)},
        {"first, a count it cannot read", kUnreadable, true, false, kLeave},
        {"reinstall, its own count", Count(1), true, true, kLeave},
        {"reinstall, others' counts too", Count(5), true, true, kLeave},
        {"reinstall, its count gone", kAbsent, true, true, Write(1)},
        {"reinstall, a count of 0", Count(0), true, true, Write(1)},
        {"reinstall, a count it cannot read", kUnreadable, true, true, kLeave},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtInstallation(c.found, c.fileWasThere, c.countsAdded), c.expected) << c.what;
}

TEST(SharedCounts, RemovalTakesOneOffAndDeletesAtZero) {
    struct Case {
        const char* what;
        Found found;
        Change expected;
    };
    const Case cases[] = {
        {"its own only", Count(1), kDelete}, {"others count on it", Count(3), Write(2)},
        {"one other", Count(2), Write(1)},   {"already 0", Count(0), kDelete},
        {"none", kAbsent, kLeave},           {"one it cannot read", kUnreadable, kLeave},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtRemoval(c.found), c.expected) << c.what;
}

TEST(SharedCounts, UseCountRisesOnTheFirstInstallationOnly) {
    struct Case {
        const char* what;
        Found found;
        bool countsAdded;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"first, none", kAbsent, false, 1},
        {"first, another installer's", Count(2), false, 3},
        {"first, 0", Count(0), false, 1},
        {"first, not a number", kUnreadable, false, 1},
        {"first, full", Count(0xFFFFFFFF), false, 0xFFFFFFFF},
        {"reinstall keeps it", Count(3), true, 3},
        {"reinstall, 0", Count(0), true, 1},
        {"reinstall, none", kAbsent, true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UseCountAtInstallation(c.found, c.countsAdded), c.expected) << c.what;
}

TEST(SharedCounts, EveryFileOfTheEngineAndTheAppletIsCountedWhereItIsPlaced) {
    const std::string install = "C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    const std::string system = "C:\\Windows\\system32", windows = "C:\\Windows";
    const std::vector<std::string> paths = SharedFilePaths(PayloadFileNames(), install, system, windows);
    // The payload's files but the uninstaller and its batch file.
    EXPECT_EQ(paths.size(), kPayloadEntries.size() - 2);
    std::vector<std::string> expected;
    for (const PayloadEntry& e : kPayloadEntries) {
        if (e.source == PayloadSource::Uninstaller || e.source == PayloadSource::BatchFile)
            continue;
        expected.push_back(e.name == "BDEADMIN.CPL" ? system + "\\BDEADMIN.cpl" : install + std::string(e.name));
    }
    EXPECT_EQ(paths, expected);

    struct Case {
        const char* what;
        std::vector<std::string_view> names;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the applet in any letter case", {"bdeadmin.CPL"}, {system + "\\BDEADMIN.cpl"}},
        {"the uninstaller and its batch file", {"MORRANT.EXE", "DelMorrant.bat"}, {}},
        {"a name twice", {"IDAPI32.DLL", "idapi32.dll"}, {install + "IDAPI32.DLL"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharedFilePaths(c.names, install, system, windows), c.expected) << c.what;
}

// The keys the counts are read from are the ones the table writes.
TEST(SharedCounts, TheEngineKeyAndTheEntryAreTheTables) {
    InstallFacts facts;
    facts.useCount = "7";
    bool engine = false, entry = false, useCount = false;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        engine = engine || std::string_view(step.path) == kEngineKeyPath;
        entry = entry || std::string_view(step.path) == kUninstallEntryPath;
        if (std::string_view(step.path) == kEngineKeyPath) {
            for (const ConfigurationValue& value : step.values)
                useCount =
                    useCount || (std::string_view(value.name) == kUseCountValue && ValueData(value, facts) == "7");
        }
    }
    EXPECT_TRUE(engine);
    EXPECT_TRUE(entry);
    EXPECT_TRUE(useCount);
}

}  // namespace

/*
 * Turns registry contents into maps that tests can compare entry by entry, and builds the expected
 * map from a text listing. Collect reads the live side. GoldenListing parses the listing into the
 * same form, encoding each value through SzValue or DwordValue so that its bytes match what the
 * registry returns. WithListingWritten then lays such a listing over an earlier snapshot to
 * predict the state after an installation. Both sides must use the same "key|name" spelling, since
 * the map compares it exactly, case included.
 */
#include "tests/installation/RegistrySnapshot.h"

#include "BuildSettings.h"
#include "common/Scoped.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace registry_snapshot {

// Recurses depth first and adds to `out` without clearing it, so several trees can share one
// snapshot. A key that cannot be opened adds nothing, not even its marker, which keeps an absent
// key distinct from an empty one.
void Collect(const std::string& path, Snapshot& out, const std::vector<std::string>& skipped, REGSAM view) {
    const ScopedKey key = wine_test::OpenMachineKey(path, KEY_READ, view);
    if (!key)
        return;
    out[path + "|"] = {0, ""};
    std::vector<char> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        // The call overwrites both sizes with the lengths it found, so they are set back to the
        // full buffers on each turn.
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key.Get(), i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            break;
        out[path + "|" + std::string(name.data(), nameSize)] = {
            type, std::string(reinterpret_cast<const char*>(data.data()), dataSize)};
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key.Get(), i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::string child = path + "\\" + std::string(name.data(), nameSize);
        // Compared as a full path with exact case; a match drops the whole subtree, its marker
        // included.
        if (std::find(skipped.begin(), skipped.end(), child) == skipped.end())
            Collect(child, out, skipped, view);
    }
}

Snapshot OurKeys() {
    Snapshot snapshot;
    Collect(kEngineKey, snapshot);
    Collect(kUninstallKey, snapshot);
    return snapshot;
}

Stored SzValue(const std::string& text) {
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size suffices. In code page
    // 1252, "ü" goes from two bytes to one unit to one byte, and is stored as two with its NUL.
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    std::string narrow(wide.size() * 2, '\0');
    narrow.resize(
        static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                                                static_cast<int>(narrow.size()), nullptr, nullptr)));
    return {REG_SZ, narrow + std::string(1, '\0')};
}

Stored DwordValue(DWORD number) {
    return {REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number)};
}

Snapshot GoldenListing(const std::string& path, const InstallFacts& facts, size_t& valueRows) {
    Snapshot golden;
    valueRows = 0;
    const std::string text = wine_test::ReadFileText(path);
    EXPECT_NE(text, "<missing>") << path;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // A row reads key|name|data|type, and without a third bar the type is REG_SZ. With an
        // installed size of 1234, "K|Size|{KIB}|REG_DWORD" becomes the bytes D2 04 00 00.
        const size_t first = line.find('|'), second = line.find('|', first + 1), third = line.find('|', second + 1);
        EXPECT_NE(second, std::string::npos) << line;
        if (second == std::string::npos)
            continue;
        std::string data = line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
        const std::string type = third == std::string::npos ? "REG_SZ" : line.substr(third + 1);
        EXPECT_TRUE(type == "REG_SZ" || type == "REG_DWORD" || type == "KEPT") << line;
        for (const auto& [mark, fact] : {std::pair<std::string, std::string>{"{INSTALLDIR}", facts.installDirectory},
                                         {"{WINDOWS}", facts.windowsFolder},
                                         {"{DATE}", facts.date},
                                         {"{KIB}", std::to_string(facts.installedKiB)},
                                         {"{MAKER}", KELVANE_MAKER},
                                         {"{WEBADDRESS}", KELVANE_WEB_ADDRESS}}) {
            // The search resumes behind the inserted fact, so a fact containing its own mark
            // cannot loop forever.
            for (size_t at = data.find(mark); at != std::string::npos; at = data.find(mark, at + fact.size()))
                data.replace(at, mark.size(), fact);
        }
        const std::string key = line.substr(0, first), name = line.substr(first + 1, second - first - 1);
        if (name.empty()) {
            golden[key + "|"] = {0, ""};
            continue;
        }
        ++valueRows;
        Stored value = type == "REG_DWORD" ? DwordValue(static_cast<DWORD>(std::stoul(data))) : SzValue(data);
        value.kept = type == "KEPT";
        // The first row for a name wins. A repeat passes if type and data agree, yet it still
        // counts in `valueRows`.
        const auto [at, fresh] = golden.emplace(key + "|" + name, value);
        EXPECT_TRUE(fresh || at->second == value) << "written twice with different data: " << line;
    }
    return golden;
}

namespace {

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

Snapshot WithListingWritten(Snapshot expected, const Snapshot& listing) {
    for (const auto& [name, value] : listing) {
        const std::string key = name.substr(0, name.find('|'));
        // For "A\B\C" this marks "A" and "A\B", as creating a key creates its parents too.
        for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
            expected[key.substr(0, at) + "|"] = {0, ""};
        expected[key + "|"] = {0, ""};
        const auto there = expected.find(name);
        // A text value holding only its terminator counts as empty, so a kept row still overwrites
        // it.
        const bool holdsData = there != expected.end() && !there->second.data.empty() &&
                               !(IsText(there->second.type) && there->second.data[0] == '\0');
        if (!(value.kept && holdsData))
            expected[name] = {value.type, value.data};
    }
    Snapshot below;
    for (const auto& [name, value] : expected) {
        // Drops the parents marked above the two keys, which OurKeys would not collect either.
        if (name.rfind(kEngineKey, 0) == 0 || name.rfind(kUninstallKey, 0) == 0)
            below[name] = value;
    }
    return below;
}

}  // namespace registry_snapshot

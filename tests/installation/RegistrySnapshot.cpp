/*
 * Flattens registry keys into one map of comparable entries and predicts what that map should hold
 * after an installation. Collect reads the real registry by recursion, while WithTableWritten
 * replays the configuration steps on a snapshot taken earlier. Both use the same "path|name" form
 * and the same raw bytes, so the two maps can be compared directly.
 */
#include "RegistrySnapshot.h"

#include "Scoped.h"

#include <algorithm>
#include <vector>

namespace registry_snapshot {

void Collect(const std::string& path, Snapshot& out, const std::vector<std::string>& skipped, REGSAM view) {
    const ScopedKey key = wine_test::OpenMachineKey(path, KEY_READ, view);
    if (!key)
        return;
    // Records the key itself, so that one without values or subkeys still shows up. A set default
    // value has an empty name and replaces this entry.
    out[path + "|"] = {0, ""};
    std::vector<char> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        // The call overwrites both sizes with the lengths it found, so they are reset to the full
        // buffers on each round.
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
        // Compares the full path, case included; a match leaves out the key with its whole
        // subtree.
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

// Goes from UTF-8 through UTF-16 to the ANSI code page. Under code page 1252 "ü" shrinks from two
// bytes to one, and the NUL makes it two. Empty text gives just the NUL.
Stored SzValue(const std::string& text) {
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

// Step paths add up until a step closes: "A\B" followed by "C" gives "A\B\C".
Snapshot WithTableWritten(Snapshot expected, const InstallFacts& facts) {
    std::string path;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        path += (path.empty() ? "" : "\\") + std::string(step.path);
        // Creating a deep key creates its parents too, so "A\B\C" also enters "A" and "A\B".
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
            expected[path.substr(0, at) + "|"] = {0, ""};
        expected[path + "|"] = {0, ""};
        if (step.createdKey)
            expected[path + "\\" + step.createdKey + "|"] = {0, ""};
        for (const ConfigurationValue& v : step.values) {
            expected[path + "|" + v.name] =
                v.kind == ValueKind::Number ? DwordValue(ValueNumber(v, facts)) : SzValue(ValueData(v, facts));
        }
        if (step.close)
            path.clear();
    }
    Snapshot below;
    for (const auto& [name, value] : expected) {
        if (name.rfind(kEngineKey, 0) == 0 || name.rfind(kUninstallKey, 0) == 0)
            below[name] = value;
    }
    return below;
}

}  // namespace registry_snapshot

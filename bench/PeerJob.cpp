#include "bench/PeerJob.h"

#include "payload/PayloadEntries.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // Folds ASCII letters only, independent of the locale; other bytes pass unchanged.
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// The payload entry a placement moves, under the entry's own spelling.
const PayloadEntry* EntryOf(std::string_view name) {
    for (const PayloadEntry& entry : kPayloadEntries) {
        if (Lower(entry.name) == Lower(name))
            return &entry;
    }
    // ReadPeerJob then falls back to the placement's own spelling.
    return nullptr;
}

bool IsPlaced(std::string_view entry) {
    return std::any_of(std::begin(kPlacements), std::end(kPlacements),
                       [&](const Placement& placement) { return Lower(placement.source) == Lower(entry); });
}

// The table's values with their full key paths, in writing order, and the
// keys it creates without writing into them.
void Flatten(std::vector<PeerValue>& values, std::vector<std::string>& createdKeys) {
    // The key the previous step left open, or empty at the root. Steps "A" (left open) and "B"
    // (closing) yield "A" and "A\B"; the next step starts at the root again, since closing drops
    // the whole path and not one level.
    std::string current;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        const std::string key = current.empty() ? step.path : current + "\\" + step.path;
        // A step with a created subkey lists just that subkey, even when it has no values itself:
        // creating the subkey brings its parent into being.
        if (step.createdKey)
            createdKeys.push_back(key + "\\" + step.createdKey);
        else if (step.values.empty())
            createdKeys.push_back(key);
        for (const ConfigurationValue& value : step.values)
            values.push_back({key, &value});
        current = step.close ? std::string() : key;
    }
}

// The keys at the top of the table's values (the engine key and the uninstall
// key): the removal deletes each with everything below it.
std::vector<std::string> TopKeys(const std::vector<PeerValue>& values) {
    std::vector<std::string> top;
    for (const PeerValue& value : values) {
        // The backslash added in the comparison keeps siblings apart: "A\BC" is not below "A\B",
        // and no key is below itself.
        bool below = false;
        for (const PeerValue& other : values)
            below = below || value.key.rfind(other.key + "\\", 0) == 0;
        // Several values share a key, so it is added once, at its first appearance.
        if (!below && std::find(top.begin(), top.end(), value.key) == top.end())
            top.push_back(value.key);
    }
    return top;
}

// Whether the key exists anyway, holding values or keys that do.
bool ExistsThroughValues(const std::string& key, const std::vector<PeerValue>& values) {
    return std::any_of(values.begin(), values.end(),
                       [&](const PeerValue& value) { return value.key == key || value.key.rfind(key + "\\", 0) == 0; });
}

std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string list = "[";
    // The list starts as "[" with size 1, so a larger size means an item precedes this one and
    // needs a comma.
    for (const std::string& item : items)
        list += (list.size() > 1 ? ", " : "") + Json(item);
    return list + "]";
}

}  // namespace

PeerJob ReadPeerJob(const std::string& files) {
    PeerJob job;
    job.files = files;
    std::uint64_t bytes = 0;
    for (const PayloadEntry& entry : kPayloadEntries) {
        // Placed entries count too, so the size is taken before the placement test.
        bytes += std::filesystem::file_size(files + "/" + std::string(entry.name));
        if (!IsPlaced(entry.name))
            job.install.emplace_back(entry.name);
    }
    // Converted once from the 64-bit sum, so rounding cannot add up file by file.
    job.payloadKiB = KiBFromBytes(bytes);
    for (const Placement& placement : kPlacements) {
        const PayloadEntry* entry = EntryOf(placement.source);
        // The + 1 skips the target's leading backslash.
        job.placed.push_back(
            {entry ? std::string(entry->name) : placement.source, placement.folder, placement.target + 1});
    }
    Flatten(job.values, job.createdKeys);
    // Needs both lists from Flatten complete, as a later value may bring an earlier key into
    // being.
    for (const std::string& key : job.createdKeys) {
        if (!ExistsThroughValues(key, job.values))
            job.keysOnly.push_back(key);
    }
    job.removedKeys = TopKeys(job.values);
    return job;
}

std::string InstallLevels() {
    std::string levels;
    for (const char* level : kInstallLevels)
        levels += level;
    // Each level brings its own trailing backslash: "A\" and "B\" join to "A\B\", and the last one
    // goes.
    levels.pop_back();
    return levels;
}

std::string PayloadFile(const PeerJob& job, const std::string& entry) {
    return job.files + "/" + entry;
}

std::string Expectations(const PeerJob& job) {
    std::vector<std::string> levels(std::begin(kInstallLevels), std::end(kInstallLevels));
    std::ostringstream json;
    json << "{\n  \"levels\": " << JsonList(levels) << ",\n  \"install\": " << JsonList(job.install)
         << ",\n  \"placed\": [";
    const char* separator = "";
    for (const PeerPlacement& placed : job.placed) {
        json << separator << "[" << Json(placed.entry) << ", "
             << (placed.folder == Destination::SystemFolder ? "\"system\"" : "\"windows\"") << ", "
             << Json(placed.target) << "]";
        separator = ", ";
    }
    json << "],\n  \"values\": [\n";
    separator = "";
    // The folders and the day as marks that the check puts in; the size as counted.
    const InstallFacts facts{"{install}", "{windows}", "{date}", job.payloadKiB};
    for (const PeerValue& value : job.values) {
        const ConfigurationValue& v = *value.value;
        json << separator << "    [" << Json(value.key) << ", " << Json(v.name) << ", " << Json(ValueData(v, facts))
             << ", " << (v.kind == ValueKind::Number ? "\"dword\"" : "\"sz\"") << ", "
             << (v.rule == WriteRule::WhereAbsentOrEmpty ? "\"kept\"" : "\"written\"") << "]";
        separator = ",\n";
    }
    json << "\n  ],\n  \"keys\": " << JsonList(job.createdKeys)
         << ",\n  \"removed_keys\": " << JsonList(job.removedKeys) << "\n}\n";
    return json.str();
}

bool WriteText(const std::string& path, const std::string& text) {
    // Binary mode keeps "\n" from becoming "\r\n" on Windows.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a late write error shows in the state tested next.
    file.close();
    return static_cast<bool>(file);
}

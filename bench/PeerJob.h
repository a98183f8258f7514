// Kelvane's job as the benchmark's peers do it, read from the product's own
// tables (the payload's entries, the install layout, the registry table), so
// that every peer stays in step with the product, and what every installer of
// the job must leave behind, for the benchmark's check.
#pragma once

#include "core/layout/InstallLayout.h"
#include "installer/EngineConfiguration.h"

#include <cstdint>
#include <string>
#include <vector>

struct PeerValue {
    std::string key;  // below HKEY_LOCAL_MACHINE
    const ConfigurationValue* value;
};

// A file moved out of the install folder, under the payload entry's name.
struct PeerPlacement {
    std::string entry;
    Destination folder;
    std::string target;  // in the destination folder, without a leading backslash
};

struct PeerJob {
    std::string files;                     // the folder holding the extracted payload
    std::vector<std::string> install;      // entries that stay in the install folder
    std::vector<PeerPlacement> placed;     // in the layout's order
    std::vector<PeerValue> values;         // in writing order
    std::vector<std::string> createdKeys;  // keys the table creates without writing into them
    std::vector<std::string> keysOnly;     // of those, the ones no value of the table makes exist
    std::vector<std::string> removedKeys;  // the keys the removal deletes with all below them
    std::uint32_t payloadKiB = 0;          // every file installed, as Kelvane counts it
};

// Throws std::filesystem::filesystem_error when a payload file is missing.
PeerJob ReadPeerJob(const std::string& files);

// The install folder's levels below the program-files folder, joined by
// backslashes, without the trailing one.
std::string InstallLevels();

// The entry's file in the extracted payload.
std::string PayloadFile(const PeerJob& job, const std::string& entry);

// What the check reads: the files in their folders and every value, with
// "{install}" (ending in a backslash), "{windows}" and "{date}" for what
// depends on the machine and the day.
std::string Expectations(const PeerJob& job);

// False when the file cannot be written completely.
bool WriteText(const std::string& path, const std::string& text);

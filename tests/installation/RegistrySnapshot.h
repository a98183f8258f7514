// Registry contents as comparable data, for the installation tests: every key
// and value below a key, and what the configuration table makes of them.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "EngineConfiguration.h"
#include "TestRegistry.h"

namespace registry_snapshot {

using wine_test::kEngineKey;
using wine_test::kUninstallKey;

struct Stored {
    DWORD type;
    std::string data;  // raw bytes, terminating NUL included
    bool operator==(const Stored& o) const { return type == o.type && data == o.data; }
};
// "key path|value name" -> value; every key also as "key path|" with type 0.
using Snapshot = std::map<std::string, Stored>;

// Every key and value below HKLM\`path` in `view`, but the subtrees `skipped`.
void Collect(const std::string& path,
             Snapshot& out,
             const std::vector<std::string>& skipped = {},
             REGSAM view = wine_test::kProgramsView);

// The two keys the installation writes.
Snapshot OurKeys();

// A REG_SZ value as stored and read back in the system's code page; `text` is UTF-8.
Stored SzValue(const std::string& text);

// A REG_DWORD value as stored.
Stored DwordValue(DWORD number);

// `before` with the configuration table written over it, for the given facts;
// only what lies below the two keys.
Snapshot WithTableWritten(Snapshot before, const InstallFacts& facts);

}  // namespace registry_snapshot

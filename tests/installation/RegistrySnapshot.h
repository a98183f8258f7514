// Registry contents as comparable data, for the installation tests: every key
// and value below a key, and what the configuration table makes of them.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "installer/EngineConfiguration.h"
#include "tests/support/TestRegistry.h"

namespace registry_snapshot {

using wine_test::kEngineKey;
using wine_test::kUninstallKey;

struct Stored {
    DWORD type;
    std::string data;   // raw bytes, terminating NUL included
    bool kept = false;  // in a listing: written only where absent or empty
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

// The listing of what an installation writes, written out by hand
// (RegistryGolden.txt, at `path`), with the facts put in: every value as
// "key|name", every key listed without values as "key|". `valueRows` counts
// its value rows. A row it cannot read fails the calling test.
Snapshot GoldenListing(const std::string& path, const InstallFacts& facts, size_t& valueRows);

// `before` with `listing` written over it: its values and keys, and the keys
// on the way to them; only what lies below the two keys. A value the listing
// marks as kept stays where `before` holds data in it.
Snapshot WithListingWritten(Snapshot before, const Snapshot& listing);

}  // namespace registry_snapshot

// A count (a shared-file count, the engine's UseCount, the uninstall entry's
// record of the counts) as the registry holds it.
#pragma once

#include <string>

#include "core/shared_counts/SharedCounts.h"

class Registry;

// The value `name` of the open key of `registry` read as a count: absent when
// there is none, not understood when it cannot be read or holds no count.
shared_counts::Found ReadCountValue(Registry& registry, const std::string& name);

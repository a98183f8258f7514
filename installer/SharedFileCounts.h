// The system's shared-file counts of the files an installation places, and the
// engine's own UseCount: what is there is noted before the swap places
// anything, and the counts are written with the engine configuration.
#pragma once

#include <string>
#include <vector>

#include "core/shared_counts/SharedCounts.h"
#include "installer/EngineSwap.h"

class Registry;

class SharedFileCounts {
  public:
    // Notes, before the swap, which shared files among `items` are there
    // already, whether an earlier installation recorded that it added its
    // counts (then this one is a reinstall), and the engine's UseCount as it
    // stands. Reads only.
    SharedFileCounts(const std::vector<SwapItem>& items,
                     const std::string& installDirectory,
                     const std::string& systemFolder,
                     const std::string& windowsFolder);

    // The UseCount the engine configuration writes, in decimal.
    std::string UseCountText() const;

    // Through `registry`, the cursor that has just written the engine
    // configuration (at its root, holding no key): each shared file's count,
    // then the record in the uninstall entry that the counts were added. Each
    // count is read as it stands right before it is written. Raises
    // RegistryError when the counts' key or the uninstall entry cannot be
    // opened, or a value cannot be written.
    void Write(Registry& registry) const;

  private:
    struct File {
        std::string path;
        bool wasThere;
    };
    std::vector<File> files_;
    bool countsAdded_ = false;
    shared_counts::Found useCount_;
};

// A special folder that the shell cannot resolve, for the tests of what the
// programs do then: Wine's shell resolves every folder it knows, whatever the
// registry says.
#pragma once

#include "common/SpecialFolder.h"

namespace wine_test {

// While it lives, GetSpecialFolder of this process cannot resolve `folder`
// (the shell answers E_FAIL for it); every other folder resolves as before.
class ScopedUnresolvedFolder {
  public:
    explicit ScopedUnresolvedFolder(SpecialFolder folder);
    ~ScopedUnresolvedFolder();
    ScopedUnresolvedFolder(const ScopedUnresolvedFolder&) = delete;
    ScopedUnresolvedFolder& operator=(const ScopedUnresolvedFolder&) = delete;
};

}  // namespace wine_test

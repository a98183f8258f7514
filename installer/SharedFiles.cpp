/*
 * Turns archive names into full paths: each name starts out as a shared file in the install
 * directory, and a matching placement overrides both its path and whether it is shared.
 */
#include "installer/SharedFiles.h"

#include "core/layout/InstallLayout.h"
#include "core/text/CaseFold.h"

#include <algorithm>

std::vector<std::string> SharedFilePaths(const std::vector<std::string_view>& names,
                                         const std::string& installDirectory,
                                         const std::string& systemFolder,
                                         const std::string& windowsFolder) {
    std::vector<std::string> paths;
    for (const std::string_view name : names) {
        std::string path = installDirectory + std::string(name);
        bool shared = true;
        for (const Placement& p : kPlacements) {
            if (EqualsIgnoringCase(name, p.source)) {
                // No separator is added, so p.target must bring the backslash when the folder
                // lacks one.
                path = (p.folder == Destination::SystemFolder ? systemFolder : windowsFolder) + p.target;
                shared = p.shared;
            }
        }
        // Compared by final path: "A.DLL" and "a.dll" give one entry, in the first spelling.
        const bool listed = std::any_of(paths.begin(), paths.end(),
                                        [&](const std::string& each) { return EqualsIgnoringCase(each, path); });
        if (shared && !listed)
            paths.push_back(std::move(path));
    }
    return paths;
}

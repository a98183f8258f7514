// The installation work between disabling the buttons and the final probe.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

class TZipMaster;
struct ImageToCarve;

// Why an installation failed: the step that failed, the kind of error, its
// message and the system's error code (0 when the error carries none).
struct InstallFailure {
    std::string step;
    std::string kind;
    std::string message;
    DWORD code = 0;
};

// How an installation ended: its failure, if a step failed, and whether a
// file in use was replaced, which a restart of Windows finishes.
struct InstallOutcome {
    std::optional<InstallFailure> failure;
    bool restartRequired = false;
};

// The kind, the message and the system's code and text, for the log.
std::string DescribeFailure(const InstallFailure& failure);

// Prepares the folders, carves the unzip library and the payload archive out
// of `image` (the installer's own executable) and checks them against its
// record, extracts the archive through
// `zipMaster` and frees the component once it has, places the files and
// writes the registry, all inside one guard. Returns the failure (the failure
// mark, with its cause) when a step failed, and whether a file in use was
// replaced. A run that fails before the extraction leaves the component in
// place. Never throws.
InstallOutcome RunInstallSteps(std::unique_ptr<TZipMaster>& zipMaster, const ImageToCarve& image);

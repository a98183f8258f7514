// Why an installation failed, in one type that every step reports with and
// one text the log gives for it.
#pragma once

#include <windows.h>

#include <string>

enum class FailureKind {
    Error,             // a step's own refusal
    File,              // a file or folder operation
    Registry,          // a registry key or value
    ArchiveComponent,  // the archive component or its unzip library
    Journal,           // the installation's journal, or a run before it left
    Unknown,           // an error of no known kind
};

// The kind as the log names it ("file", "archive component", ...).
const char* KindName(FailureKind kind);

// The step that failed, the kind of error, its message and the system's
// error code (0 when the error carries none).
struct InstallFailure {
    std::string step;
    FailureKind kind = FailureKind::Error;
    std::string message;
    DWORD code = 0;
};

// The kind, the message and "error N: text" for the log.
std::string DescribeFailure(const InstallFailure& failure);

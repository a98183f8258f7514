// Why a step of either program failed, in one type that every step reports
// with, and the one text the log gives for it.
#pragma once

#include <windows.h>

#include <string>

enum class FailureKind {
    Error,             // a step's own refusal
    File,              // a file or folder operation
    Registry,          // a registry key or value
    ArchiveComponent,  // the archive component or its unzip library
    Journal,           // the installation's journal, or a run before it left
    Incomplete,        // a removal that leaves something of the engine
    Unknown,           // an error of no known kind
};

// The kind as the log names it ("file", "archive component", ...).
const char* KindName(FailureKind kind);

// The step that failed, the kind of error, its message and the system's
// error code (0 when the error carries none).
struct Failure {
    std::string step;
    FailureKind kind = FailureKind::Error;
    std::string message;
    DWORD code = 0;
};

// The kind, the message and "error N: text" for the log.
std::string DescribeFailure(const Failure& failure);

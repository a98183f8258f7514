#include "common/Failure.h"

#include "common/RunLog.h"

const char* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::Error:
            return "error";
        case FailureKind::File:
            return "file";
        case FailureKind::Registry:
            return "registry";
        case FailureKind::ArchiveComponent:
            return "archive component";
        case FailureKind::Journal:
            return "journal";
        case FailureKind::Incomplete:
            return "removal incomplete";
        case FailureKind::Unknown:
            break;
    }
    return "unknown error";
}

std::string DescribeFailure(const Failure& failure) {
    std::string text = KindName(failure.kind);
    if (!failure.message.empty())
        text += ", " + run_log::Message(failure.message);
    if (failure.code != 0)
        text += ", " + run_log::ErrorText(failure.code);
    return text;
}

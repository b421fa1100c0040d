#include "uReadProblem.h"

std::string_view ProblemCode(TProblemKind kind)
{
    // These codes are read by scripts: a kind may be added, never renamed.
    switch (kind) {
    case TProblemKind::OpenFailed:
        return "open-failed";
    case TProblemKind::FileAccess:
        return "file-access";
    case TProblemKind::ShortData:
        return "short-data";
    case TProblemKind::UnknownBlockType:
        return "unknown-block-type";
    case TProblemKind::InvalidDate:
        return "invalid-date";
    case TProblemKind::SetWithoutEnd:
        return "set-without-end";
    case TProblemKind::TapeAddress:
        return "tape-address";
    case TProblemKind::MemoryLimit:
        return "memory-limit";
    case TProblemKind::StreamCutShort:
        return "stream-cut-short";
    case TProblemKind::SetCutShort:
        return "set-cut-short";
    case TProblemKind::ContainerVersion:
        return "container-version";
    case TProblemKind::ContainerDamaged:
        return "container-damaged";
    case TProblemKind::ContainerIndex:
        return "container-index";
    case TProblemKind::NotABackup:
        return "not-a-backup";
    }
    return "unknown";
}

std::string_view SeverityName(TProblemSeverity severity)
{
    return severity == TProblemSeverity::Error ? "error" : "warning";
}

#pragma once
// A problem one read of a backup file met, as data: what kind it is (a code that stays
// the same from release to release, so that a script or a window can act on it without
// reading the words), how grave, the byte of the file it concerns and the words the user
// is shown. The error lines and warnings of a report are these texts in order.

#include <cstdint>
#include <string>
#include <string_view>

enum class TProblemSeverity : uint8_t {
    // A step of the read failed: something of the file could not be read as it says.
    Error,
    // What the file lacks although every step of the read succeeded.
    Warning,
};

enum class TProblemKind : uint8_t {
    // The file could not be opened.
    OpenFailed,
    // The system failed a read, a seek or a close of the file.
    FileAccess,
    // The file ends before a header or a block it declares.
    ShortData,
    // A descriptor block of a type the format does not define.
    UnknownBlockType,
    // A packed date that names no day of the calendar.
    InvalidDate,
    // A set begins while the one before has not ended.
    SetWithoutEnd,
    // The tape header's addresses are not those of a first tape (asked for).
    TapeAddress,
    // The records outgrew what a file of this size can hold: the read stopped.
    MemoryLimit,
    // The file ends inside a stream the walk stepped over.
    StreamCutShort,
    // The file ends inside a set: it has no end-of-set block.
    SetCutShort,
    // A compressed container of a version this reader does not know.
    ContainerVersion,
    // A compressed container whose records or chain are damaged.
    ContainerDamaged,
    // An index of a compressed container that does not match its records, passed over.
    ContainerIndex,
    // The file is no tape-format backup: it is empty, or its first bytes are not a tape
    // header (and may be another kind of file's).
    NotABackup,
};

// The stable code of a kind, as the JSON dump writes it.
[[nodiscard]] std::string_view ProblemCode(TProblemKind kind);
[[nodiscard]] std::string_view SeverityName(TProblemSeverity severity);

struct TReadProblem {
    TProblemKind Kind = TProblemKind::ShortData;
    TProblemSeverity Severity = TProblemSeverity::Error;
    // The byte the problem concerns: of the tape-format stream for the walk's problems
    // (the file's own bytes unless it is a compressed backup), of the file itself for a
    // compressed container's; -1 when it concerns no byte (an open that failed, a file
    // that is empty).
    int64_t Offset = -1;
    // The words the user is shown: the error line or the warning as it always read.
    std::u16string Text;
    // For a failure of the system (OpenFailed, FileAccess), the system's own words for
    // it, without the time or the step that the line holds; empty otherwise.
    std::u16string SystemText;
};

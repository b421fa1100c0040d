#pragma once
// Whether a file that could be opened is a tape-format backup at all, and if not, what it
// looks like instead: the reader only meets a first block of a type it does not know,
// while a user who picked a compressed copy or an archive needs to learn what to unpack.
// Decided here once, for the catalog, the planner, the window and the tools alike.

#include "uCompressedContainer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct TNotABackup {
    // What the file looks like, to follow "not a backup: " ("it is empty", "it looks like
    // a zip archive, which may hold a backup to unpack first", "it does not begin with a
    // tape header").
    std::u16string Looks;
    // The sentence the window and the dump show.
    std::u16string Text;
    // A compressed backup whose stream could not be read: a backup all the same, whose
    // Looks says so ("a compressed backup that could not be read: ...").
    bool CompressedBackup = false;
};

// Empty when the file could not be opened (the open failure says why) or when its first
// bytes are a tape header, as the first bytes of the stream a compressed container
// holds are; otherwise what the file is. firstBytes are up to the first 16 bytes. A
// compressed container whose stream could not be read is said to be one, with why.
[[nodiscard]] std::optional<TNotABackup> JudgeBackupKind(bool opened, int64_t fileSize,
                                                         std::span<const uint8_t> firstBytes,
                                                         const TContainerFacts& container = {});

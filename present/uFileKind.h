#pragma once
// What a file that is not a tape-format backup is, in words a user can act on. The
// reader decides it (TBackupFileReport::NotABackup); this is the sentence the window and
// the dump show for it.

#include "u_MTFReader.h"

#include <string>

// Empty when the file begins with a tape header ("TAPE"), is a compressed backup whose
// stream begins with one, or could not be opened (the reader's error line says why).
// For a compressed backup whose stream could not be read, one line saying so and why.
// Otherwise one line saying that the file is not a Microsoft Tape Format backup and,
// where its first bytes are the signature of another kind of file, which kind it looks
// like.
[[nodiscard]] std::u16string NotABackupExplanation(const TBackupFileReport& report);

#pragma once
// The large backups the benchmarks share: one set of 32,767 files (the most a set can
// hold), 1,000 appended log backups, and 100,000 appended sets shaped as real ones.

#include <string>

// Writes the file at path and returns path.
std::string WriteManyFilesBackup(const std::string& path);
std::string WriteThousandSetsBackup(const std::string& path);
// Every block on a 512-byte boundary, two database files a set, each set's data a
// stream of 1 MiB written as a hole: 98 GiB on paper, some 830 MiB on disk.
std::string WriteHundredThousandSetsBackup(const std::string& path);

// One full backup shaped as the server writes it whose data stream holds dataBytes of
// database pages (mostly free space, as a young database's), written twice: compressed
// at compressedPath, and as the plain tape-format file at plainPath with the pages left
// a hole. Neither is ever held in memory whole.
void WriteLargePagesBackup(const std::string& compressedPath, const std::string& plainPath,
                           int64_t dataBytes);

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

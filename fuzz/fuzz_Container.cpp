// The libFuzzer entry for compressed backups: any bytes, read as a container file from
// memory. Bytes that do not begin as a container are given a container's first 480
// bytes, so that mutations are spent on records, end markers, indexes and filemarks
// rather than on the signature. The reader's promises are checked as for any file.

#include "uReaderInvariants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Where a container's first record begins: its header words, then padding.
    constexpr size_t FirstRecordAt = 0x1E0;
    std::vector<uint8_t> bytes;
    if (size >= 12 && std::memcmp(data, "MSSQLBAK", 8) == 0) {
        bytes.assign(data, data + size);
    } else {
        bytes.assign(FirstRecordAt, 0);
        std::memcpy(bytes.data(), "MSSQLBAK\x02\x00\x00\x00\x03\x00\x00\x00", 16);
        bytes.insert(bytes.end(), data, data + size);
    }
    const std::vector<std::string> broken = CheckRead(bytes.data(), bytes.size());
    if (broken.empty())
        return 0;
    for (const std::string& line : broken)
        std::fprintf(stderr, "reader invariant broken: %s\n", line.c_str());
    std::abort();
}

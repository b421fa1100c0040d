// A compressed full backup of 16 GiB of pages: what reading its metadata costs through
// the container's map (reads, bytes and records decompressed), against the same backup
// uncompressed, whose pages the walk steps over by seeking.

#include "uCountingFileApi.h"
#include "uFixtureBuilder.h"
#include "uLargeFixtures.h"
#include "uTextConvert.h"
#include "u_MTFReader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

constexpr int64_t GiB = int64_t{1} << 30;

struct TLargeBackup {
    std::string Compressed, Plain;
};

const TLargeBackup& Backup()
{
    static TTempDir dir;
    static const TLargeBackup backup = [] {
        TLargeBackup b{dir.Path("pages-16GiB-compressed.bak"), dir.Path("pages-16GiB.bak")};
        WriteLargePagesBackup(b.Compressed, b.Plain, 16 * GiB);
        return b;
    }();
    return backup;
}

void BM_ReadLargeBackup(benchmark::State& state, bool compressed)
{
    const std::string& path = compressed ? Backup().Compressed : Backup().Plain;
    int64_t calls = 0, bytes = 0;
    size_t sets = 0, errors = 0;
    int64_t stream = 0, backupSize = 0, containerSize = 0;
    for (auto _ : state) {
        auto api = std::make_shared<TCountingFileApi>();
        TReadOptions options;
        options.Api = api;
        const TBackupFileReport report = ReadBackupFile(Utf8ToUtf16(path), options);
        sets = report.Sets.size();
        errors = report.ErrorLines.size() + report.Warnings.size();
        calls = api->ReadCalls;
        bytes = api->BytesRead;
        stream = report.FileSize;
        containerSize = report.Container.FileBytes;
        backupSize = report.Sets.empty() ? 0 : report.Sets[0].Header.CompressedBackupSize;
    }
    state.counters["sets"] = static_cast<double>(sets);
    state.counters["problems"] = static_cast<double>(errors);
    state.counters["read_calls"] = static_cast<double>(calls);
    state.counters["KiB_read"] = static_cast<double>(bytes) / 1024.0;
    state.counters["stream_GiB"] = static_cast<double>(stream) / static_cast<double>(GiB);
    if (compressed) {
        state.counters["container_MiB"] = static_cast<double>(containerSize) / 1048576.0;
        state.counters["set_in_container_MiB"] = static_cast<double>(backupSize) / 1048576.0;
    }
}

BENCHMARK_CAPTURE(BM_ReadLargeBackup, compressed_16GiB_of_pages, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLargeBackup, plain_16GiB_of_pages, false)->Unit(benchmark::kMillisecond);

}  // namespace

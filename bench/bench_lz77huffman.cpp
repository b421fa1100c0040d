// How fast the LZ77+Huffman decoder turns records of 64 KiB back into the tape-format
// stream, in bytes of output per second, and how fast our compressor (which writes the
// compressed fixtures) works, in bytes of input per second.
//
//   build/release-bench/bench/tarnwick_bench --benchmark_filter=LZ77
//
// Each kind of data is 16 MiB cut into records of 64 KiB, as SQL Server cuts a backup,
// each compressed on its own: database pages of 8 KiB (headers, rows that repeat with
// small changes, free space of zeros, the slot array), text, and bytes that do not
// compress. "sparse_pages" are pages with a header and a few rows and the rest zeros,
// as the data files of a new or emptied database give.

#include "uLZ77Huffman.h"
#include "uLZ77HuffmanEncoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t RecordSize = 65536;
constexpr size_t DataSize = 16u << 20;

std::vector<uint8_t> SparsePages(size_t size)
{
    std::vector<uint8_t> pages = LZ77HuffmanSamplePages(size, 17);
    // Keep the header and the first rows of each page; clear the rest and the slot array.
    for (size_t base = 0; base + 8192 <= size; base += 8192)
        std::memset(pages.data() + base + 400, 0, 8192 - 400);
    return pages;
}

const std::vector<uint8_t>& Plain(const std::string& kind)
{
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto found = cache.find(kind);
    if (found != cache.end())
        return found->second;
    std::vector<uint8_t> data;
    if (kind == "pages")
        data = LZ77HuffmanSamplePages(DataSize, 5);
    else if (kind == "sparse_pages")
        data = SparsePages(DataSize);
    else if (kind == "text")
        data = LZ77HuffmanSampleText(DataSize, 5);
    else
        data = LZ77HuffmanSampleRandom(DataSize, 5);
    return cache.emplace(kind, std::move(data)).first->second;
}

struct TRecords {
    std::vector<std::vector<uint8_t>> Chunks;
    size_t CompressedBytes = 0;
};

const TRecords& Records(const std::string& kind)
{
    static std::map<std::string, TRecords> cache;
    auto found = cache.find(kind);
    if (found != cache.end())
        return found->second;
    const std::vector<uint8_t>& plain = Plain(kind);
    TRecords records;
    for (size_t at = 0; at < plain.size(); at += RecordSize) {
        records.Chunks.push_back(EncodeLZ77Huffman({plain.data() + at, RecordSize}));
        records.CompressedBytes += records.Chunks.back().size();
    }
    return cache.emplace(kind, std::move(records)).first->second;
}

void BM_LZ77HuffmanDecode(benchmark::State& state, const std::string& kind)
{
    const TRecords& records = Records(kind);
    const std::vector<uint8_t>& plain = Plain(kind);
    std::vector<uint8_t> output(RecordSize);
    bool failed = false;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& chunk : records.Chunks)
            failed |= !DecodeLZ77Huffman(chunk, output).Ok();
        benchmark::DoNotOptimize(output.data());
    }
    if (failed)
        state.SkipWithError("a record did not decode");
    // The last record decoded is the last of the data.
    if (std::memcmp(output.data(), plain.data() + plain.size() - RecordSize, RecordSize) != 0)
        state.SkipWithError("the output differs from the input");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    state.counters["ratio_percent"] =
        100.0 * static_cast<double>(records.CompressedBytes) / static_cast<double>(plain.size());
}

void BM_LZ77HuffmanEncode(benchmark::State& state, const std::string& kind)
{
    const std::vector<uint8_t>& plain = Plain(kind);
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (size_t at = 0; at < plain.size(); at += RecordSize)
            compressed += EncodeLZ77Huffman({plain.data() + at, RecordSize}).size();
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    state.counters["ratio_percent"] =
        100.0 * static_cast<double>(compressed) / static_cast<double>(plain.size());
}

// The whole 16 MiB as one stream, as the fixture writer may compress a large data stream.
void BM_LZ77HuffmanEncodeWhole(benchmark::State& state, const std::string& kind)
{
    const std::vector<uint8_t>& plain = Plain(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeLZ77Huffman(plain).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_LZ77HuffmanDecode, pages, std::string("pages"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanDecode, sparse_pages, std::string("sparse_pages"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanDecode, text, std::string("text"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanDecode, incompressible, std::string("random"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanEncode, pages, std::string("pages"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanEncode, sparse_pages, std::string("sparse_pages"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanEncode, text, std::string("text"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanEncode, incompressible, std::string("random"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LZ77HuffmanEncodeWhole, sparse_pages, std::string("sparse_pages"))
    ->Unit(benchmark::kMillisecond);

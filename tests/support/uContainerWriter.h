#pragma once
// Writes compressed containers: the tape-format stream of any backup the fixture builder
// writes, cut into records compressed with the fixtures' own LZ77+Huffman encoder, with
// end markers, filemark blocks, indexes and filemark lists laid out as the server lays
// them out. The tests read a fixture and its compressed form and expect the same.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The stream a container holds, read in pieces: a backup of many gibibytes is never
// held whole.
class TStreamSource {
public:
    virtual ~TStreamSource() = default;
    [[nodiscard]] virtual int64_t Size() const = 0;
    virtual void Read(int64_t at, size_t n, uint8_t* dest) const = 0;
};

class TBytesSource final : public TStreamSource {
public:
    explicit TBytesSource(std::span<const uint8_t> bytes) : FBytes(bytes) {}
    [[nodiscard]] int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
    void Read(int64_t at, size_t n, uint8_t* dest) const override;

private:
    std::span<const uint8_t> FBytes;
};

// Where the stream's filemark blocks begin, and where the streams the walk steps over
// end: the first cut the stream into segments, the second are what an index names.
struct TContainerLayout {
    std::vector<int64_t> Filemarks;
    std::vector<int64_t> StreamEnds;
    // Where a stream the walk skips begins: the server ends a record soon after its
    // header and begins one where the stream ends, so that the walk's jump over the
    // pages lands on a record's first byte.
    std::vector<int64_t> StreamStarts;
};

// The layout of a stream held in memory, found by walking it as the reader does.
[[nodiscard]] TContainerLayout LayoutOf(std::span<const uint8_t> stream);

struct TContainerOptions {
    uint32_t Version = 2;
    // The most a record decompresses to; a record whose chunk would not fit the tag's 16
    // bits is split further.
    int64_t RecordBytes = 65536;
    // An index after each segment that holds streams the walk steps over.
    bool Index = true;
    // Each filemark block lists the file offsets of the ones before it, where it has room.
    bool FilemarkList = true;
};

using TBytesSink = std::function<void(std::span<const uint8_t>)>;

// Writes the container of stream to sink, in order.
void WriteContainer(const TStreamSource& stream, const TContainerLayout& layout,
                    const TContainerOptions& options, const TBytesSink& sink);
// The container of a stream held in memory, its layout found by walking it.
[[nodiscard]] std::vector<uint8_t> CompressedContainer(std::span<const uint8_t> stream,
                                                       const TContainerOptions& options = {});

// What the container's header and record layout take beyond the records themselves.
inline constexpr int64_t ContainerHeaderBytes = 0x1E0;

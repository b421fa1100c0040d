#include "uContainerWriter.h"

#include "uLZ77HuffmanEncoder.h"
#include "uMemoryFile.h"
#include "u_MTFReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int64_t SectorSize = 512;
constexpr int64_t HeaderBytes = 0x1E0;
constexpr int64_t IndexAfterMarker = 24;

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}
void SetU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Writes the container front to back, counting the file offset.
class TWriter {
public:
    TWriter(const TStreamSource& stream, const TContainerOptions& options, const TBytesSink& sink)
        : FStream(stream), FOptions(options), FSink(sink), FHeaderSize(options.Version == 1 ? 8 : 28)
    {
    }

    void Write(const TContainerLayout& layout);

private:
    struct TIndexEntry {
        int64_t Relative;
        int64_t FileOffset;
    };

    const TStreamSource& FStream;
    const TContainerOptions& FOptions;
    const TBytesSink& FSink;
    const int64_t FHeaderSize;
    int64_t FAt = 0;
    int64_t FBlockSize = 0;
    std::vector<int64_t> FFilemarksWritten;
    // The last record's input and chunk: the pages of a large backup repeat, and are
    // compressed once.
    std::vector<uint8_t> FLastInput;
    std::vector<uint8_t> FLastChunk;

    void Emit(std::span<const uint8_t> bytes)
    {
        FSink(bytes);
        FAt += static_cast<int64_t>(bytes.size());
    }
    void Zeros(int64_t n)
    {
        static const std::vector<uint8_t> zeros(65536);
        while (n > 0) {
            const auto k = static_cast<size_t>(std::min<int64_t>(n, 65536));
            Emit({zeros.data(), k});
            n -= static_cast<int64_t>(k);
        }
    }
    // Records of the stream from start to end, cut also at the cuts that fall on a
    // 512-byte unit of the segment; returns each record's stream and file offsets.
    void Records(int64_t start, int64_t end, const std::vector<int64_t>& cuts,
                 std::vector<std::pair<int64_t, int64_t>>& written);
    void Record(const std::vector<uint8_t>& input, std::vector<std::pair<int64_t, int64_t>>& written,
                int64_t streamAt);
    int64_t FilemarkLength(int64_t at) const;
};

void TWriter::Record(const std::vector<uint8_t>& input, std::vector<std::pair<int64_t, int64_t>>& written,
                     int64_t streamAt)
{
    std::vector<uint8_t> chunk;
    // A record that stops short of its last 512-byte unit (the last of a segment whose
    // filemark does not fall on a boundary) is ended by its end symbol alone. Symbol 256
    // is also a match of three bytes, so such a record is written in literals: no end
    // can then be read where there is none.
    const bool literals = input.size() % SectorSize != 0;
    if (input == FLastInput && !FLastChunk.empty() && !literals) {
        chunk = FLastChunk;
    } else {
        TLZ77HuffmanEncodeOptions options;
        options.Matches = !literals;
        chunk = EncodeLZ77Huffman(input, options);
        if (!literals) {
            FLastInput = input;
            FLastChunk = chunk;
        }
    }
    if (chunk.size() > 0xFFFF) {
        // The tag holds the chunk's size in 16 bits: an input that does not compress
        // goes in smaller records, still whole 512-byte units but the last.
        const size_t half = std::max<size_t>(SectorSize, input.size() / 2 / SectorSize * SectorSize);
        if (half >= input.size())
            throw std::runtime_error("a record that cannot be made small enough");
        Record({input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half)}, written, streamAt);
        Record({input.begin() + static_cast<std::ptrdiff_t>(half), input.end()}, written,
               streamAt + static_cast<int64_t>(half));
        return;
    }
    written.emplace_back(streamAt, FAt);
    const auto units = static_cast<uint32_t>((input.size() + SectorSize - 1) / SectorSize);
    std::vector<uint8_t> header;
    PutU32(header, 0x21u | units << 8 | static_cast<uint32_t>(chunk.size()) << 16);
    if (FOptions.Version != 1) {
        // Sixteen bytes the server fills with values not understood, and a zero word.
        for (int i = 0; i < 16; ++i)
            header.push_back(static_cast<uint8_t>(0xA0 + i));
        PutU32(header, 0);
    }
    PutU32(header, 0x5EED1234);  // the check value, whose rule is not known
    Emit(header);
    Emit(chunk);
}

void TWriter::Records(int64_t start, int64_t end, const std::vector<int64_t>& cuts,
                      std::vector<std::pair<int64_t, int64_t>>& written)
{
    std::vector<uint8_t> input;
    auto cut = cuts.begin();
    for (int64_t at = start; at < end;) {
        int64_t n = std::min(FOptions.RecordBytes, end - at);
        while (cut != cuts.end() && *cut <= at)
            ++cut;
        for (auto c = cut; c != cuts.end() && *c < at + n; ++c)
            if ((*c - start) % SectorSize == 0) {
                n = *c - at;
                break;
            }
        input.resize(static_cast<size_t>(n));
        FStream.Read(at, input.size(), input.data());
        Record(input, written, at);
        at += n;
    }
}

// The rule the reader follows: a filemark block occupies one soft filemark block, or
// where the tape header states none, as many bytes as its own header says.
int64_t TWriter::FilemarkLength(int64_t at) const
{
    int64_t length = FBlockSize;
    if (length == 0) {
        uint8_t header[10] = {};
        FStream.Read(at, std::min<int64_t>(10, FStream.Size() - at), header);
        length = GetU16(header + 8);
        if (length < 52)
            length = SectorSize;
    }
    return std::min(length, FStream.Size() - at);
}

void TWriter::Write(const TContainerLayout& layout)
{
    std::vector<uint8_t> head;
    for (char c : std::string("MSSQLBAK"))
        head.push_back(static_cast<uint8_t>(c));
    PutU32(head, FOptions.Version);
    PutU32(head, 3);
    head.resize(HeaderBytes);
    Emit(head);

    if (FStream.Size() >= 66) {
        uint8_t tape[66];
        FStream.Read(0, sizeof tape, tape);
        if (std::memcmp(tape, "TAPE", 4) == 0)
            FBlockSize = int64_t{GetU16(tape + 64)} * SectorSize;
    }
    int64_t at = 0;
    size_t nextFilemark = 0;
    size_t nextEnd = 0;
    // An empty stream still makes one chain: its end marker alone.
    do {
        const int64_t filemark =
            nextFilemark < layout.Filemarks.size() ? layout.Filemarks[nextFilemark] : FStream.Size();
        const int64_t segmentStart = at;
        std::vector<std::pair<int64_t, int64_t>> written;
        std::vector<int64_t> cuts;
        for (const int64_t streamStart : layout.StreamStarts)
            cuts.push_back((streamStart + 22 + SectorSize - 1) / SectorSize * SectorSize);
        cuts.insert(cuts.end(), layout.StreamEnds.begin(), layout.StreamEnds.end());
        std::sort(cuts.begin(), cuts.end());
        Records(at, filemark, cuts, written);
        // The records that hold the ends of the streams the walk steps over, for the index.
        std::vector<TIndexEntry> entries;
        for (; nextEnd < layout.StreamEnds.size() && layout.StreamEnds[nextEnd] < filemark; ++nextEnd) {
            const int64_t end = layout.StreamEnds[nextEnd];
            if (end < segmentStart)
                continue;
            auto it = std::upper_bound(written.begin(), written.end(), std::make_pair(end, INT64_MAX));
            if (it == written.begin())
                continue;
            --it;
            if (entries.empty() || entries.back().FileOffset != it->second)
                entries.push_back({it->first - segmentStart, it->second});
        }
        const bool index = FOptions.Index && !entries.empty();
        std::vector<uint8_t> marker;
        PutU32(marker, index ? 0x2C : 0x24);
        Emit(marker);
        const int64_t alignment = std::max(FBlockSize, SectorSize);
        if (index) {
            Zeros(IndexAfterMarker - 4);
            std::vector<uint8_t> table;
            PutU16(table, 1);
            PutU16(table, 1);
            PutU32(table, static_cast<uint32_t>(entries.size()));
            PutU32(table, 0);  // its size, known once the filemark's place is
            PutU32(table, 0x1D5C0DE);
            for (const TIndexEntry& e : entries) {
                PutU64(table, static_cast<uint64_t>(e.Relative));
                PutU64(table, static_cast<uint64_t>(e.FileOffset));
            }
            const int64_t indexAt = FAt;
            int64_t end = indexAt + static_cast<int64_t>(table.size()) + 16;
            end = (end + alignment - 1) / alignment * alignment;
            const auto size = static_cast<uint32_t>(end - indexAt);
            SetU32(table.data() + 8, size);
            // The index's first 16 bytes stand again just before the filemark.
            std::vector<uint8_t> tail(table.begin(), table.begin() + 16);
            Emit(table);
            Zeros(end - 16 - FAt);
            Emit(tail);
        } else {
            Zeros((alignment - FAt % alignment) % alignment);
        }
        if (filemark >= FStream.Size())
            break;
        const int64_t length = FilemarkLength(filemark);
        std::vector<uint8_t> block(static_cast<size_t>(length));
        FStream.Read(filemark, block.size(), block.data());
        const size_t room = block.size() >= 60 ? (block.size() - 60) / 4 : 0;
        if (FOptions.FilemarkList && room >= FFilemarksWritten.size() && room > 0) {
            SetU32(block.data() + 52, static_cast<uint32_t>(room));
            SetU32(block.data() + 56, static_cast<uint32_t>(FFilemarksWritten.size()));
            // The most recent filemark first, as a tape's list runs.
            for (size_t i = 0; i < FFilemarksWritten.size(); ++i)
                SetU32(block.data() + 60 + 4 * i,
                       static_cast<uint32_t>(FFilemarksWritten[FFilemarksWritten.size() - 1 - i]));
        }
        FFilemarksWritten.push_back(FAt);
        Emit(block);
        at = filemark + length;
        ++nextFilemark;
    } while (at < FStream.Size());
}

}  // namespace

void TBytesSource::Read(int64_t at, size_t n, uint8_t* dest) const
{
    std::memcpy(dest, FBytes.data() + at, n);
}

TContainerLayout LayoutOf(std::span<const uint8_t> stream)
{
    auto api = std::make_shared<TMemoryFileApi>();
    api->AddView("stream", stream.data(), stream.size());
    std::vector<int64_t> steps;
    TMTFReader reader(api);
    reader.SetKeepLog(false);
    // Every step is seen as a region of zeros would otherwise be crossed in one.
    reader.SetCrossZeros(false);
    reader.SetOnStep([&](int64_t at) { steps.push_back(at); });
    (void)reader.ReadFile(u"stream");
    TContainerLayout layout;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int64_t at = steps[i];
        if (at < 0 || at + 4 > static_cast<int64_t>(stream.size()))
            continue;
        if (std::memcmp(stream.data() + at, "SFMB", 4) == 0 &&
            (layout.Filemarks.empty() || at > layout.Filemarks.back()))
            layout.Filemarks.push_back(at);
        // A step over more than a record is a stream the walk skips: an index names the
        // record where the walk lands after it.
        if (i + 1 < steps.size() && steps[i + 1] - at > 65536 &&
            steps[i + 1] < static_cast<int64_t>(stream.size())) {
            layout.StreamStarts.push_back(at);
            layout.StreamEnds.push_back(steps[i + 1]);
        }
    }
    std::sort(layout.StreamStarts.begin(), layout.StreamStarts.end());
    std::sort(layout.StreamEnds.begin(), layout.StreamEnds.end());
    return layout;
}

void WriteContainer(const TStreamSource& stream, const TContainerLayout& layout,
                    const TContainerOptions& options, const TBytesSink& sink)
{
    TWriter(stream, options, sink).Write(layout);
}

std::vector<uint8_t> CompressedContainer(std::span<const uint8_t> stream, const TContainerOptions& options)
{
    std::vector<uint8_t> out;
    const TBytesSource source(stream);
    WriteContainer(source, LayoutOf(stream), options, [&](std::span<const uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    });
    return out;
}

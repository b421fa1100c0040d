#include "uCompressedContainer.h"

#include "uLZ77Huffman.h"
#include "uTextConvert.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

// Where the first record begins; what lies before it (two version words, then zeros
// and bytes that look like process memory) is not needed to read the stream.
constexpr int64_t FirstRecordAt = 0x1E0;
constexpr uint8_t DataRecordTag = 0x21;
constexpr uint8_t EndMarker = 0x24;
constexpr uint8_t EndMarkerBeforeIndex = 0x2C;
// The index begins this many bytes after an end marker that announces it.
constexpr int64_t IndexAfterMarker = 24;
constexpr int64_t SectorSize = 512;
// A filemark block follows its marker (or its index) after padding to its alignment,
// which is at most the largest soft filemark size a tape header can state.
constexpr int64_t LongestPadding = int64_t{65535} * SectorSize;
// An LZ77+Huffman chunk begins with its 256-byte table of code lengths.
constexpr uint32_t SmallestChunk = 256;
// Pieces of the file beneath, for record headers, markers, indexes and filemarks.
constexpr int64_t PieceSize = 4096;
constexpr size_t PieceSlots = 32;
// Decompressed records kept: the walk reads a record's blocks in several requests, and
// a block may cross into the next record.
constexpr size_t DecodedSlots = 8;
constexpr int OwnErrorBase = 0x20000;

std::u16string Num(int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(U16(p)) | static_cast<uint32_t>(U16(p + 2)) << 16;
}
uint64_t U64(const uint8_t* p)
{
    return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32;
}

bool IsDataTag(uint32_t tag)
{
    return (tag & 0xFF) == DataRecordTag;
}
bool IsEndMarker(uint32_t tag)
{
    return (tag & 0xFF) == EndMarker || (tag & 0xFF) == EndMarkerBeforeIndex;
}
int64_t DeclaredSize(uint32_t tag)
{
    return int64_t{(tag >> 8) & 0xFF} * SectorSize;
}
int64_t ChunkSize(uint32_t tag)
{
    return tag >> 16;
}

int64_t AlignUp(int64_t value, int64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// One container opened: its map from stream offsets to records and filemark blocks,
// grown as the walk asks, and the caches of what was read and decompressed.
class TContainerStream {
public:
    TContainerStream(TContainerFileApi& owner, TPlatformFileApi::THandle handle, std::string path,
                     int64_t fileBytes, uint32_t version)
        : FOwner(owner), FHandle(handle), FHeaderSize(version == 1 ? 8 : 28)
    {
        Path = std::move(path);
        Facts.Present = true;
        Facts.Version = version;
        Facts.FileBytes = fileBytes;
        FPieceOf.fill(-1);
    }

    std::string Path;
    TContainerFacts Facts;
    int64_t Position = 0;

    // The file beneath is closed: what is known stays, nothing more is read.
    void Detach() { FHandle = TPlatformFileApi::NoHandle; }

    void Build();
    bool Read(uint8_t* dest, uint32_t count, uint32_t& delivered, int& error);
    std::optional<TContainerFileApi::TExtent> Extent(int64_t streamOffset);

private:
    struct TRecord {
        int64_t StreamStart = 0;
        int64_t FileOffset = 0;
        uint32_t Tag = 0;
        // The bytes it decompresses to: its declared size, except for the last record
        // of a segment, whose end symbol marks its end (see Build).
        int64_t Size = 0;
    };
    struct TSegment {
        int64_t StreamStart = 0;
        int64_t StreamLength = 0;
        // The records known so far, in stream order; the first is the segment's first.
        std::vector<TRecord> Known;
        // The filemark block stored after the records, as many bytes of the stream as it
        // occupies; none when the stream ends with the records.
        int64_t FilemarkAt = -1;
        int64_t FilemarkLength = 0;
    };

    TContainerFileApi& FOwner;
    TPlatformFileApi::THandle FHandle;
    const int64_t FHeaderSize;
    std::vector<TSegment> FSegments;
    // The soft filemark block size the tape header states; 0 when not known.
    int64_t FBlockSize = 0;
    // Filemark blocks the last one lists, in file order.
    std::vector<int64_t> FListedFilemarks;

    std::array<int64_t, PieceSlots> FPieceOf{};
    std::array<int64_t, PieceSlots> FPieceLength{};
    std::vector<uint8_t> FPieces = std::vector<uint8_t>(PieceSlots * PieceSize);
    struct TDecodedSlot {
        int64_t FileOffset = -1;
        uint64_t LastUse = 0;
        std::vector<uint8_t> Bytes;
    };
    std::array<TDecodedSlot, DecodedSlots> FDecoded;
    uint64_t FUse = 0;
    std::vector<uint8_t> FChunk;

    // A damaged container is an error; what it only passes over (an index) says its kind.
    void Problem(std::u16string text, int64_t offset, TProblemKind kind = TProblemKind::ContainerDamaged);
    bool FileBytes(int64_t at, size_t n, uint8_t* dest);
    bool Word(int64_t at, uint32_t& value);
    std::optional<uint32_t> DataTagAt(int64_t at);

    bool ReadFilemarkList(int64_t lastFilemark);
    int64_t FindFilemark(int64_t from, int64_t limit);
    int64_t FilemarkLength(int64_t at);
    bool UseIndex(TSegment& segment, int64_t filemark);
    // Follows the record headers from the segment's last known record to its end
    // marker; the marker's offset, or -1 when the chain breaks (said as a problem).
    int64_t WalkToMarker(TSegment& segment, uint32_t& marker);
    bool SettleLastRecord(TSegment& segment);

    const std::vector<uint8_t>* Decoded(const TRecord& record, bool mayEndEarly = false);
    const TRecord* RecordAt(TSegment& segment, int64_t streamOffset);
    size_t SegmentAt(int64_t streamOffset) const;
};

void TContainerStream::Problem(std::u16string text, int64_t offset, TProblemKind kind)
{
    FOwner.FProblems.push_back({std::move(text), kind != TProblemKind::ContainerIndex, kind, offset});
}

bool TContainerStream::FileBytes(int64_t at, size_t n, uint8_t* dest)
{
    if (FHandle == TPlatformFileApi::NoHandle || at < 0 || at > Facts.FileBytes ||
        static_cast<int64_t>(n) > Facts.FileBytes - at)
        return false;
    TPlatformFileApi& inner = *FOwner.FInner;
    // Large pieces (a record's chunk) are read as they are; small ones through 4 KiB
    // pieces, since headers, markers and indexes lie close to each other.
    if (n > PieceSize) {
        int error = 0;
        int64_t moved = 0;
        if (!inner.Seek(FHandle, at, TMoveMethod::FromStart, moved, error))
            return false;
        size_t done = 0;
        while (done < n) {
            uint32_t got = 0;
            const auto ask = static_cast<uint32_t>(std::min<size_t>(n - done, 1u << 30));
            if (!inner.Read(FHandle, dest + done, ask, got, error) || got == 0)
                return false;
            ++FOwner.FCost.Reads;
            FOwner.FCost.BytesRead += got;
            done += got;
        }
        return true;
    }
    while (n > 0) {
        const int64_t piece = at / PieceSize;
        const size_t slot = static_cast<size_t>(piece) % PieceSlots;
        if (FPieceOf[slot] != piece) {
            FPieceOf[slot] = -1;
            int error = 0;
            int64_t moved = 0;
            const int64_t start = piece * PieceSize;
            const auto want = static_cast<uint32_t>(std::min(PieceSize, Facts.FileBytes - start));
            uint32_t got = 0;
            uint8_t* into = FPieces.data() + slot * PieceSize;
            if (!inner.Seek(FHandle, start, TMoveMethod::FromStart, moved, error))
                return false;
            while (got < want) {
                uint32_t more = 0;
                if (!inner.Read(FHandle, into + got, want - got, more, error) || more == 0)
                    return false;
                ++FOwner.FCost.Reads;
                FOwner.FCost.BytesRead += more;
                got += more;
            }
            FPieceOf[slot] = piece;
            FPieceLength[slot] = got;
        }
        const int64_t offset = at - piece * PieceSize;
        const size_t take = std::min<size_t>(n, static_cast<size_t>(PieceSize - offset));
        if (offset + static_cast<int64_t>(take) > FPieceLength[slot])
            return false;
        std::memcpy(dest, FPieces.data() + slot * PieceSize + offset, take);
        dest += take;
        at += static_cast<int64_t>(take);
        n -= take;
    }
    return true;
}

bool TContainerStream::Word(int64_t at, uint32_t& value)
{
    uint8_t bytes[4];
    if (!FileBytes(at, 4, bytes))
        return false;
    value = U32(bytes);
    return true;
}

// A data record's tag at `at` whose chunk lies inside the file, or nothing.
std::optional<uint32_t> TContainerStream::DataTagAt(int64_t at)
{
    uint32_t tag = 0;
    if (!Word(at, tag) || !IsDataTag(tag) || DeclaredSize(tag) == 0 || ChunkSize(tag) < SmallestChunk)
        return std::nullopt;
    if (at + FHeaderSize + ChunkSize(tag) > Facts.FileBytes)
        return std::nullopt;
    return tag;
}

int64_t TContainerStream::FilemarkLength(int64_t at)
{
    // A filemark block occupies one soft filemark block of the stream; a file whose
    // tape header states no such size gives its block the length its header does.
    int64_t length = FBlockSize;
    if (length == 0) {
        uint8_t header[10];
        if (FileBytes(at, sizeof header, header))
            length = U16(header + 8);
        if (length < 52)
            length = SectorSize;
    }
    return std::min(length, Facts.FileBytes - at);
}

// The first filemark block at a 512-byte boundary from `from` on, across zero padding
// only; -1 when none is there.
int64_t TContainerStream::FindFilemark(int64_t from, int64_t limit)
{
    for (int64_t at = from; at < std::min(limit, Facts.FileBytes);) {
        uint8_t bytes[4] = {};
        if (at % SectorSize == 0) {
            if (!FileBytes(at, 4, bytes))
                return -1;
            if (std::memcmp(bytes, "SFMB", 4) == 0)
                return at;
        }
        // Padding is zeros up to the block: anything else is no padding.
        const auto n = static_cast<size_t>(std::min<int64_t>(4, AlignUp(at + 1, SectorSize) - at));
        if (!FileBytes(at, n, bytes) || std::any_of(bytes, bytes + n, [](uint8_t b) { return b != 0; }))
            return -1;
        at += static_cast<int64_t>(n);
    }
    return -1;
}

bool TContainerStream::ReadFilemarkList(int64_t lastFilemark)
{
    uint8_t head[60];
    if (!FileBytes(lastFilemark, sizeof head, head) || std::memcmp(head, "SFMB", 4) != 0)
        return false;
    const uint32_t used = U32(head + 56);
    // A list longer than the file could hold filemarks is no list.
    if (used == 0 || used > static_cast<uint64_t>(Facts.FileBytes) / SectorSize)
        return false;
    std::vector<uint8_t> entries(size_t{used} * 4);
    if (!FileBytes(lastFilemark + 60, entries.size(), entries.data()))
        return false;
    for (uint32_t i = 0; i < used; ++i) {
        const int64_t at = U32(entries.data() + size_t{i} * 4);
        if (at <= FirstRecordAt || at >= lastFilemark || at % SectorSize != 0)
            return false;
        FListedFilemarks.push_back(at);
    }
    FListedFilemarks.push_back(lastFilemark);
    std::sort(FListedFilemarks.begin(), FListedFilemarks.end());
    FListedFilemarks.erase(std::unique(FListedFilemarks.begin(), FListedFilemarks.end()),
                           FListedFilemarks.end());
    return true;
}

// The index before the filemark block at `filemark`: its last 16 bytes repeat its first
// 16, the fourth word of which is its size up to the filemark. Its entries become known
// records of the segment; false when there is none or it does not fit the segment.
bool TContainerStream::UseIndex(TSegment& segment, int64_t filemark)
{
    uint8_t tail[16];
    if (filemark - 16 < segment.Known.front().FileOffset || !FileBytes(filemark - 16, 16, tail))
        return false;
    const uint32_t count = U32(tail + 4);
    const int64_t size = U32(tail + 8);
    if (U16(tail) != 1 || U16(tail + 2) != 1 || count == 0 || size < 32 + int64_t{count} * 16)
        return false;
    const int64_t start = filemark - size;
    if (start - IndexAfterMarker <= segment.Known.front().FileOffset)
        return false;
    std::vector<uint8_t> index(static_cast<size_t>(16 + int64_t{count} * 16));
    if (!FileBytes(start, index.size(), index.data()) || std::memcmp(index.data(), tail, 16) != 0)
        return false;
    std::vector<TRecord> known;
    TRecord previous = segment.Known.front();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = index.data() + 16 + size_t{i} * 16;
        const auto relative = static_cast<int64_t>(U64(entry) & 0x7FFFFFFFFFFFFFFF);
        const auto fileOffset = static_cast<int64_t>(U64(entry + 8) & 0x7FFFFFFFFFFFFFFF);
        // Each entry names a record further on in the file and in the stream, and no
        // record holds more than its declared size: a stream offset beyond what the
        // records between could hold is no entry of this segment.
        const int64_t streamStart = segment.StreamStart + relative;
        if (fileOffset <= previous.FileOffset || streamStart <= previous.StreamStart ||
            fileOffset >= start - IndexAfterMarker)
            return false;
        const int64_t records = (fileOffset - previous.FileOffset) / (FHeaderSize + SmallestChunk);
        if ((streamStart - previous.StreamStart) > (records + 1) * 255 * SectorSize)
            return false;
        const std::optional<uint32_t> tag = DataTagAt(fileOffset);
        if (!tag)
            return false;
        previous = {streamStart, fileOffset, *tag, DeclaredSize(*tag)};
        known.push_back(previous);
    }
    segment.Known.insert(segment.Known.end(), known.begin(), known.end());
    return true;
}

int64_t TContainerStream::WalkToMarker(TSegment& segment, uint32_t& marker)
{
    TRecord record = segment.Known.back();
    int64_t at = record.FileOffset + FHeaderSize + ChunkSize(record.Tag);
    for (;;) {
        uint32_t tag = 0;
        if (!Word(at, tag)) {
            Problem(u"The compressed backup ends inside its record chain at byte " + Num(at) +
                        u": what follows could not be read.",
                    at);
            return -1;
        }
        if (IsEndMarker(tag)) {
            marker = tag;
            return at;
        }
        const std::optional<uint32_t> data = DataTagAt(at);
        if (!data && IsDataTag(tag) && DeclaredSize(tag) > 0 && ChunkSize(tag) >= SmallestChunk) {
            // A record header whose chunk the file does not hold: a copy cut short.
            Problem(u"The compressed backup ends inside its record chain at byte " + Num(at) +
                        u": what follows could not be read.",
                    at);
            return -1;
        }
        if (!data) {
            Problem(u"The compressed backup has neither a record nor an end marker at byte " + Num(at) +
                        u": what follows could not be read.",
                    at);
            return -1;
        }
        record = {record.StreamStart + record.Size, at, *data, DeclaredSize(*data)};
        segment.Known.push_back(record);
        at += FHeaderSize + ChunkSize(*data);
    }
}

// The tag states a size in 512-byte units, so the last record of a segment may stop
// short of it where the stream's filemark does not fall on a 512-byte boundary; its
// end symbol then marks the end. Every record of the real containers seen filled its
// declared size exactly.
bool TContainerStream::SettleLastRecord(TSegment& segment)
{
    TRecord& last = segment.Known.back();
    const std::vector<uint8_t>* bytes = Decoded(last, true);
    if (!bytes)
        return false;
    last.Size = static_cast<int64_t>(bytes->size());
    segment.StreamLength = last.StreamStart + last.Size - segment.StreamStart;
    return true;
}

void TContainerStream::Build()
{
    // The first record, or the end marker of a container whose stream is empty.
    uint32_t firstWord = 0;
    if (!DataTagAt(FirstRecordAt) && !(Word(FirstRecordAt, firstWord) && IsEndMarker(firstWord))) {
        Facts.Unreadable = u"no compressed record begins at byte " + Num(FirstRecordAt) +
                           u", where the first one must be (an encrypted backup, or one compressed with "
                           u"another algorithm, looks so)";
        Problem(u"The compressed backup has no record at byte " + Num(FirstRecordAt) +
                    u", where the first must begin: nothing of it could be read.",
                FirstRecordAt);
        return;
    }
    int64_t at = FirstRecordAt;
    int64_t stream = 0;
    bool listTried = false;
    while (at < Facts.FileBytes) {
        TSegment segment;
        segment.StreamStart = stream;
        const std::optional<uint32_t> tag = DataTagAt(at);
        uint32_t word = 0;
        if (!tag && Word(at, word) && IsEndMarker(word)) {
            // A chain with no records: the marker alone.
        } else if (!tag) {
            uint8_t head[4];
            if (FileBytes(at, 4, head) && std::memcmp(head, "SFMB", 4) == 0) {
                segment.FilemarkAt = at;
                segment.FilemarkLength = FilemarkLength(at);
                stream += segment.FilemarkLength;
                at += segment.FilemarkLength;
                FSegments.push_back(std::move(segment));
                continue;
            }
            Problem(u"The compressed backup has neither a record nor a filemark block at byte " + Num(at) +
                        u": what follows could not be read.",
                    at);
            break;
        }
        int64_t markerAt = at;
        uint32_t marker = word;
        if (tag) {
            segment.Known.push_back({stream, at, *tag, DeclaredSize(*tag)});
            // The filemark block that ends this segment, where the last one lists it:
            // then the segment's index is found from it backwards, and only the records
            // after the index's last entry are followed.
            const auto listed = std::upper_bound(FListedFilemarks.begin(), FListedFilemarks.end(), at);
            const int64_t expected = listed == FListedFilemarks.end() ? -1 : *listed;
            if (expected > 0 && !UseIndex(segment, expected) && segment.Known.size() > 1)
                segment.Known.resize(1);
            const size_t beforeWalk = segment.Known.size();
            const size_t problems = FOwner.FProblems.size();
            markerAt = WalkToMarker(segment, marker);
            if (markerAt < 0 && beforeWalk > 1) {
                // The index led astray: follow the chain from the segment's start.
                FOwner.FProblems.resize(problems);
                Problem(u"The index of the compressed backup before byte " + Num(expected) +
                            u" does not match its records; they were followed one by one instead.",
                        expected, TProblemKind::ContainerIndex);
                segment.Known.resize(1);
                markerAt = WalkToMarker(segment, marker);
            }
            if (markerAt >= 0 && !SettleLastRecord(segment))
                markerAt = -1;
            if (markerAt < 0) {
                // Keep what could be read: the stream ends with the last whole record.
                if (!segment.Known.empty() && segment.Known.back().Size > 0) {
                    const TRecord& last = segment.Known.back();
                    segment.StreamLength = last.StreamStart + last.Size - segment.StreamStart;
                }
                stream += segment.StreamLength;
                FSegments.push_back(std::move(segment));
                break;
            }
        }
        stream += segment.StreamLength;
        if (FSegments.empty() && FBlockSize == 0) {
            // The first segment holds the tape header, which states the block size of
            // the filemarks; the last block of the file is then the filemark that lists
            // every earlier one.
            segment.StreamLength = std::max<int64_t>(segment.StreamLength, 0);
            if (!segment.Known.empty())
                if (const std::vector<uint8_t>* tape = Decoded(segment.Known.front());
                    tape && tape->size() >= 66 && std::memcmp(tape->data(), "TAPE", 4) == 0)
                    FBlockSize = int64_t{U16(tape->data() + 64)} * SectorSize;
        }
        if (!listTried) {
            listTried = true;
            if (FBlockSize > 0 && Facts.FileBytes - FBlockSize > at && Facts.FileBytes % SectorSize == 0)
                (void)ReadFilemarkList(Facts.FileBytes - FBlockSize);
        }
        // After the marker: the index it announces, then padding, then the filemark.
        int64_t searchFrom = markerAt + 4;
        if ((marker & 0xFF) == EndMarkerBeforeIndex) {
            uint8_t head[16];
            if (FileBytes(markerAt + IndexAfterMarker, 16, head) && U16(head) == 1 && U16(head + 2) == 1)
                searchFrom = markerAt + IndexAfterMarker + U32(head + 8);
        }
        const int64_t filemark = FindFilemark(searchFrom, searchFrom + LongestPadding);
        if (filemark < 0) {
            // The stream ends with this segment, as a container whose stream has no
            // closing filemark does.
            FSegments.push_back(std::move(segment));
            break;
        }
        segment.FilemarkAt = filemark;
        segment.FilemarkLength = FilemarkLength(filemark);
        stream += segment.FilemarkLength;
        at = filemark + segment.FilemarkLength;
        FSegments.push_back(std::move(segment));
    }
    Facts.StreamBytes = stream;
}

const std::vector<uint8_t>* TContainerStream::Decoded(const TRecord& record, bool mayEndEarly)
{
    ++FUse;
    TDecodedSlot* slot = &FDecoded.front();
    for (TDecodedSlot& candidate : FDecoded) {
        if (candidate.FileOffset == record.FileOffset) {
            candidate.LastUse = FUse;
            return &candidate.Bytes;
        }
        if (candidate.LastUse < slot->LastUse)
            slot = &candidate;
    }
    // The slots and the chunk keep their memory from record to record: a damaged file
    // of tiny chunks that each declare 64 KiB must not allocate anew for every one.
    const int64_t chunkAt = record.FileOffset + FHeaderSize;
    FChunk.reserve(0xFFFF);
    FChunk.resize(static_cast<size_t>(ChunkSize(record.Tag)));
    slot->FileOffset = -1;
    if (!FileBytes(chunkAt, FChunk.size(), FChunk.data())) {
        Problem(u"The compressed record at byte " + Num(record.FileOffset) +
                    u" could not be read from the file.",
                record.FileOffset);
        return nullptr;
    }
    slot->Bytes.reserve(255 * SectorSize);
    // A record whose end was found short of its declared size decodes to that end.
    slot->Bytes.resize(static_cast<size_t>(mayEndEarly ? DeclaredSize(record.Tag) : record.Size));
    TLZ77HuffmanResult result = DecodeLZ77Huffman(FChunk, slot->Bytes);
    ++FOwner.FCost.RecordsDecoded;
    if (!result.Ok() && mayEndEarly && result.Problem == TLZ77HuffmanProblem::EndMisplaced &&
        result.Written + SectorSize > slot->Bytes.size() && result.Written < slot->Bytes.size() &&
        result.Written > 0) {
        // The end symbol came within the last 512 bytes of the declared size.
        slot->Bytes.resize(result.Written);
        if (DecodeLZ77Huffman(FChunk, slot->Bytes).Ok())
            result = {};
    }
    if (!result.Ok()) {
        Problem(u"The compressed record at byte " + Num(record.FileOffset) + u" cannot be decoded: " +
                    Utf8ToUtf16(LZ77HuffmanProblemText(result.Problem)) + u" at byte " +
                    Num(chunkAt + static_cast<int64_t>(result.InputOffset)) + u".",
                chunkAt + static_cast<int64_t>(result.InputOffset));
        return nullptr;
    }
    slot->FileOffset = record.FileOffset;
    slot->LastUse = FUse;
    return &slot->Bytes;
}

size_t TContainerStream::SegmentAt(int64_t streamOffset) const
{
    const auto it = std::upper_bound(FSegments.begin(), FSegments.end(), streamOffset,
                                     [](int64_t p, const TSegment& s) { return p < s.StreamStart; });
    return static_cast<size_t>(it - FSegments.begin()) - 1;
}

// The record of the segment that holds streamOffset, following the chain from the
// nearest record known before it and remembering the records passed.
const TContainerStream::TRecord* TContainerStream::RecordAt(TSegment& segment, int64_t streamOffset)
{
    if (segment.Known.empty())
        return nullptr;
    auto it = std::upper_bound(segment.Known.begin(), segment.Known.end(), streamOffset,
                               [](int64_t p, const TRecord& r) { return p < r.StreamStart; });
    if (it == segment.Known.begin())
        return nullptr;
    size_t i = static_cast<size_t>(it - segment.Known.begin()) - 1;
    while (streamOffset >= segment.Known[i].StreamStart + segment.Known[i].Size) {
        const TRecord& record = segment.Known[i];
        const int64_t next = record.FileOffset + FHeaderSize + ChunkSize(record.Tag);
        const int64_t nextStream = record.StreamStart + record.Size;
        if (i + 1 < segment.Known.size() && segment.Known[i + 1].FileOffset == next) {
            ++i;
            continue;
        }
        const std::optional<uint32_t> tag = DataTagAt(next);
        if (!tag || (i + 1 < segment.Known.size() && (segment.Known[i + 1].FileOffset < next ||
                                                      segment.Known[i + 1].StreamStart <= nextStream))) {
            Problem(u"The compressed backup has no record at byte " + Num(next) +
                        u" where its chain goes on: the stream from byte " + Num(nextStream) +
                        u" on could not be read.",
                    next);
            return nullptr;
        }
        segment.Known.insert(segment.Known.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             {nextStream, next, *tag, DeclaredSize(*tag)});
        ++i;
    }
    return &segment.Known[i];
}

bool TContainerStream::Read(uint8_t* dest, uint32_t count, uint32_t& delivered, int& error)
{
    delivered = 0;
    while (delivered < count && Position < Facts.StreamBytes && !FSegments.empty()) {
        TSegment& segment = FSegments[SegmentAt(Position)];
        const int64_t recordsEnd = segment.StreamStart + segment.StreamLength;
        const uint32_t wanted = count - delivered;
        int64_t n = 0;
        if (Position < recordsEnd) {
            const TRecord* record = RecordAt(segment, Position);
            const std::vector<uint8_t>* bytes = record ? Decoded(*record) : nullptr;
            if (!bytes) {
                error = OwnErrorBase;
                return false;
            }
            const int64_t offset = Position - record->StreamStart;
            n = std::min<int64_t>(static_cast<int64_t>(bytes->size()) - offset, wanted);
            if (n <= 0) {
                error = OwnErrorBase;
                return false;
            }
            std::memcpy(dest + delivered, bytes->data() + offset, static_cast<size_t>(n));
        } else {
            const int64_t offset = Position - recordsEnd;
            n = std::min<int64_t>(segment.FilemarkLength - offset, wanted);
            if (n <= 0 || !FileBytes(segment.FilemarkAt + offset, static_cast<size_t>(n), dest + delivered)) {
                Problem(u"The filemark block at byte " + Num(segment.FilemarkAt) +
                            u" of the compressed backup could not be read.",
                        segment.FilemarkAt);
                error = OwnErrorBase;
                return false;
            }
        }
        Position += n;
        delivered += static_cast<uint32_t>(n);
    }
    return true;
}

std::optional<TContainerFileApi::TExtent> TContainerStream::Extent(int64_t streamOffset)
{
    if (FSegments.empty() || streamOffset < 0 || streamOffset >= Facts.StreamBytes)
        return std::nullopt;
    TSegment& segment = FSegments[SegmentAt(streamOffset)];
    if (streamOffset >= segment.StreamStart + segment.StreamLength)
        return TContainerFileApi::TExtent{segment.FilemarkAt, segment.FilemarkLength};
    const size_t problems = FOwner.FProblems.size();
    const TRecord* record = RecordAt(segment, streamOffset);
    // A question asked after the read adds no problem of its own to the report.
    FOwner.FProblems.resize(problems);
    if (!record)
        return std::nullopt;
    return TContainerFileApi::TExtent{record->FileOffset, FHeaderSize + ChunkSize(record->Tag)};
}

// ---------------------------------------------------------------------------------------

TContainerFileApi::TContainerFileApi(std::shared_ptr<TPlatformFileApi> inner) : FInner(std::move(inner)) {}

TContainerFileApi::~TContainerFileApi() = default;

TPlatformFileApi::THandle TContainerFileApi::Open(const std::string& path, bool unbuffered, int& error)
{
    const THandle handle = FInner->Open(path, unbuffered, error);
    if (handle == NoHandle)
        return handle;
    // Only a container is taken over; every other file reads as it is, from its start.
    uint8_t head[16] = {};
    uint32_t got = 0;
    int ignored = 0;
    int64_t moved = 0;
    const bool read = FInner->Read(handle, head, sizeof head, got, ignored);
    (void)FInner->Seek(handle, 0, TMoveMethod::FromStart, moved, ignored);
    if (!read || got < sizeof head || std::memcmp(head, ContainerMagic, 8) != 0)
        return handle;
    const uint32_t version = U32(head + 8);
    auto stream = std::make_shared<TContainerStream>(*this, handle, path, FInner->FileSize(path), version);
    if (version == 1 || version == 2) {
        stream->Build();
    } else {
        stream->Facts.Unreadable = u"its version, " + Num(version) + u", is one this reader does not know";
        FProblems.push_back(
            {u"The compressed backup is a container of version " + Num(version) +
                 u", which this reader does not know: nothing of it could be read from byte 8 on.",
             true, TProblemKind::ContainerVersion, 8});
    }
    FOpen[handle] = stream;
    FLast = stream;
    return handle;
}

bool TContainerFileApi::Read(THandle handle, void* dest, uint32_t count, uint32_t& delivered, int& error)
{
    const auto it = FOpen.find(handle);
    if (it == FOpen.end())
        return FInner->Read(handle, dest, count, delivered, error);
    const bool ok = it->second->Read(static_cast<uint8_t*>(dest), count, delivered, error);
    if (!ok) {
        FErrorTexts.push_back(FProblems.empty() ? "a compressed record could not be read"
                                                : Utf16ToUtf8(FProblems.back().Text));
        error = OwnErrorBase + static_cast<int>(FErrorTexts.size()) - 1;
    }
    return ok;
}

bool TContainerFileApi::Seek(THandle handle, int64_t distance, TMoveMethod method, int64_t& newPosition,
                             int& error)
{
    const auto it = FOpen.find(handle);
    if (it == FOpen.end())
        return FInner->Seek(handle, distance, method, newPosition, error);
    TContainerStream& stream = *it->second;
    const int64_t base = method == TMoveMethod::FromStart     ? 0
                         : method == TMoveMethod::FromCurrent ? stream.Position
                                                              : stream.Facts.StreamBytes;
    if ((distance > 0 && base > std::numeric_limits<int64_t>::max() - distance) || base + distance < 0) {
        error = EINVAL;
        return false;
    }
    // Whether a position can be taken at all is the file system's to say, as for a plain
    // file: the file beneath is asked for the same position.
    int64_t ignored = 0;
    if (!FInner->Seek(handle, base + distance, TMoveMethod::FromStart, ignored, error))
        return false;
    stream.Position = base + distance;
    newPosition = stream.Position;
    return true;
}

bool TContainerFileApi::Close(THandle handle, int& error)
{
    if (const auto it = FOpen.find(handle); it != FOpen.end()) {
        it->second->Detach();
        FOpen.erase(it);
    }
    return FInner->Close(handle, error);
}

int64_t TContainerFileApi::FileSize(const std::string& path)
{
    for (const auto& [handle, stream] : FOpen)
        if (stream->Path == path)
            return stream->Facts.StreamBytes;
    return FInner->FileSize(path);
}

std::string TContainerFileApi::UniversalPath(const std::string& path)
{
    return FInner->UniversalPath(path);
}

std::string TContainerFileApi::ErrorText(int error)
{
    if (error >= OwnErrorBase && error - OwnErrorBase < static_cast<int>(FErrorTexts.size()))
        return FErrorTexts[static_cast<size_t>(error - OwnErrorBase)];
    return FInner->ErrorText(error);
}

int64_t TContainerFileApi::NextData(THandle handle, int64_t from)
{
    // The stream of a container has no holes the file system could tell.
    if (FOpen.count(handle) != 0)
        return -1;
    return FInner->NextData(handle, from);
}

bool TContainerFileApi::KnownReadable(THandle handle, int64_t position)
{
    const auto it = FOpen.find(handle);
    if (it == FOpen.end())
        return FInner->KnownReadable(handle, position);
    return position >= 0 && position < it->second->Facts.StreamBytes;
}

TContainerFacts TContainerFileApi::Facts() const
{
    return FLast ? FLast->Facts : TContainerFacts{};
}

std::vector<TContainerProblem> TContainerFileApi::TakeProblems()
{
    std::vector<TContainerProblem> problems;
    problems.swap(FProblems);
    return problems;
}

std::optional<TContainerFileApi::TExtent> TContainerFileApi::RecordAt(int64_t streamOffset)
{
    if (!FLast)
        return std::nullopt;
    return FLast->Extent(streamOffset);
}

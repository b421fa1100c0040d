// LZ77+Huffman compression after MS-XCA section 2.1 (revision 10.0).
//
// The input is cut into blocks of 65,536 bytes; each block gets its own code table and
// its matches end inside it, but they may reach back into earlier blocks (distances up to
// 65,535). Matches are found with a hash chain over 3-byte prefixes, after two cheap
// candidates that catch runs and repeated records at once: distance 1 and the distance
// of the previous match. Code lengths come from the symbol counts by Huffman's
// construction; when a code would be longer than 15 bits the counts are halved (keeping
// every used symbol) and the code is built again. The bit stream is written as 2.1.4.3
// describes, with two 16-bit words reserved ahead so that the extra length bytes land
// where the decoder reads them; the last block ends with the end symbol and the final
// flush (the last word and one zero word).

#include "uLZ77HuffmanEncoder.h"

#include "uLZ77Huffman.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>

namespace {

constexpr size_t MinMatch = 3;
constexpr size_t MaxMatch = 65538;  // the longest length a 16-bit value gives
constexpr size_t MaxDistance = 65535;
constexpr unsigned HashBits = 15;
constexpr unsigned MaxChain = 32;   // hash-chain candidates tried per position
constexpr size_t NiceLength = 128;  // a match this long ends the search
constexpr unsigned SymbolCount = 512;

struct TItem {
    uint32_t Length;  // 0 for a literal
    uint32_t Value;   // the literal byte, or the match distance
};

// The index of the highest set bit of a distance (1 to 65,535).
[[nodiscard]] unsigned HighBit(uint32_t distance)
{
    return static_cast<unsigned>(std::bit_width(distance)) - 1;
}

[[nodiscard]] unsigned MatchSymbol(uint32_t length, uint32_t distance)
{
    return 256 + std::min<uint32_t>(length - 3, 15) + 16 * HighBit(distance);
}

// The bytes in common of a and b, up to limit.
[[nodiscard]] size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<size_t>(std::countr_zero(diff)) / 8;
            else
                return n + static_cast<size_t>(std::countl_zero(diff)) / 8;
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

class TMatchFinder {
public:
    explicit TMatchFinder(std::span<const uint8_t> data) : FData(data)
    {
        FHead.fill(-1);
        FPrevious.assign(MaxDistance + 1, -1);
    }

    // Records position p (which needs 3 bytes of input from p on).
    void Insert(size_t p)
    {
        if (p + MinMatch > FData.size())
            return;
        const uint32_t h = Hash(p);
        FPrevious[p & MaxDistance] = FHead[h];
        FHead[h] = static_cast<int64_t>(p);
    }

    // The longest match at p of at most `limit` bytes; its length is 0 when there is
    // none of 3 bytes or more.
    void Find(size_t p, size_t limit, uint32_t lastDistance, size_t& bestLength, uint32_t& bestDistance) const
    {
        Search(p, limit, lastDistance, bestLength, bestDistance);
        if (bestLength < MinMatch)
            bestLength = 0;
    }

private:
    void Search(size_t p, size_t limit, uint32_t lastDistance, size_t& bestLength,
                uint32_t& bestDistance) const
    {
        bestLength = 0;
        bestDistance = 0;
        if (limit < MinMatch)
            return;
        const uint8_t* const here = FData.data() + p;
        const auto consider = [&](size_t distance) {
            const size_t n = CommonLength(here, here - distance, limit);
            if (n > bestLength) {
                bestLength = n;
                bestDistance = static_cast<uint32_t>(distance);
            }
        };
        // Runs and repeated records first: they are found at once, whatever their length.
        if (p >= 1)
            consider(1);
        if (lastDistance > 1 && lastDistance <= p)
            consider(lastDistance);
        if (bestLength >= NiceLength || bestLength == limit)
            return;
        if (p + MinMatch > FData.size())
            return;
        int64_t candidate = FHead[Hash(p)];
        for (unsigned tries = 0; tries < MaxChain && candidate >= 0; ++tries) {
            const auto c = static_cast<size_t>(candidate);
            if (c >= p || p - c > MaxDistance)
                break;
            // A candidate can only win if it matches one byte further than the best.
            if (here[bestLength] == FData[c + bestLength] || bestLength == 0)
                consider(p - c);
            if (bestLength >= NiceLength || bestLength == limit)
                break;
            const int64_t next = FPrevious[c & MaxDistance];
            if (next >= candidate)
                break;
            candidate = next;
        }
    }

    [[nodiscard]] uint32_t Hash(size_t p) const
    {
        const uint32_t v = static_cast<uint32_t>(FData[p]) | (static_cast<uint32_t>(FData[p + 1]) << 8) |
                           (static_cast<uint32_t>(FData[p + 2]) << 16);
        return (v * 2654435761u) >> (32 - HashBits);
    }

    std::span<const uint8_t> FData;
    std::array<int64_t, 1u << HashBits> FHead;
    std::vector<int64_t> FPrevious;
};

// Huffman code lengths of at most 15 bits for the used symbols (at least two get a code,
// so that the code is complete, as MS-XCA's decoder requires).
[[nodiscard]] std::array<uint8_t, SymbolCount> CodeLengths(std::array<uint64_t, SymbolCount> counts)
{
    std::array<uint8_t, SymbolCount> lengths{};
    std::vector<unsigned> used;
    for (unsigned s = 0; s < SymbolCount; ++s)
        if (counts[s] != 0)
            used.push_back(s);
    if (used.size() < 2) {
        // One symbol (or none): give a second, unused one a code too.
        const unsigned other = used.empty() || used[0] != 0 ? 0 : 1;
        if (used.empty())
            used.push_back(LZ77HuffmanEndSymbol);
        used.push_back(other);
        std::sort(used.begin(), used.end());
        for (unsigned s : used)
            lengths[s] = 1;
        return lengths;
    }
    const size_t n = used.size();
    std::vector<uint64_t> weight(2 * n);
    std::vector<size_t> parent(2 * n);
    std::vector<uint8_t> depth(2 * n);
    for (;;) {
        // Leaves by weight (stable by symbol), then the internal nodes in the order they
        // are made, whose weights never decrease: the two smallest are always at the
        // front of one of the two queues.
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return counts[used[a]] < counts[used[b]]; });
        for (size_t i = 0; i < n; ++i)
            weight[i] = counts[used[order[i]]];
        size_t leaf = 0;
        size_t inner = n;
        size_t made = n;
        const auto take = [&]() {
            if (leaf < n && (inner >= made || weight[leaf] <= weight[inner]))
                return leaf++;
            return inner++;
        };
        while (made < 2 * n - 1) {
            const size_t a = take();
            const size_t b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = made;
            parent[b] = made;
            ++made;
        }
        const size_t root = made - 1;
        depth[root] = 0;
        unsigned longest = 0;
        for (size_t i = root; i-- > 0;) {
            depth[i] = static_cast<uint8_t>(depth[parent[i]] + 1);
            if (i < n)
                longest = std::max<unsigned>(longest, depth[i]);
        }
        if (longest <= LZ77HuffmanMaxCodeLength) {
            for (size_t i = 0; i < n; ++i)
                lengths[used[order[i]]] = depth[i];
            return lengths;
        }
        for (unsigned s : used)
            counts[s] = (counts[s] + 1) / 2;
    }
}

// Writes the bit stream as MS-XCA 2.1.4.3 does: 16-bit words, most significant bit
// first, each written to a place reserved two words ahead, extra bytes at the end.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<uint8_t>& out) : FOut(out)
    {
        FSlot1 = Reserve();
        FSlot2 = Reserve();
    }

    void Bits(unsigned count, uint32_t value)
    {
        if (count <= FFree) {
            FWord = (FWord << count) | value;
            FFree -= count;
            return;
        }
        const unsigned rest = count - FFree;
        FWord = (FWord << FFree) | (value >> rest);
        Put(FSlot1, FWord);
        FSlot1 = FSlot2;
        FSlot2 = Reserve();
        FWord = value & ((1u << rest) - 1);
        FFree = 16 - rest;
    }
    void Byte(uint8_t value) { FOut.push_back(value); }
    void Word(uint16_t value)
    {
        FOut.push_back(static_cast<uint8_t>(value));
        FOut.push_back(static_cast<uint8_t>(value >> 8));
    }
    // The last word, shifted up; the word reserved after it stays zero.
    void Flush() { Put(FSlot1, FWord << FFree); }

private:
    size_t Reserve()
    {
        FOut.push_back(0);
        FOut.push_back(0);
        return FOut.size() - 2;
    }
    void Put(size_t at, uint32_t word)
    {
        FOut[at] = static_cast<uint8_t>(word);
        FOut[at + 1] = static_cast<uint8_t>(word >> 8);
    }

    std::vector<uint8_t>& FOut;
    size_t FSlot1 = 0;
    size_t FSlot2 = 0;
    uint32_t FWord = 0;
    unsigned FFree = 16;
};

void EncodeBlock(const std::vector<TItem>& items, bool last, std::vector<uint8_t>& out)
{
    std::array<uint64_t, SymbolCount> counts{};
    for (const TItem& item : items)
        ++counts[item.Length == 0 ? item.Value : MatchSymbol(item.Length, item.Value)];
    if (last)
        ++counts[LZ77HuffmanEndSymbol];
    const std::array<uint8_t, SymbolCount> lengths = CodeLengths(counts);

    // The canonical code: by length, then by symbol, as the decoder rebuilds it.
    std::array<uint16_t, SymbolCount> codes{};
    uint32_t code = 0;
    for (unsigned len = 1; len <= LZ77HuffmanMaxCodeLength; ++len) {
        for (unsigned s = 0; s < SymbolCount; ++s)
            if (lengths[s] == len)
                codes[s] = static_cast<uint16_t>(code++);
        code <<= 1;
    }

    for (unsigned i = 0; i < SymbolCount; i += 2)
        out.push_back(static_cast<uint8_t>(lengths[i] | (lengths[i + 1] << 4)));
    TBitWriter writer(out);
    for (const TItem& item : items) {
        if (item.Length == 0) {
            writer.Bits(lengths[item.Value], codes[item.Value]);
            continue;
        }
        const unsigned symbol = MatchSymbol(item.Length, item.Value);
        writer.Bits(lengths[symbol], codes[symbol]);
        uint32_t length = item.Length - 3;
        if (length >= 15) {
            length -= 15;
            if (length < 255) {
                writer.Byte(static_cast<uint8_t>(length));
            } else {
                writer.Byte(255);
                writer.Word(static_cast<uint16_t>(length + 15));
            }
        }
        const unsigned high = HighBit(item.Value);
        writer.Bits(high, item.Value - (1u << high));
    }
    if (last)
        writer.Bits(lengths[LZ77HuffmanEndSymbol], codes[LZ77HuffmanEndSymbol]);
    writer.Flush();
}

}  // namespace

std::vector<uint8_t> EncodeLZ77Huffman(std::span<const uint8_t> input,
                                       const TLZ77HuffmanEncodeOptions& options)
{
    std::vector<uint8_t> out;
    out.reserve(input.size() / 2 + 512);
    std::unique_ptr<TMatchFinder> finder;
    if (options.Matches)
        finder = std::make_unique<TMatchFinder>(input);
    std::vector<TItem> items;
    uint32_t lastDistance = 0;
    size_t blockStart = 0;
    do {
        const size_t blockEnd = std::min(input.size(), blockStart + LZ77HuffmanBlockSize);
        items.clear();
        size_t p = blockStart;
        while (p < blockEnd) {
            size_t length = 0;
            uint32_t distance = 0;
            if (finder)
                finder->Find(p, std::min(MaxMatch, blockEnd - p), lastDistance, length, distance);
            if (length == 0) {
                items.push_back({0, input[p]});
                if (finder)
                    finder->Insert(p);
                ++p;
                continue;
            }
            items.push_back({static_cast<uint32_t>(length), distance});
            lastDistance = distance;
            for (size_t i = 0; i < length; ++i)
                finder->Insert(p + i);
            p += length;
        }
        EncodeBlock(items, blockEnd == input.size(), out);
        blockStart = blockEnd;
    } while (blockStart < input.size());
    return out;
}

std::vector<uint8_t> LZ77HuffmanSampleText(size_t size, uint32_t seed)
{
    static const char* const words[] = {
        "the",   "backup",       "set",        "of",     "a",       "database", "is",    "written", "to",
        "media", "in",           "blocks",     "and",    "streams", "each",     "file",  "holds",   "pages",
        "log",   "records",      "restore",    "reads",  "them",    "from",     "first", "last",    "LSN",
        "full",  "differential", "compressed", "header", "table",   "index",    "with",  "by",      "server",
    };
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 16);
    size_t inSentence = 0;
    while (out.size() < size) {
        std::string word = words[random() % std::size(words)];
        if (inSentence == 0)
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        out.insert(out.end(), word.begin(), word.end());
        ++inSentence;
        if (inSentence > 6 && random() % 5 == 0) {
            out.push_back('.');
            out.push_back(random() % 4 == 0 ? '\n' : ' ');
            inSentence = 0;
        } else {
            out.push_back(random() % 11 == 0 ? ',' : ' ');
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> LZ77HuffmanSamplePages(size_t size, uint32_t seed)
{
    constexpr size_t PageSize = 8192;
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size + PageSize, 0);
    const auto put = [&](size_t at, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
            out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    static const char* const names[] = {"Smith", "Jones", "Garcia", "Miller", "Davis", "Wilson", "Moore"};
    uint32_t rowId = 1;
    for (size_t page = 0; page * PageSize < size; ++page) {
        const size_t base = page * PageSize;
        // The 96-byte header: type, level, flags, page and object ids, free counts, an LSN.
        out[base] = 1;
        out[base + 1] = 4;
        put(base + 4, 0x0220, 2);
        put(base + 24, 0x00010000 + (seed & 0xFF), 4);
        put(base + 32, static_cast<uint32_t>(page + 1), 4);
        put(base + 40, 0x0000001D00000000ULL + page * 7 + (random() % 3), 8);
        // Rows of 60 to 90 bytes until 60 % to 90 % of the page is used.
        const size_t used = PageSize * (60 + random() % 31) / 100;
        size_t at = base + 96;
        size_t slots = 0;
        while (at + 100 < base + used) {
            const size_t rowStart = at;
            out[at] = 0x30;
            out[at + 1] = 0;
            put(at + 2, 56, 2);
            put(at + 4, rowId++, 4);
            const char* name = names[random() % std::size(names)];
            const size_t nameLength = std::strlen(name);
            for (size_t i = 0; i < 24; ++i)
                out[at + 8 + i] = i < nameLength ? static_cast<uint8_t>(name[i]) : ' ';
            put(at + 32, 0x0000AE8A00000000ULL + (random() % 86400) * 300, 8);  // a datetime
            put(at + 40, random() % 100000, 4);
            put(at + 44, 5, 2);  // column count
            out[at + 46] = 0;    // null bitmap
            const size_t extra = random() % 4 == 0 ? random() % 30 : 0;
            for (size_t i = 0; i < extra; ++i)
                out[at + 47 + i] = static_cast<uint8_t>('a' + random() % 26);
            at += 47 + extra + 13;
            // The slot array grows from the end of the page.
            put(base + PageSize - 2 * (slots + 1), rowStart - base, 2);
            ++slots;
        }
        put(base + 22, slots, 2);
        put(base + 30, base + PageSize - 2 * slots - at, 2);
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> LZ77HuffmanSampleRandom(size_t size, uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t v = random();
        std::memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return out;
}

// LZ77+Huffman decompression, written from MS-XCA section 2.2.4 (revision 10.0, April
// 2024) and its examples in section 3.2.
//
// The stream. A block begins with a 256-byte table of 512 code lengths of 4 bits (even
// symbols in the low nibble), then a bit stream read as 16-bit little-endian words, the
// most significant bit first. Symbols 0-255 are literals; a symbol 256 + 16 * B + L is a
// match whose distance has its highest set bit at B (B more bits follow the symbol in the
// bit stream) and whose length is L + 3, or, when L is 15, longer: a byte follows at the
// read position and gives the length 18 + byte, or, when the byte is 255, a 16-bit value
// follows and gives length 3 + value. MS-XCA 2.1.4.3 writes lengths of 65,539 and more as
// a 16-bit zero and then a 32-bit value (length 3 + value); 2.2.4 does not mention that
// form, which no record of 64 KiB can need; this decoder reads it, so that a 16-bit zero
// is a long length and not an error. A length value (16- or 32-bit) below 15 is
// BadLength, as 2.2.4 says.
//
// The read position. The decoder works as 2.2.4 describes: at the start of a block it
// reads two 16-bit words, so that at least 16 bits of the stream are always loaded, and it
// reads the next word only when fewer than 16 loaded bits are left after a symbol or the
// distance bits of a match. The extra length bytes are read at the read position, that
// is after the words loaded so far. The compressor of 2.1.4.3 places its words and bytes
// to agree with exactly this order, so the read position is well defined at every point
// and is the "InputOffset" of problems found by reading.
//
// The end of the stream. 2.2.4 ends decoding at symbol 256 when "the entire input buffer
// has been read and the expected decompressed size has been written". Here that is the
// rule exactly: once the output holds its declared size, the next symbol must be 256,
// and after it (and after the word its bits may make the decoder load) the read position
// must be the end of the input. The padding therefore is what the compressor's final
// flush writes: the unused low bits of the last word that holds bits of the stream and
// the one whole word behind it (2.1.4.3 writes that word as zero; the value of padding
// bits is not checked, as 2.2.4 does not look at them). Checked against both examples
// of MS-XCA 3.2: the 26 literals and the end symbol take 130 bits, which end in the 9th
// word; the 10th word is the padding word, and 256 + 20 bytes is the whole example.
// Before the output is complete, symbol 256 is what 2.2.4 makes of it: a match of length
// 3 at distance 1 (a compressor writes it for four equal bytes).
//
// Blocks. A table covers the 65,536 bytes of output that follow the point where it was
// read; a match may run past that point (the Windows compressor writes such blocks), and
// the next table begins at the read position once the output has reached it. The end
// symbol belongs to the block in which the output reaches its declared size, even when
// that is exactly at the end of the block.
//
// The code table. It must be a complete prefix code: the lengths are placed as in the
// table construction of 2.2.4 and must fill the code space exactly. An over-subscribed
// set, an incomplete one, a table with a single used symbol and a table of zeros are all
// BadTable, as 2.2.4 says ("If CurrentTableEntry does not equal 2^15 ... not valid").
//
// Decoding is table driven: a first table indexed by the next 11 bits gives the symbol
// and its length for codes up to 11 bits; longer codes point to a second table indexed
// by the 4 bits after those. Matches are copied in blocks (overlapping ones by doubling
// the copied period); every distance and length is checked against the output first.

#include "uLZ77Huffman.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned PrimaryBits = 11;
constexpr unsigned SecondaryBits = LZ77HuffmanMaxCodeLength - PrimaryBits;
constexpr uint32_t CodeSpace = 1u << LZ77HuffmanMaxCodeLength;
constexpr uint16_t SecondaryFlag = 0x8000;
constexpr unsigned SymbolCount = 512;

// An entry is the symbol (bits 0-8) and its code length (bits 9-12); in the first table
// an entry with SecondaryFlag set gives instead the first index of a second table.
struct TDecodeTable {
    uint16_t Primary[1u << PrimaryBits];
    // One second table of 16 entries for each 11-bit prefix of a longer code: at most
    // one per symbol.
    uint16_t Secondary[SymbolCount << SecondaryBits];
};

[[nodiscard]] bool BuildTable(const uint8_t* lengths, TDecodeTable& table)
{
    // The symbols in the order of the canonical code: by length, then by symbol.
    uint16_t count[LZ77HuffmanMaxCodeLength + 1] = {};
    for (unsigned i = 0; i < LZ77HuffmanTableSize; ++i) {
        ++count[lengths[i] & 0x0F];
        ++count[lengths[i] >> 4];
    }
    uint16_t first[LZ77HuffmanMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= LZ77HuffmanMaxCodeLength; ++len)
        first[len + 1] = static_cast<uint16_t>(first[len] + count[len]);
    uint16_t sorted[SymbolCount];
    uint16_t next[LZ77HuffmanMaxCodeLength + 2];
    std::memcpy(next, first, sizeof(next));
    for (unsigned symbol = 0; symbol < SymbolCount; ++symbol) {
        const unsigned len = (lengths[symbol / 2] >> (4 * (symbol % 2))) & 0x0F;
        if (len != 0)
            sorted[next[len]++] = static_cast<uint16_t>(symbol);
    }
    // Each code of length L takes 2^(15 - L) places of the 15-bit code space, in order.
    uint32_t position = 0;
    uint32_t secondaryUsed = 0;
    uint32_t secondaryBase = 0;
    uint32_t lastPrefix = ~0u;
    for (unsigned len = 1; len <= LZ77HuffmanMaxCodeLength; ++len) {
        const uint32_t span = 1u << (LZ77HuffmanMaxCodeLength - len);
        for (unsigned i = first[len]; i < first[len + 1]; ++i) {
            if (span > CodeSpace - position)
                return false;  // over-subscribed
            const auto entry = static_cast<uint16_t>(sorted[i] | (len << 9));
            if (len <= PrimaryBits) {
                std::fill(table.Primary + (position >> SecondaryBits),
                          table.Primary + ((position + span) >> SecondaryBits), entry);
            } else {
                const uint32_t prefix = position >> SecondaryBits;
                if (prefix != lastPrefix) {
                    lastPrefix = prefix;
                    secondaryBase = secondaryUsed;
                    secondaryUsed += 1u << SecondaryBits;
                    table.Primary[prefix] = static_cast<uint16_t>(SecondaryFlag | secondaryBase);
                }
                const uint32_t at = secondaryBase + (position & ((1u << SecondaryBits) - 1));
                std::fill(table.Secondary + at, table.Secondary + at + span, entry);
            }
            position += span;
        }
    }
    return position == CodeSpace;  // anything less is an incomplete code
}

[[nodiscard]] inline uint32_t Read16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

// Copies a match of `length` bytes from `distance` bytes back; the caller has checked
// that both ends lie in the output.
inline void CopyMatch(uint8_t* dest, size_t distance, size_t length)
{
    const uint8_t* source = dest - distance;
    if (distance >= length) {
        std::memcpy(dest, source, length);
    } else if (distance == 1) {
        std::memset(dest, *source, length);
    } else {
        // The bytes repeat with the period `distance`: copy whole periods, doubling what
        // is copied each time, so that no copy overlaps its source.
        size_t done = 0;
        size_t chunk = distance;
        while (done < length) {
            const size_t n = std::min(chunk, length - done);
            std::memcpy(dest + done, source, n);
            done += n;
            chunk = distance + done;
        }
    }
}

}  // namespace

TLZ77HuffmanResult DecodeLZ77Huffman(std::span<const uint8_t> input, std::span<uint8_t> output)
{
    const uint8_t* const in = input.data();
    const size_t inSize = input.size();
    uint8_t* const out = output.data();
    const size_t outSize = output.size();

    size_t written = 0;
    size_t pos = 0;  // the read position
    TDecodeTable table;

    // The first symbol 256 that was read with the whole input used while the output was
    // not complete. It is decoded as the match 2.2.4 makes of it; but if decoding then
    // fails, the stream most likely ended there, before the declared size, and that is
    // the problem reported, with the output written before it.
    bool endBeforeSize = false;
    size_t endBeforeSizeWritten = 0;
    size_t endBeforeSizeOffset = 0;
    const auto fail = [&](TLZ77HuffmanProblem problem, size_t offset) {
        TLZ77HuffmanResult result;
        if (endBeforeSize) {
            result.Problem = TLZ77HuffmanProblem::EndMisplaced;
            result.Written = endBeforeSizeWritten;
            result.InputOffset = endBeforeSizeOffset;
        } else {
            result.Problem = problem;
            result.Written = written;
            result.InputOffset = offset;
        }
        return result;
    };

    for (;;) {
        // A block: its table, then the first two words of its bit stream.
        if (inSize - pos < LZ77HuffmanTableSize)
            return fail(TLZ77HuffmanProblem::InputEnded, pos);
        if (!BuildTable(in + pos, table))
            return fail(TLZ77HuffmanProblem::BadTable, pos);
        pos += LZ77HuffmanTableSize;
        if (inSize - pos < 4)
            return fail(TLZ77HuffmanProblem::InputEnded, pos);
        // The loaded bits, the oldest at the top; `avail` of them are the stream's (16 to
        // 32 between symbols); the words that hold them begin at `older` and `newer`.
        uint32_t bits = (Read16(in + pos) << 16) | Read16(in + pos + 2);
        int avail = 32;
        size_t older = pos;
        size_t newer = pos + 2;
        pos += 4;
        const size_t blockEnd = written + std::min(LZ77HuffmanBlockSize, outSize - written);

        // Drops `n` (at most 16) used bits and loads the next word when fewer than 16 are
        // left; false when that word is not in the input.
        const auto consume = [&](unsigned n) {
            bits <<= n;
            avail -= static_cast<int>(n);
            if (avail >= 16)
                return true;
            if (inSize - pos < 2)
                return false;
            bits |= Read16(in + pos) << (16 - avail);
            avail += 16;
            older = newer;
            newer = pos;
            pos += 2;
            return true;
        };

        for (;;) {
            // The next symbol, and the word that holds its first bit.
            uint16_t entry = table.Primary[bits >> (32 - PrimaryBits)];
            if (entry & SecondaryFlag)
                entry =
                    table.Secondary[(entry & ~SecondaryFlag) + ((bits >> (32 - LZ77HuffmanMaxCodeLength)) &
                                                                ((1u << SecondaryBits) - 1))];
            const unsigned symbol = entry & 0x1FF;
            const unsigned codeLength = entry >> 9;
            const size_t symbolAt = avail > 16 ? older : newer;

            if (written >= blockEnd) {
                if (written < outSize)
                    break;  // the next block
                // The output is complete: the end symbol must follow, and then nothing.
                if (symbol != LZ77HuffmanEndSymbol)
                    return fail(TLZ77HuffmanProblem::EndMisplaced, symbolAt);
                if (!consume(codeLength))
                    return fail(TLZ77HuffmanProblem::InputEnded, pos);
                if (pos != inSize)
                    return fail(TLZ77HuffmanProblem::EndMisplaced, pos);
                TLZ77HuffmanResult result;
                result.Written = written;
                return result;
            }

            if (!consume(codeLength))
                return fail(TLZ77HuffmanProblem::InputEnded, pos);
            if (symbol < 256) {
                out[written++] = static_cast<uint8_t>(symbol);
                continue;
            }
            if (symbol == LZ77HuffmanEndSymbol && pos == inSize && !endBeforeSize) {
                endBeforeSize = true;
                endBeforeSizeWritten = written;
                endBeforeSizeOffset = symbolAt;
            }
            const unsigned distanceBits = (symbol - 256) >> 4;
            uint64_t length = symbol & 15;
            if (length == 15) {
                if (pos >= inSize)
                    return fail(TLZ77HuffmanProblem::InputEnded, pos);
                length = in[pos++];
                if (length == 255) {
                    if (inSize - pos < 2)
                        return fail(TLZ77HuffmanProblem::InputEnded, pos);
                    size_t valueAt = pos;
                    length = Read16(in + pos);
                    pos += 2;
                    if (length == 0) {
                        if (inSize - pos < 4)
                            return fail(TLZ77HuffmanProblem::InputEnded, pos);
                        valueAt = pos;
                        length = Read16(in + pos) | (static_cast<uint64_t>(Read16(in + pos + 2)) << 16);
                        pos += 4;
                    }
                    if (length < 15)
                        return fail(TLZ77HuffmanProblem::BadLength, valueAt);
                    length -= 15;
                }
                length += 15;
            }
            length += 3;
            const size_t distance =
                (static_cast<size_t>((static_cast<uint64_t>(bits) << distanceBits) >> 32)) +
                (size_t{1} << distanceBits);
            if (!consume(distanceBits))
                return fail(TLZ77HuffmanProblem::InputEnded, pos);
            if (distance > written)
                return fail(TLZ77HuffmanProblem::MatchBeforeStart, symbolAt);
            if (length > outSize - written)
                return fail(TLZ77HuffmanProblem::OutputOverrun, symbolAt);
            uint8_t* const dest = out + written;
            if (distance >= 8 && length <= 16 && outSize - written >= 16) {
                // Short matches, the most frequent: two fixed copies of 8 bytes. What is
                // written beyond the match lies in the output and is written again later.
                std::memcpy(dest, dest - distance, 8);
                std::memcpy(dest + 8, dest + 8 - distance, 8);
            } else {
                CopyMatch(dest, distance, static_cast<size_t>(length));
            }
            written += static_cast<size_t>(length);
        }
    }
}

const char* LZ77HuffmanProblemText(TLZ77HuffmanProblem problem)
{
    switch (problem) {
    case TLZ77HuffmanProblem::None:
        return "no problem";
    case TLZ77HuffmanProblem::BadTable:
        return "the code table is not a valid prefix code";
    case TLZ77HuffmanProblem::InputEnded:
        return "the bit stream runs past the end of the compressed data";
    case TLZ77HuffmanProblem::BadLength:
        return "a long match length is below the smallest value it may have";
    case TLZ77HuffmanProblem::MatchBeforeStart:
        return "a match refers to bytes before the start of the data";
    case TLZ77HuffmanProblem::OutputOverrun:
        return "the data decodes to more bytes than the declared size";
    case TLZ77HuffmanProblem::EndMisplaced:
        return "the end-of-data symbol is not where the declared size and the end of the compressed data "
               "place it";
    }
    return "an unknown problem";
}

#pragma once
// The "LZ77+Huffman" decompression of Microsoft's public document MS-XCA, section 2.2,
// with which SQL Server compresses each record of a backup written WITH COMPRESSION.
// Written from MS-XCA; the rules this decoder keeps where MS-XCA leaves a choice are
// stated in uLZ77Huffman.cpp.

#include <cstddef>
#include <cstdint>
#include <span>

enum class TLZ77HuffmanProblem : uint8_t {
    None,
    BadTable,          // the code lengths are not a valid prefix code
    InputEnded,        // the bit stream or an extended length runs past the input
    BadLength,         // an extended 16-bit length below 15 (or a 32-bit one, after a 16-bit zero)
    MatchBeforeStart,  // a match reaches before the first byte of the output
    OutputOverrun,     // a literal or match would pass the declared size
    // The output is complete but no end symbol follows with all input used, or the input
    // ends before the output is complete.
    EndMisplaced,
};

struct TLZ77HuffmanResult {
    TLZ77HuffmanProblem Problem = TLZ77HuffmanProblem::None;
    size_t Written = 0;      // bytes of output written, a valid prefix of what was encoded
    size_t InputOffset = 0;  // where in the input the problem was met (0 when none)
    [[nodiscard]] bool Ok() const { return Problem == TLZ77HuffmanProblem::None; }
};

// Decodes one compressed chunk into exactly output.size() bytes (the size the record
// declares). Never writes beyond output, never reads beyond input, never crashes.
// After a problem the bytes of output beyond Written are unspecified.
[[nodiscard]] TLZ77HuffmanResult DecodeLZ77Huffman(std::span<const uint8_t> input, std::span<uint8_t> output);

// Plain English words for a problem, used inside error lines ("the code table is not a valid prefix code",
// ...).
[[nodiscard]] const char* LZ77HuffmanProblemText(TLZ77HuffmanProblem problem);

// The sizes of the format.
inline constexpr size_t LZ77HuffmanTableSize = 256;    // 512 code lengths of 4 bits
inline constexpr size_t LZ77HuffmanBlockSize = 65536;  // output bytes per code table
inline constexpr unsigned LZ77HuffmanMaxCodeLength = 15;
inline constexpr unsigned LZ77HuffmanEndSymbol = 256;

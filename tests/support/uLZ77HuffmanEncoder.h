#pragma once
// An LZ77+Huffman compressor (MS-XCA section 2.1) for the fixtures: the compressed
// containers the fixture builder writes, the decoder's tests, its fuzz seeds and its
// benchmark. Written from MS-XCA.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct TLZ77HuffmanEncodeOptions {
    bool Matches = true;  // false: literals only
};

// Compresses input in the LZ77+Huffman format: per 65,536 bytes of input a table of code
// lengths from the symbol counts (limited to 15 bits), LZ77 matches (hash-chain search,
// offsets up to 65,535, all length encodings: nibble, byte, 16-bit), the end symbol.
// The result decodes with DecodeLZ77Huffman into exactly input.size() bytes.
[[nodiscard]] std::vector<uint8_t> EncodeLZ77Huffman(std::span<const uint8_t> input,
                                                     const TLZ77HuffmanEncodeOptions& options = {});

// Sample inputs for the decoder's tests, fuzz seeds and benchmark, the same for a given
// size and seed on every machine.
// Words and sentences: matches of a few bytes at all distances.
[[nodiscard]] std::vector<uint8_t> LZ77HuffmanSampleText(size_t size, uint32_t seed = 1);
// Database pages of 8 KiB: a header, rows of a few kinds that repeat with small changes,
// free space of zeros and the slot array at the end.
[[nodiscard]] std::vector<uint8_t> LZ77HuffmanSamplePages(size_t size, uint32_t seed = 1);
// Pseudo-random bytes, which do not compress.
[[nodiscard]] std::vector<uint8_t> LZ77HuffmanSampleRandom(size_t size, uint32_t seed = 1);

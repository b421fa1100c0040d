// The libFuzzer entry of the LZ77+Huffman decoder: the first three bytes give the
// declared output size (little-endian, reduced modulo 1 MiB + 1), the rest is the
// compressed chunk. For every input it checks:
// - the decoder returns, writes at most the declared size and names an input offset
//   inside the input (0 when it succeeds);
// - it allocates nothing (its tables live on the stack);
// - a second decode of the same bytes gives the same result and the same output;
// - when it succeeds, its output compressed again by our encoder decodes to the same
//   bytes.
// A broken check is printed and aborts, so that libFuzzer (or the corpus replay) keeps
// the input.

#include "uAllocationWatch.h"
#include "uLZ77Huffman.h"
#include "uLZ77HuffmanEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t LargestDeclaredSize = 1u << 20;

[[noreturn]] void Broken(const char* what, const TLZ77HuffmanResult& result, size_t declared,
                         size_t inputSize)
{
    std::fprintf(stderr,
                 "lz77huffman invariant broken: %s (problem %d, written %zu, offset %zu, declared size %zu, "
                 "input %zu bytes)\n",
                 what, static_cast<int>(result.Problem), result.Written, result.InputOffset, declared,
                 inputSize);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t declared = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8) |
                             (static_cast<size_t>(data[2]) << 16)) %
                            (LargestDeclaredSize + 1);
    const std::span<const uint8_t> input(data + 3, size - 3);

    std::vector<uint8_t> output(declared);
    ResetAllocationWatch();
    const TLZ77HuffmanResult result = DecodeLZ77Huffman(input, output);
    const size_t allocated = TotalAllocatedSinceReset();

    if (result.Written > declared)
        Broken("wrote more than the declared size", result, declared, input.size());
    if (result.InputOffset > input.size())
        Broken("names an offset beyond the input", result, declared, input.size());
    if (result.Ok() && (result.Written != declared || result.InputOffset != 0))
        Broken("succeeded without the whole output or with an offset", result, declared, input.size());
    if (!result.Ok() && LZ77HuffmanProblemText(result.Problem)[0] == '\0')
        Broken("a problem without words", result, declared, input.size());
    if (AllocationWatchActive() && allocated != 0)
        Broken("allocated memory", result, declared, input.size());

    std::vector<uint8_t> again(declared);
    const TLZ77HuffmanResult second = DecodeLZ77Huffman(input, again);
    if (second.Problem != result.Problem || second.Written != result.Written ||
        second.InputOffset != result.InputOffset ||
        (result.Written != 0 && std::memcmp(output.data(), again.data(), result.Written) != 0))
        Broken("a second decode differs", result, declared, input.size());

    if (result.Ok()) {
        const std::vector<uint8_t> encoded = EncodeLZ77Huffman(output);
        std::vector<uint8_t> decoded(declared);
        const TLZ77HuffmanResult round = DecodeLZ77Huffman(encoded, decoded);
        if (!round.Ok() || decoded != output)
            Broken("the output compressed again does not decode to itself", round, declared, encoded.size());
    }
    return 0;
}

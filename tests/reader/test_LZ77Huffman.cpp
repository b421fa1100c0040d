// The LZ77+Huffman decoder: the examples of MS-XCA decoded exactly, every input of a
// table through our compressor and back, damaged streams with the problem each must
// give, and a sweep of cut and flipped streams that must never crash or pass the size.

#include "uLZ77Huffman.h"
#include "uLZ77HuffmanEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Hex(const char* text)
{
    TBytes out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

TBytes Bytes(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

struct TDecoded {
    TLZ77HuffmanResult Result;
    TBytes Output;
};

// Decodes from and into allocations of exactly the sizes given, so that the sanitizers
// see any access beyond them.
TDecoded Decode(const TBytes& input, size_t size)
{
    const std::unique_ptr<uint8_t[]> in(new uint8_t[std::max<size_t>(input.size(), 1)]);
    if (!input.empty())
        std::memcpy(in.get(), input.data(), input.size());
    const std::unique_ptr<uint8_t[]> out(new uint8_t[std::max<size_t>(size, 1)]);
    TDecoded decoded;
    decoded.Result = DecodeLZ77Huffman({in.get(), input.size()}, {out.get(), size});
    decoded.Output.assign(out.get(), out.get() + std::min(decoded.Result.Written, size));
    return decoded;
}

// A code table with the given code length for each listed symbol.
TBytes Table(std::initializer_list<std::pair<unsigned, unsigned>> lengths)
{
    TBytes table(LZ77HuffmanTableSize, 0);
    for (const auto& [symbol, length] : lengths)
        table[symbol / 2] |= static_cast<uint8_t>(length << (4 * (symbol % 2)));
    return table;
}

TBytes Concat(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Repeat(const std::string& part, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += part;
    return s;
}

void SetLength(TBytes& table, unsigned symbol, unsigned length)
{
    table[symbol / 2] = static_cast<uint8_t>((table[symbol / 2] & (0xF0 >> (4 * (symbol % 2)))) |
                                             (length << (4 * (symbol % 2))));
}

// Symbols 0 to 14 with code lengths 1 to 15, and the end symbol with 15: a complete code
// whose last two codes are 15 bits long (0b111111111111110 for 14, all ones for 256).
TBytes DeepTable()
{
    TBytes table(LZ77HuffmanTableSize, 0);
    for (unsigned s = 0; s < 15; ++s)
        SetLength(table, s, s + 1);
    SetLength(table, 256, 15);
    return table;
}

// ---- The examples of MS-XCA section 3.2, typed from that document ----

// "abcdefghijklmnopqrstuvwxyz" as 26 literals and the end symbol.
const char* const Alphabet = R"(
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 50 55 55 55 55 55 55 55 55 55 55 45 44 04
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 d8 52 3e d7 94 11 5b e9 19 5f f9 d6 7c df 8d 04 00 00 00 00
)";

// "abc" 100 times: abc[match: distance = 3, length = 297][EOF].
const char* const Abc300 = R"(
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 30 23 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
 00 00 00 00 00 00 00 00 a8 dc 00 00 ff 26 01
)";

TEST(LZ77Huffman, DecodesTheAlphabetExampleOfMsXca)
{
    const TBytes input = Hex(Alphabet);
    ASSERT_EQ(input.size(), 276u);
    const TDecoded d = Decode(input, 26);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Result.Written, 26u);
    EXPECT_EQ(d.Result.InputOffset, 0u);
    EXPECT_EQ(d.Output, Bytes("abcdefghijklmnopqrstuvwxyz"));
}

TEST(LZ77Huffman, DecodesTheRepeatedAbcExampleOfMsXca)
{
    const TBytes input = Hex(Abc300);
    ASSERT_EQ(input.size(), 263u);
    const TDecoded d = Decode(input, 300);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, Bytes(Repeat("abc", 100)));
}

// The examples with the size declared one byte short or long, and cut by one byte.
TEST(LZ77Huffman, TheExamplesHoldOnlyAtTheirExactSize)
{
    const TBytes alphabet = Hex(Alphabet);
    TDecoded d = Decode(alphabet, 25);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::EndMisplaced);  // 'z' where the end must be
    EXPECT_EQ(d.Result.Written, 25u);
    EXPECT_EQ(d.Result.InputOffset, 256u + 14);  // the word that holds the code of 'z'
    d = Decode(alphabet, 27);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::EndMisplaced);  // the end before the size
    EXPECT_EQ(d.Result.Written, 26u);
    EXPECT_EQ(d.Output, Bytes("abcdefghijklmnopqrstuvwxyz"));
    d = Decode(TBytes(alphabet.begin(), alphabet.end() - 1), 26);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::InputEnded);  // the padding word is cut
    EXPECT_EQ(d.Result.Written, 26u);

    const TBytes abc = Hex(Abc300);
    d = Decode(abc, 299);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::OutputOverrun);  // the match of 297 after "abc"
    EXPECT_EQ(d.Result.Written, 3u);
    EXPECT_EQ(d.Result.InputOffset, 256u);
    d = Decode(abc, 301);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::EndMisplaced);
    EXPECT_EQ(d.Result.Written, 300u);
    d = Decode(TBytes(abc.begin(), abc.end() - 1), 300);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::InputEnded);  // the 16-bit length is cut
    EXPECT_EQ(d.Result.Written, 3u);
    EXPECT_EQ(d.Result.InputOffset, 261u);
}

// A block of Windows' compressor holding more than 65,536 bytes: 65,537 zeros as one
// literal and a match of 65,536 (16-bit length 0xFFFD) in one table. Published by
// Douglas Bagnall on the cifs-protocol list ("[MS-XCA] LZ77 + Huffman: is sometimes
// slightly more than 64k encoded in as block?", November 2022) and confirmed there by
// Microsoft: a match may run past the end of its block.
TEST(LZ77Huffman, DecodesAWindowsBlockLongerThan64KiB)
{
    const TBytes input = Concat(Table({{0, 2}, {256, 2}, {271, 1}}), Hex("00 98 00 00 ff fd ff"));
    const TDecoded d = Decode(input, 65537);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, TBytes(65537, 0));
}

// Symbol 256 before the output is complete is a match of 3 bytes at distance 1, as
// MS-XCA 2.2.4 reads it; our compressor writes it for four equal bytes.
TEST(LZ77Huffman, SymbolEndBeforeTheEndIsAShortMatch)
{
    const TBytes plain = Bytes("xaaaa");
    const TBytes encoded = EncodeLZ77Huffman(plain);
    // The table has codes for 'x', 'a' and 256 and no other symbol.
    for (unsigned s = 0; s < 512; ++s) {
        const unsigned length = (encoded[s / 2] >> (4 * (s % 2))) & 15;
        EXPECT_EQ(length != 0, s == 'x' || s == 'a' || s == 256) << s;
    }
    const TDecoded d = Decode(encoded, plain.size());
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, plain);

    // By hand: 256 is 0, 'a' 10, 'x' 11 (the canonical order: shorter codes first, then
    // by symbol); "x a [256] [256]" is 11 10 0 0 and padding.
    const TBytes hand = Concat(Table({{'x', 2}, {'a', 2}, {256, 1}}), Hex("00 e0 00 00"));
    const TDecoded h = Decode(hand, 5);
    ASSERT_TRUE(h.Result.Ok()) << LZ77HuffmanProblemText(h.Result.Problem);
    EXPECT_EQ(h.Output, plain);
}

// A 16-bit zero announces a 32-bit length (MS-XCA 2.1.4.3); a value below 15 in either
// form is an error.
TEST(LZ77Huffman, ReadsTheLongLengthForms)
{
    // 'a' 0, 256 10, 271 (length nibble 15, distance 1) 11: "a [271] [256]" is 0 11 10.
    const TBytes table = Table({{'a', 1}, {256, 2}, {271, 2}});
    TDecoded d = Decode(Concat(table, Hex("00 70 00 00 ff 00 00 14 00 00 00")), 24);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, TBytes(24, 'a'));  // 1 + (0x14 + 3)
    d = Decode(Concat(table, Hex("00 70 00 00 ff 00 00 05 00 00 00")), 24);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::BadLength);
    EXPECT_EQ(d.Result.InputOffset, 256u + 4 + 1 + 2);
    d = Decode(Concat(table, Hex("00 70 00 00 ff 0e 00")), 18);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::BadLength);
    EXPECT_EQ(d.Result.InputOffset, 256u + 4 + 1);
    EXPECT_EQ(d.Result.Written, 1u);
    d = Decode(Concat(table, Hex("00 70 00 00 ff 0f 00")), 19);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, TBytes(19, 'a'));  // the smallest 16-bit value, 15: length 18
    d = Decode(Concat(table, Hex("00 70 00 00 ff 00 00 14 00 00")), 24);
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::InputEnded);
    EXPECT_EQ(d.Result.InputOffset, 256u + 4 + 1 + 2);
}

// Codes of 15 bits, the longest, which the decoder finds in its second-level table.
TEST(LZ77Huffman, DecodesCodesOfFifteenBits)
{
    // 14 then the end: 111111111111110 111111111111111, 30 bits in three words.
    TDecoded d = Decode(Concat(DeepTable(), Hex("fd ff fc ff 00 00")), 1);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, TBytes{14});
    // 0, 1, 2 (codes 0, 10, 110), then the end.
    d = Decode(Concat(DeepTable(), Hex("ff 5b 00 f8 00 00")), 3);
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Output, (TBytes{0, 1, 2}));
}

// ---- decode(encode(x)) == x ----

struct TRoundTrip {
    std::string Name;
    TBytes Plain;
    bool Matches = true;
};

// A run of `length` equal bytes after a literal: one match of exactly `length` bytes.
TBytes RunOf(size_t length)
{
    return Concat(Concat(Bytes("A"), TBytes(length + 1, 'z')), Bytes("B"));
}

std::vector<TRoundTrip> RoundTrips()
{
    std::vector<TRoundTrip> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one_byte", {0x42}});
    cases.push_back({"one_zero", {0}});
    TBytes all(256);
    for (unsigned i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    cases.push_back({"all_byte_values", all});
    cases.push_back({"all_byte_values_twice", Concat(all, all)});
    cases.push_back({"four_equal_bytes", Bytes("xaaaa")});
    for (size_t length : {3,   4,   10,   16,    17,    18,    19,    100,   271,   272,   273,   274,
                          289, 290, 1000, 65533, 65534, 65535, 65536, 65537, 65538, 65539, 70000, 140000})
        cases.push_back({"run_" + std::to_string(length), RunOf(length)});
    cases.push_back({"zeros_1MiB", TBytes(1 << 20, 0)});
    cases.push_back({"abc_300", Bytes(Repeat("abc", 100))});
    cases.push_back({"text_10000", LZ77HuffmanSampleText(10000)});
    cases.push_back({"text_200000", LZ77HuffmanSampleText(200000, 7)});
    cases.push_back({"pages_65536", LZ77HuffmanSamplePages(65536)});
    cases.push_back({"pages_300000", LZ77HuffmanSamplePages(300000, 3)});
    cases.push_back({"random_1000", LZ77HuffmanSampleRandom(1000)});
    cases.push_back({"random_65536", LZ77HuffmanSampleRandom(65536)});
    cases.push_back({"random_65537", LZ77HuffmanSampleRandom(65537)});
    cases.push_back({"random_200000", LZ77HuffmanSampleRandom(200000)});
    cases.push_back({"text_65535", LZ77HuffmanSampleText(65535, 2)});
    cases.push_back({"text_65536", LZ77HuffmanSampleText(65536, 2)});
    cases.push_back({"text_65537", LZ77HuffmanSampleText(65537, 2)});
    cases.push_back({"text_131072", LZ77HuffmanSampleText(131072, 2)});
    // Text, then a copy of it 60,000 bytes on: distances with 15 extra bits, across blocks.
    TBytes far = LZ77HuffmanSampleText(5000, 9);
    far = Concat(Concat(far, LZ77HuffmanSampleRandom(55000, 9)), far);
    cases.push_back({"far_repeat", far});
    // Literals only.
    cases.push_back({"literals_empty", {}, false});
    cases.push_back({"literals_one_byte", {7}, false});
    cases.push_back({"literals_all_byte_values", all, false});
    cases.push_back({"literals_text_200000", LZ77HuffmanSampleText(200000, 4), false});
    cases.push_back({"literals_run_70000", TBytes(70000, 'q'), false});
    // Symbol counts of the Fibonacci numbers, whose Huffman code is 21 bits deep and
    // must be limited to 15.
    TBytes skewed;
    for (size_t symbol = 0, a = 1, b = 1; symbol < 22; ++symbol, b = a + b, a = b - a)
        skewed.insert(skewed.end(), a, static_cast<uint8_t>(symbol));
    cases.push_back({"literals_fibonacci_counts", skewed, false});
    cases.push_back({"fibonacci_counts", skewed});
    return cases;
}

void PrintTo(const TRoundTrip& c, std::ostream* os)
{
    *os << c.Name;
}

class LZ77HuffmanRoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(LZ77HuffmanRoundTrip, DecodesToTheInput)
{
    const TRoundTrip& c = GetParam();
    TLZ77HuffmanEncodeOptions options;
    options.Matches = c.Matches;
    const TBytes encoded = EncodeLZ77Huffman(c.Plain, options);
    const size_t tables =
        std::max<size_t>(1, (c.Plain.size() + LZ77HuffmanBlockSize - 1) / LZ77HuffmanBlockSize);
    ASSERT_GE(encoded.size(), tables * (LZ77HuffmanTableSize + 4));
    const TDecoded d = Decode(encoded, c.Plain.size());
    ASSERT_TRUE(d.Result.Ok()) << LZ77HuffmanProblemText(d.Result.Problem) << " at " << d.Result.InputOffset
                               << " after " << d.Result.Written << " bytes";
    EXPECT_EQ(d.Result.Written, c.Plain.size());
    EXPECT_TRUE(d.Output == c.Plain);
    if (!c.Matches) {
        // Literals only: no code for a match symbol in the first table.
        for (unsigned s = 257; s < 512; ++s)
            ASSERT_EQ((encoded[s / 2] >> (4 * (s % 2))) & 15, 0) << s;
    }
    // Every stream is valid only at its own size.
    if (!c.Plain.empty()) {
        EXPECT_FALSE(Decode(encoded, c.Plain.size() - 1).Result.Ok());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LZ77HuffmanRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<TRoundTrip>& info) { return info.param.Name; });

// The compressor uses every length form: the size of a run's stream grows by the extra
// byte from 18 bytes on and by the 16-bit value from 273 bytes on.
TEST(LZ77Huffman, EncoderUsesEachLengthForm)
{
    const size_t nibble = EncodeLZ77Huffman(RunOf(17)).size();
    EXPECT_EQ(EncodeLZ77Huffman(RunOf(3)).size(), nibble);
    EXPECT_EQ(EncodeLZ77Huffman(RunOf(18)).size(), nibble + 1);
    EXPECT_EQ(EncodeLZ77Huffman(RunOf(272)).size(), nibble + 1);
    EXPECT_EQ(EncodeLZ77Huffman(RunOf(273)).size(), nibble + 3);
    EXPECT_EQ(EncodeLZ77Huffman(RunOf(60000)).size(), nibble + 3);
    // A megabyte of zeros: 16 tables and little else.
    EXPECT_LT(EncodeLZ77Huffman(TBytes(1 << 20, 0)).size(), 16u * (256 + 16));
    // Random bytes do not shrink, and grow by little more than the tables.
    const TBytes random = LZ77HuffmanSampleRandom(200000);
    const size_t size = EncodeLZ77Huffman(random).size();
    EXPECT_LT(size, random.size() + random.size() / 50 + 4 * 300);
    // Page-like data compresses well.
    EXPECT_LT(EncodeLZ77Huffman(LZ77HuffmanSamplePages(1 << 20)).size(), (1u << 20) / 4);
}

// ---- Damaged streams ----

struct TDamage {
    std::string Name;
    TBytes Input;
    size_t Size;
    TLZ77HuffmanProblem Problem;
    size_t Written;
    size_t InputOffset;
};

std::vector<TDamage> Damages()
{
    std::vector<TDamage> cases;
    const TBytes alphabet = Hex(Alphabet);
    const TBytes text = Bytes("hello, world, hello, world, hello, world!");
    const TBytes textEncoded = EncodeLZ77Huffman(text);
    const TBytes literals = EncodeLZ77Huffman(LZ77HuffmanSampleText(3000, 5), {false});
    using P = TLZ77HuffmanProblem;

    cases.push_back({"empty_input", {}, 10, P::InputEnded, 0, 0});
    cases.push_back({"empty_input_size_0", {}, 0, P::InputEnded, 0, 0});
    cases.push_back(
        {"truncated_table", TBytes(alphabet.begin(), alphabet.begin() + 100), 26, P::InputEnded, 0, 0});
    cases.push_back(
        {"table_only", TBytes(alphabet.begin(), alphabet.begin() + 256), 26, P::InputEnded, 0, 256});
    cases.push_back(
        {"table_and_one_word", TBytes(alphabet.begin(), alphabet.begin() + 258), 26, P::InputEnded, 0, 256});
    // Literals only, cut in the middle: whatever was decoded is the text so far.
    cases.push_back({"truncated_bit_stream", TBytes(literals.begin(), literals.begin() + 1000), 3000,
                     P::InputEnded, 1357, 1000});

    TBytes over = alphabet;
    over[48] = 0x40;  // 'a' 4 bits instead of 5: more codes than the code space holds
    cases.push_back({"over_subscribed_table", over, 26, P::BadTable, 0, 0});
    TBytes incomplete = alphabet;
    incomplete[128] = 0x05;  // the end symbol 5 bits instead of 4: a gap in the code space
    cases.push_back({"incomplete_table", incomplete, 26, P::BadTable, 0, 0});
    cases.push_back({"all_zero_table", Concat(TBytes(256, 0), Hex("00 00 00 00")), 1, P::BadTable, 0, 0});
    cases.push_back(
        {"single_symbol_table", Concat(Table({{256, 1}}), Hex("00 00 00 00")), 0, P::BadTable, 0, 0});
    // Lengths 1 to 15 and a second 15 fill the code space; a third 15 is one code too many.
    TBytes deep = DeepTable();
    SetLength(deep, 16, 15);
    cases.push_back({"over_subscribed_at_15_bits", Concat(deep, Hex("00 00 00 00")), 1, P::BadTable, 0, 0});

    // 'a' 0, 272 (length 3, distance 2 or 3) 1.
    const TBytes matchTable = Table({{'a', 1}, {272, 1}});
    cases.push_back(
        {"match_before_start", Concat(matchTable, Hex("00 80 00 00")), 10, P::MatchBeforeStart, 0, 256});
    cases.push_back({"match_before_start_after_a", Concat(matchTable, Hex("00 40 00 00")), 10,
                     P::MatchBeforeStart, 1, 256});
    // "a a a [272]" with distance bit 0 (distance 2): 0 0 0 1 0.
    cases.push_back(
        {"match_passes_size", Concat(matchTable, Hex("00 10 00 00")), 4, P::OutputOverrun, 3, 256});

    // "hello, world, " then a match of 26 bytes and "!".
    cases.push_back(
        {"declared_size_smaller", textEncoded, text.size() - 1, P::EndMisplaced, text.size() - 1, 0});
    cases.push_back(
        {"declared_size_smaller_inside_a_match", textEncoded, text.size() - 5, P::OutputOverrun, 14, 0});
    cases.push_back({"declared_size_larger", textEncoded, text.size() + 5, P::EndMisplaced, text.size(), 0});
    cases.push_back({"declared_size_much_larger", textEncoded, 100000, P::EndMisplaced, text.size(), 0});
    // 'a' 0 and 'b' 1 and no end symbol at all: after "ab" the padding decodes as 'a'.
    cases.push_back({"missing_end_symbol", Concat(Table({{'a', 1}, {'b', 1}}), Hex("00 40 00 00")), 2,
                     P::EndMisplaced, 2, 256});
    cases.push_back({"trailing_input", Concat(textEncoded, Hex("00 00")), text.size(), P::EndMisplaced,
                     text.size(), textEncoded.size()});
    cases.push_back({"trailing_byte", Concat(alphabet, Hex("00")), 26, P::EndMisplaced, 26, 276});
    // 'a' 0, 271 (long length, distance 1) 1: a 16-bit length of 14 after the byte 255.
    const TBytes longTable = Table({{'a', 1}, {271, 1}});
    cases.push_back(
        {"bad_16_bit_length", Concat(longTable, Hex("00 40 00 00 ff 0e 00")), 100, P::BadLength, 1, 261});
    cases.push_back(
        {"length_byte_missing", Concat(longTable, Hex("00 40 00 00")), 100, P::InputEnded, 1, 260});
    cases.push_back(
        {"length_word_missing", Concat(longTable, Hex("00 40 00 00 ff 0e")), 100, P::InputEnded, 1, 261});
    return cases;
}

void PrintTo(const TDamage& c, std::ostream* os)
{
    *os << c.Name;
}

class LZ77HuffmanDamage : public testing::TestWithParam<TDamage> {};

TEST_P(LZ77HuffmanDamage, GivesItsProblem)
{
    const TDamage& c = GetParam();
    const TDecoded d = Decode(c.Input, c.Size);
    EXPECT_EQ(d.Result.Problem, c.Problem) << LZ77HuffmanProblemText(d.Result.Problem);
    EXPECT_EQ(d.Result.Written, c.Written);
    if (c.Name.rfind("declared_size", 0) != 0) {
        EXPECT_EQ(d.Result.InputOffset, c.InputOffset);
    }
    EXPECT_LE(d.Result.InputOffset, c.Input.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, LZ77HuffmanDamage, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<TDamage>& info) { return info.param.Name; });

TEST(LZ77Huffman, TruncatedBitStreamKeepsTheTextDecodedSoFar)
{
    const TBytes plain = LZ77HuffmanSampleText(3000, 5);
    const TBytes encoded = EncodeLZ77Huffman(plain, {false});
    const TDecoded d = Decode(TBytes(encoded.begin(), encoded.begin() + 1000), plain.size());
    EXPECT_EQ(d.Result.Problem, TLZ77HuffmanProblem::InputEnded);
    EXPECT_EQ(d.Output, TBytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(d.Result.Written)));
}

TEST(LZ77Huffman, EveryProblemHasWords)
{
    using P = TLZ77HuffmanProblem;
    for (P p : {P::None, P::BadTable, P::InputEnded, P::BadLength, P::MatchBeforeStart, P::OutputOverrun,
                P::EndMisplaced}) {
        const std::string text = LZ77HuffmanProblemText(p);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[0]))) << text;  // it goes inside a sentence
    }
    EXPECT_STREQ(LZ77HuffmanProblemText(P::BadTable), "the code table is not a valid prefix code");
}

// ---- Cut and flipped streams ----

struct TSweepInput {
    const char* Name;
    TBytes Plain;
};

TEST(LZ77Huffman, CutStreamsFailAndKeepAValidPrefix)
{
    const std::vector<TSweepInput> inputs = {
        {"text", LZ77HuffmanSampleText(5000, 11)},
        {"pages", LZ77HuffmanSamplePages(140000, 5)},
        {"abc", Bytes(Repeat("abc", 100))},
        {"aaaa", Bytes(Repeat("xaaaa", 40))},
    };
    for (const TSweepInput& in : inputs) {
        const TBytes encoded = EncodeLZ77Huffman(in.Plain);
        const size_t step = encoded.size() > 4000 ? 7 : 1;
        size_t cuts = 0;
        for (size_t length = 0; length < encoded.size(); length += step, ++cuts) {
            const TDecoded d =
                Decode(TBytes(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length)),
                       in.Plain.size());
            ASSERT_TRUE(d.Result.Problem == TLZ77HuffmanProblem::InputEnded ||
                        d.Result.Problem == TLZ77HuffmanProblem::EndMisplaced)
                << in.Name << " cut to " << length << ": " << LZ77HuffmanProblemText(d.Result.Problem);
            ASSERT_LE(d.Result.Written, in.Plain.size());
            ASSERT_LE(d.Result.InputOffset, length);
            ASSERT_TRUE(std::equal(d.Output.begin(), d.Output.end(), in.Plain.begin()))
                << in.Name << " " << length;
        }
        EXPECT_GT(cuts, 30u);
    }
}

TEST(LZ77Huffman, FlippedBitsNeverPassTheSize)
{
    const std::vector<TSweepInput> inputs = {
        {"text", LZ77HuffmanSampleText(4000, 12)},
        {"pages", LZ77HuffmanSamplePages(70000, 6)},
        {"runs", Concat(Concat(TBytes(300, 1), LZ77HuffmanSampleText(200, 1)), TBytes(70000, 2))},
    };
    size_t failures = 0;
    size_t flips = 0;
    for (const TSweepInput& in : inputs) {
        const TBytes encoded = EncodeLZ77Huffman(in.Plain);
        const size_t step = std::max<size_t>(1, encoded.size() / 1500);
        for (size_t at = 0; at < encoded.size(); at += step) {
            for (unsigned bit = 0; bit < 8; bit += (at < 256 ? 1 : 3)) {
                TBytes damaged = encoded;
                damaged[at] ^= static_cast<uint8_t>(1u << bit);
                const TDecoded d = Decode(damaged, in.Plain.size());
                ++flips;
                ASSERT_LE(d.Result.Written, in.Plain.size());
                ASSERT_LE(d.Result.InputOffset, damaged.size());
                if (at < LZ77HuffmanTableSize) {
                    // Any change of one code length breaks the code.
                    ASSERT_EQ(d.Result.Problem, TLZ77HuffmanProblem::BadTable) << in.Name << " " << at;
                    ASSERT_EQ(d.Result.InputOffset, 0u);
                }
                if (d.Result.Ok()) {
                    ASSERT_EQ(d.Result.Written, in.Plain.size());
                    ASSERT_EQ(d.Result.InputOffset, 0u);
                } else {
                    ++failures;
                }
                // The same input gives the same answer.
                const TDecoded again = Decode(damaged, in.Plain.size());
                ASSERT_EQ(again.Result.Problem, d.Result.Problem);
                ASSERT_EQ(again.Result.Written, d.Result.Written);
                ASSERT_EQ(again.Result.InputOffset, d.Result.InputOffset);
            }
        }
    }
    // Most flips are caught, by the code table and the end-of-stream rule. The format has
    // no check value: a flip inside a code often gives another code of the same length,
    // and a flip in the bits of a distance another distance, and those decode to the
    // declared size (about a third of the flips here, half of those in text).
    EXPECT_GT(failures, flips / 2);
}

}  // namespace

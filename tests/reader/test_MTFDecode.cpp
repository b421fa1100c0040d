#include "uMTFDecode.h"
#include "uMemoryFile.h"
#include "uWideIntegerText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct TLSNCase {
    int32_t A, B;
    uint16_t C;
    std::string Text;
};

class DecodeLSNTest : public testing::TestWithParam<TLSNCase> {};

TEST_P(DecodeLSNTest, GivesExactDecimal)
{
    const TLSNCase& c = GetParam();
    EXPECT_EQ(ToString(DecodeLSN(c.A, c.B, c.C)), c.Text);
    const __int128 expected =
        static_cast<__int128>(c.A) * 1000000000000000LL + static_cast<int64_t>(c.B) * 100000 + c.C;
    EXPECT_EQ(ToString(DecodeLSN(c.A, c.B, c.C)), Reference(expected));
}

// Every sign combination and size of the three parts, against 128-bit arithmetic.
TEST(BigInteger, DecodeLSNMatchesWideIntegers)
{
    std::mt19937_64 random(4242);
    const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, 10000, -10000};
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = i < 49 ? edges[i % 7] : static_cast<int32_t>(random()) >> (random() % 32);
        const int32_t b = i < 49 ? edges[i / 7] : static_cast<int32_t>(random()) >> (random() % 32);
        const auto c = static_cast<uint16_t>(random());
        const __int128 expected =
            static_cast<__int128>(a) * 1000000000000000LL + static_cast<int64_t>(b) * 100000 + c;
        const TBigInteger lsn = DecodeLSN(a, b, c);
        ASSERT_EQ(ToString(lsn), Reference(expected)) << a << " " << b << " " << c;
        ASSERT_TRUE(lsn.Digits.empty() || lsn.Digits.back() != 0);
        ASSERT_EQ(lsn.Negative && !lsn.Digits.empty(), expected < 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeLSNTest,
                         testing::Values(TLSNCase{47, 416, 1, "47000000041600001"},
                                         TLSNCase{0, 100000, 0, "10000000000"},
                                         TLSNCase{0, 0, 65535, "65535"}, TLSNCase{0, 0, 0, "0"},
                                         TLSNCase{INT32_MAX, INT32_MAX, 65535, "2147483647214748364765535"},
                                         TLSNCase{INT32_MIN, INT32_MIN, 0, "-2147483648214748364800000"},
                                         TLSNCase{0, -1, 5, "-99995"},
                                         TLSNCase{1, -1, 0, "999999999900000"}));

// A block that the block reader delivers is read in place where its bytes lie in one run
// of the ring, and byte by byte beyond; both must give what the same bytes held in memory
// give, also where the run ends inside a value and where the file ends inside the block.
TEST(MTFBlock, ReadsTheSameThroughTheBlockReaderAsFromMemory)
{
    constexpr int64_t FileSize = 5 * TMTFFileReader::PieceSize + 300;
    std::vector<uint8_t> file(static_cast<size_t>(FileSize));
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>((i * 7 + i / 251 + 1) & 0xFF);
    // Two UTF-16 strings and one narrow string across the boundary of the fourth piece.
    const size_t boundary = 4 * TMTFFileReader::PieceSize;
    for (size_t i = 0; i < 12; ++i)
        file[boundary - 6 + i] = i % 2 == 0 ? static_cast<uint8_t>('a' + i) : 0;
    struct TCase {
        const char* Name;
        int64_t Start;
        int32_t Count;
    };
    const TCase cases[] = {
        {"inside the first piece", 100, 600},
        {"across pieces the first read brought in", 4000, 8000},
        {"from the last piece read into one not yet read", boundary - 200, 1000},
        {"a value split by the end of the pieces read", boundary - 3, 64},
        {"ending beyond the end of the file", FileSize - 50, 400},
    };
    for (const TCase& c : cases) {
        auto api = std::make_shared<TMemoryFileApi>();
        api->Add("x.bak", file);
        TMTFFileReader reader(api);
        ASSERT_TRUE(reader.Open(u"x.bak")) << c.Name;
        const TMTFBlock read{reader.ReadView(c.Count, c.Start)};
        const auto delivered = static_cast<size_t>(std::min<int64_t>(c.Count, FileSize - c.Start));
        ASSERT_EQ(static_cast<size_t>(read.Length()), delivered) << c.Name;
        const std::vector<uint8_t> copy(file.begin() + c.Start,
                                        file.begin() + c.Start + static_cast<int64_t>(delivered));
        const TMTFBlock held{copy};
        for (size_t at = 0; at < delivered + 8; ++at) {
            ASSERT_EQ(read.U8(at), held.U8(at)) << c.Name << " at " << at;
            ASSERT_EQ(read.U16(at), held.U16(at)) << c.Name << " at " << at;
            ASSERT_EQ(read.U32(at), held.U32(at)) << c.Name << " at " << at;
            ASSERT_EQ(read.U64(at), held.U64(at)) << c.Name << " at " << at;
            ASSERT_EQ(read.Guid(at), held.Guid(at)) << c.Name << " at " << at;
            ASSERT_EQ(read.Date(at), held.Date(at)) << c.Name << " at " << at;
        }
        for (const int type : {1, 2})
            for (const uint16_t offset : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(delivered / 2)}) {
                const TTapeAddress address{static_cast<uint16_t>(std::min<size_t>(40, delivered - offset)),
                                           offset};
                EXPECT_EQ(DecodeMTFString(read, read.Length(), type, address),
                          DecodeMTFString(held, held.Length(), type, address))
                    << c.Name << " type " << type << " at " << offset;
            }
    }
}

// The string across the piece boundary in the test above, read as the walk reads a
// name: this is where a view that only looked at its first piece went wrong.
TEST(MTFBlock, StringAcrossTheEndOfTheFirstPieceReadsWhole)
{
    constexpr size_t Boundary = TMTFFileReader::PieceSize;
    std::vector<uint8_t> file(3 * Boundary, 0);
    const std::u16string name = u"database across";
    for (size_t i = 0; i < name.size(); ++i)
        file[Boundary - 10 + 2 * i] = static_cast<uint8_t>(name[i]);
    auto api = std::make_shared<TMemoryFileApi>();
    api->Add("x.bak", file);
    TMTFFileReader reader(api);
    ASSERT_TRUE(reader.Open(u"x.bak"));
    // Only the first piece is read when the view is made; the second comes when needed.
    const TMTFBlock block{reader.ReadView(2000, Boundary - 1000)};
    EXPECT_EQ(DecodeMTFString(block, block.Length(), 2, {static_cast<uint16_t>(2 * name.size()), 990}), name);
}

TEST(MTFDate, AnInvalidDateSaysWhyAndAValidOneLeavesTheProblemAlone)
{
    std::u16string problem = u"untouched";
    const uint8_t valid[5] = {0x1F, 0x69, 0x9E, 0xC7, 0xAD};
    EXPECT_NE(DecodeMTFDate(valid, problem), 0);
    EXPECT_EQ(problem, u"untouched");
    // 2010, month 15, day 1.
    const uint8_t badMonth[5] = {0x1F, 0x6B, 0xC2, 0x00, 0x00};
    problem.clear();
    EXPECT_EQ(DecodeMTFDate(badMonth, problem), 0);
    EXPECT_EQ(problem, u"''2010/15/1 0:0:0.0'' is not a valid date and time");
}

}  // namespace

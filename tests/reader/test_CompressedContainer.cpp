// Compressed containers read through the container layer: the same sets, error lines and
// warnings as the plain stream they hold, a handful of reads for the metadata of a large
// backup, and damage said with its byte position and never worse than a stopped read.

#include "uContainerWriter.h"
#include "uFixtureBuilder.h"
#include "uLZ77HuffmanEncoder.h"
#include "uMemoryFile.h"
#include "uReaderInvariants.h"
#include "uTextConvert.h"
#include "u_MTFReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TRead {
    TBackupFileReport Report;
    std::shared_ptr<TMemoryFileApi> Api;

    [[nodiscard]] std::vector<std::string> Errors() const
    {
        std::vector<std::string> lines;
        for (const auto& line : Report.ErrorLines)
            lines.push_back(Utf16ToUtf8(line));
        return lines;
    }
    [[nodiscard]] std::vector<std::string> Warnings() const
    {
        std::vector<std::string> lines;
        for (const auto& line : Report.Warnings)
            lines.push_back(Utf16ToUtf8(line));
        return lines;
    }
};

TRead Read(const std::vector<uint8_t>& bytes)
{
    TRead read;
    read.Api = std::make_shared<TMemoryFileApi>();
    read.Api->Add("backup.bak", bytes);
    TReadOptions options;
    options.Api = read.Api;
    read.Report = ReadBackupFile(u"backup.bak", options);
    return read;
}

// The sets with the two values that only a container sets taken as a plain file has them.
TBackupSets AsPlain(TBackupSets sets)
{
    for (TBackupDetails& set : sets) {
        set.Header.Compressed = false;
        set.Header.CompressedBackupSize = set.Header.BackupSize;
    }
    return sets;
}

TBackupSetSpec SetOf(char type, uint16_t number, size_t files = 2, uint64_t data = 65536 * 3)
{
    TBackupSetSpec spec;
    spec.Scin.TypeLetter = type;
    spec.Sset.DataSetNumber = number;
    spec.Sset.Name = {u"Set " + Utf8ToUtf16(std::to_string(number))};
    spec.DataLength = data;
    while (spec.Files.size() < files) {
        TSfinSpec file;
        file.FileID = static_cast<int32_t>(spec.Files.size() + 1);
        file.LogicalName = u"Sales_" + Utf8ToUtf16(std::to_string(file.FileID));
        file.PhysicalName = u"D:\\Data\\" + file.LogicalName + u".ndf";
        spec.Files.push_back(file);
    }
    return spec;
}

struct TShape {
    const char* Name;
    std::function<void(TFixtureBuilder&)> Build;
    TContainerOptions Options;
};

TContainerOptions Version1()
{
    TContainerOptions options;
    options.Version = 1;
    return options;
}

TContainerOptions NoMap()
{
    TContainerOptions options;
    options.Index = false;
    options.FilemarkList = false;
    return options;
}

TContainerOptions SmallRecords()
{
    TContainerOptions options;
    options.RecordBytes = 4096;
    return options;
}

const std::vector<TShape>& Shapes()
{
    static const std::vector<TShape> shapes = {
        {"one full backup shaped as the server writes it",
         [](TFixtureBuilder& b) { b.RealShapedFile({SetOf('D', 1)}); },
         {}},
        {"five appended sets: full, differential, logs",
         [](TFixtureBuilder& b) {
             b.RealShapedFile({SetOf('D', 1), SetOf('I', 2), SetOf('L', 3), SetOf('L', 4), SetOf('L', 5)});
         },
         {}},
        {"a set of forty database files",
         [](TFixtureBuilder& b) { b.RealShapedFile({SetOf('D', 1, 40)}); },
         {}},
        {"one stripe of a two-stripe media set",
         [](TFixtureBuilder& b) { b.RealShapedFile({SetOf('D', 1)}, Stripe(2, 2)); },
         {}},
        {"a version-1 container with its 8-byte record headers",
         [](TFixtureBuilder& b) {
             b.RealShapedFile({SetOf('D', 1), SetOf('L', 2)});
         },
         Version1()},
        {"no index and no filemark list: the record chain alone",
         [](TFixtureBuilder& b) {
             b.RealShapedFile({SetOf('D', 1), SetOf('L', 2)});
         },
         NoMap()},
        {"records of 4 KiB, metadata across records",
         [](TFixtureBuilder& b) {
             b.RealShapedFile({SetOf('D', 1, 12), SetOf('L', 2)});
         },
         SmallRecords()},
        {"the fixture layout, filemarks anywhere in the stream",
         [](TFixtureBuilder& b) {
             b.BackupFile({SetOf('D', 1), SetOf('L', 2)});
         },
         {}},
        {"ten appended sets in the fixture layout, more segments than records kept decoded",
         [](TFixtureBuilder& b) {
             std::vector<TBackupSetSpec> sets;
             for (uint16_t n = 1; n <= 10; ++n)
                 sets.push_back(SetOf(n == 1 ? 'D' : 'L', n, 2, 1000));
             b.BackupFile(sets);
         },
         {}},
        {"a set cut short before its end",
         [](TFixtureBuilder& b) {
             b.RealShapedFile({SetOf('D', 1)});
             b.Data.resize(b.Data.size() - 1200);
         },
         {}},
    };
    return shapes;
}

class ContainerShapes : public testing::TestWithParam<size_t> {};

TEST_P(ContainerShapes, ReadTheSameAsThePlainStream)
{
    const TShape& shape = Shapes()[GetParam()];
    TFixtureBuilder b;
    shape.Build(b);
    const TRead plain = Read(b.Data);
    const std::vector<uint8_t> container = CompressedContainer(b.Data, shape.Options);
    const TRead compressed = Read(container);

    ASSERT_TRUE(compressed.Report.Container.Present);
    EXPECT_EQ(compressed.Report.Container.Version, shape.Options.Version);
    EXPECT_TRUE(compressed.Report.Container.Unreadable.empty());
    EXPECT_EQ(compressed.Report.FileSize, plain.Report.FileSize) << "the stream has the plain file's size";
    EXPECT_EQ(compressed.Report.Container.FileBytes, static_cast<int64_t>(container.size()));
    EXPECT_EQ(AsPlain(compressed.Report.Sets), plain.Report.Sets);
    EXPECT_EQ(compressed.Errors(), plain.Errors());
    EXPECT_EQ(compressed.Warnings(), plain.Warnings());

    // Every set says it is compressed, and the sets' shares of the container lie within it.
    int64_t total = 0;
    for (const TBackupDetails& set : compressed.Report.Sets) {
        EXPECT_TRUE(set.Header.Compressed);
        EXPECT_GT(set.Header.CompressedBackupSize, 0);
        total += set.Header.CompressedBackupSize;
    }
    EXPECT_LE(total, static_cast<int64_t>(container.size()));
    for (const TBackupDetails& set : plain.Report.Sets) {
        EXPECT_FALSE(set.Header.Compressed);
        EXPECT_EQ(set.Header.CompressedBackupSize, set.Header.BackupSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ContainerShapes, testing::Range<size_t>(0, Shapes().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = Shapes()[info.param].Name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// Fills the body of every data stream with database pages, which compress as real ones
// do: a record of them is kibibytes, not the few bytes of a record of zeros.
void FillPages(TFixtureBuilder& b)
{
    const std::vector<uint8_t> pages = LZ77HuffmanSamplePages(1 << 20);
    for (size_t at = 0; at + 22 <= b.Data.size(); ++at) {
        if (std::memcmp(b.Data.data() + at, "MQDA", 4) != 0)
            continue;
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i)
            length |= uint64_t{b.Data[at + 8 + static_cast<size_t>(i)]} << (8 * i);
        for (uint64_t i = 0; i < length && at + 22 + i < b.Data.size(); ++i)
            b.Data[at + 22 + i] = pages[i % pages.size()];
        at += 22 + length;
    }
}

// A full backup whose data stream fills a hundred records: the metadata comes from the
// first records, the index and the records it names, never from the pages between.
TEST(CompressedContainer, SkipsThePagesByItsIndexAndFilemarkList)
{
    TFixtureBuilder b;
    b.RealShapedFile({SetOf('D', 1, 2, 100 * 65536)});
    FillPages(b);
    const std::vector<uint8_t> mapped = CompressedContainer(b.Data);
    const std::vector<uint8_t> chained = CompressedContainer(b.Data, NoMap());

    const TRead byMap = Read(mapped);
    const TRead byChain = Read(chained);
    ASSERT_EQ(byMap.Report.Sets.size(), 1u);
    EXPECT_TRUE(byMap.Report.ErrorLines.empty());
    EXPECT_EQ(byMap.Report.Sets, byChain.Report.Sets);
    // A few kibibytes around the metadata, not the header of every record.
    EXPECT_LE(byMap.Api->ReadCount, 24);
    EXPECT_LE(byMap.Api->BytesDelivered, 64 * 1024);
    EXPECT_GE(byChain.Api->ReadCount, 100) << "without the map every record header is read";
    EXPECT_LT(byMap.Api->BytesDelivered * 10, static_cast<int64_t>(mapped.size()));
}

// The last block of a real file lists every earlier filemark, and an index ends the
// segment that holds the data: both are written where the server writes them.
TEST(CompressedContainer, WriterLaysOutMarkersIndexAndFilemarksAsTheServerDoes)
{
    TFixtureBuilder b;
    b.RealShapedFile({SetOf('D', 1)});
    const std::vector<uint8_t> c = CompressedContainer(b.Data);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(c[at] | c[at + 1] << 8 | c[at + 2] << 16 | uint32_t{c[at + 3]} << 24);
    };
    ASSERT_EQ(std::memcmp(c.data(), "MSSQLBAK", 8), 0);
    EXPECT_EQ(u32(8), 2u);
    EXPECT_EQ(c[0x1E0], 0x21) << "the first record";
    ASSERT_EQ(c.size() % 512, 0u);
    const size_t last = c.size() - 512;
    ASSERT_EQ(std::memcmp(c.data() + last, "SFMB", 4), 0) << "a filemark is the last block";
    const uint32_t listed = u32(last + 56);
    EXPECT_EQ(listed, 2u) << "the set's filemark and the end-of-set filemark before it";
    for (uint32_t i = 0; i < listed; ++i)
        EXPECT_EQ(std::memcmp(c.data() + u32(last + 60 + 4 * i), "SFMB", 4), 0) << "entry " << i;
    // The index of the data segment: its first 16 bytes repeated just before a filemark.
    bool index = false;
    for (size_t at = 512; at + 16 <= c.size(); at += 512)
        if (std::memcmp(c.data() + at, "SFMB", 4) == 0 && c[at - 16] == 1 && c[at - 14] == 1)
            index = u32(at - 12) >= 1;
    EXPECT_TRUE(index);
}

struct TDamage {
    const char* Name;
    // Changes the container; gets its bytes and the offsets of its parts.
    std::function<void(std::vector<uint8_t>&)> Apply;
    // A part of an error line or warning the read must give.
    std::string Says;
};

size_t FindTag(const std::vector<uint8_t>& c, const char* tag, size_t from = 0)
{
    for (size_t at = from; at + 4 <= c.size(); ++at)
        if (std::memcmp(c.data() + at, tag, 4) == 0)
            return at;
    return c.size();
}

// The record headers of a container, from its first on.
std::vector<size_t> Records(const std::vector<uint8_t>& c)
{
    std::vector<size_t> records;
    size_t at = 0x1E0;
    while (at + 4 <= c.size()) {
        if (c[at] == 0x21) {
            records.push_back(at);
            at += 28 + (c[at + 2] | c[at + 3] << 8);
            continue;
        }
        // A marker: on to the next filemark, then one block further.
        const size_t filemark = FindTag(c, "SFMB", at);
        at = filemark + 512;
    }
    return records;
}

TEST(CompressedContainer, DamageIsSaidWithItsBytePosition)
{
    TFixtureBuilder b;
    b.RealShapedFile({SetOf('D', 1), SetOf('L', 2)});
    const std::vector<uint8_t> good = CompressedContainer(b.Data);
    const std::vector<size_t> records = Records(good);
    ASSERT_GE(records.size(), 6u);
    const std::vector<TDamage> damages = {
        // records[1] holds the first set's SSET block and its metadata; records[2] is
        // page data, which the walk steps over: damage there is never seen.
        {"a code length flipped in the table of the set's first record",
         [&](std::vector<uint8_t>& c) { c[records[1] + 28 + 10] ^= 0x5A; },
         "The compressed record at byte " + std::to_string(records[1]) + " cannot be decoded"},
        {"a tag that declares a smaller chunk",
         [&](std::vector<uint8_t>& c) { c[records[1] + 2] = static_cast<uint8_t>(c[records[1] + 2] - 7); },
         "at byte " + std::to_string(records[1])},
        {"the end marker after the first record overwritten",
         [&](std::vector<uint8_t>& c) {
             const size_t marker = records[0] + 28 + (c[records[0] + 2] | c[records[0] + 3] << 8);
             c[marker] = 0x77;
         },
         "neither a record nor an end marker at byte"},
        {"the file cut inside a record's chunk", [&](std::vector<uint8_t>& c) { c.resize(records[2] + 100); },
         "The compressed backup ends inside its record chain at byte " + std::to_string(records[2])},
        {"the first record's tag gone", [&](std::vector<uint8_t>& c) { c[0x1E0] = 0; },
         "no record at byte 480"},
        {"an unknown version", [&](std::vector<uint8_t>& c) { c[8] = 9; }, "container of version 9"},
    };
    for (const TDamage& damage : damages) {
        std::vector<uint8_t> bytes = good;
        damage.Apply(bytes);
        const TRead read = Read(bytes);
        std::string said;
        for (const std::string& line : read.Errors())
            said += line + "\n";
        for (const std::string& line : read.Warnings())
            said += line + "\n";
        EXPECT_NE(said.find(damage.Says), std::string::npos) << damage.Name << ":\n" << said;
        EXPECT_TRUE(read.Report.Container.Present) << damage.Name;
    }
}

// Whatever is cut off or flipped, the read keeps its promises: it ends, it stays within
// its memory, every error line is one of the reader's texts, and what was read before
// the damage is kept.
TEST(CompressedContainer, CutsAndFlipsAnywhereKeepTheReadersPromises)
{
    TFixtureBuilder b;
    b.RealShapedFile({SetOf('D', 1), SetOf('L', 2, 3)});
    const std::vector<uint8_t> good = CompressedContainer(b.Data);
    const TBackupSets complete = Read(good).Report.Sets;
    ASSERT_EQ(complete.size(), 2u);
    const size_t secondSet = Records(good).at(5);
    for (size_t at = 0; at < good.size(); at += 37) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
        const std::vector<std::string> broken = CheckRead(cut.data(), cut.size());
        EXPECT_TRUE(broken.empty()) << "cut at " << at << ": " << broken.front();
        if (at > secondSet) {
            const TRead read = Read(cut);
            ASSERT_GE(read.Report.Sets.size(), 1u) << "cut at " << at;
            EXPECT_EQ(read.Report.Sets[0].Header.BackupName, complete[0].Header.BackupName)
                << "cut at " << at;
        }
        std::vector<uint8_t> flipped = good;
        flipped[at] ^= 0xFF;
        const std::vector<std::string> brokenFlip = CheckRead(flipped.data(), flipped.size());
        EXPECT_TRUE(brokenFlip.empty()) << "flipped at " << at << ": " << brokenFlip.front();
    }
}

// Index entries that point outside the file, backwards or at no record are passed over:
// the records are followed one by one and the read is complete, with a warning.
TEST(CompressedContainer, AnIndexThatMisleadsIsPassedOver)
{
    TFixtureBuilder b;
    b.RealShapedFile({SetOf('D', 1, 2, 40 * 65536)});
    const std::vector<uint8_t> good = CompressedContainer(b.Data);
    const TBackupSets expected = Read(good).Report.Sets;
    // The index: its copy of the first 16 bytes stands just before a filemark.
    size_t index = 0;
    for (size_t at = 512; at < good.size(); at += 512)
        if (std::memcmp(good.data() + at, "SFMB", 4) == 0 && good[at - 16] == 1 && good[at - 14] == 1)
            index = at - (good[at - 8] | good[at - 7] << 8 | good[at - 6] << 16);
    ASSERT_GT(index, 0u);
    const struct {
        const char* Name;
        uint64_t FileOffset;
    } entries[] = {{"beyond the end of the file", uint64_t{1} << 40},
                   {"back to the file's start", 0x1E0},
                   {"at no record", 0x1E0 + 5}};
    for (const auto& entry : entries) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 8; ++i)
            bytes[index + 24 + i] = static_cast<uint8_t>(entry.FileOffset >> (8 * i));
        const TRead read = Read(bytes);
        EXPECT_EQ(read.Report.Sets, expected) << entry.Name;
        EXPECT_TRUE(read.Report.ErrorLines.empty()) << entry.Name;
    }
}

TEST(CompressedContainer, AContainerWhoseStreamCannotBeReadIsNamed)
{
    std::vector<uint8_t> bytes = {'M', 'S', 'S', 'Q', 'L', 'B', 'A', 'K', 2, 0, 0, 0, 3, 0, 0, 0};
    bytes.resize(0x1E0 + 4096, 0xC3);  // what an encrypted stream looks like to this reader
    const TRead read = Read(bytes);
    EXPECT_TRUE(read.Report.Opened);
    EXPECT_TRUE(read.Report.Container.Present);
    EXPECT_FALSE(read.Report.Container.Unreadable.empty());
    EXPECT_EQ(std::string(read.Report.FirstBytes.begin(), read.Report.FirstBytes.end()), "MSSQLBAK");
    ASSERT_FALSE(read.Errors().empty());
    EXPECT_EQ(read.Errors().front(), "The compressed backup has no record at byte 480, where the first must "
                                     "begin: nothing of it could be read.");
}

}  // namespace

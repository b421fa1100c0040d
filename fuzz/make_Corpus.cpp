// Writes the fuzzer's seed corpus with the fixture builder: whole backups with every
// block and stream kind, several sets, and the edge cases the walk must get through.
// Data streams are kept short so that the corpus stays small and mutations reach the
// metadata behind them.
//
//   fuzz_make_corpus <folder>
//
// With --lz77huffman it writes instead the seeds of the LZ77+Huffman decoder's target:
// each a declared size of three bytes and a compressed chunk, from our encoder, the
// examples of MS-XCA and hand-made streams that reach every length form and code length.
//
//   fuzz_make_corpus --lz77huffman <folder>
//
// With --container it writes the seeds of the compressed-container target: the
// compressed form of the seeds above and containers shaped as the server writes them.
//
//   fuzz_make_corpus --container <folder>

#include "uContainerWriter.h"
#include "uFixtureBuilder.h"
#include "uLZ77Huffman.h"
#include "uLZ77HuffmanEncoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

TBackupSetSpec SmallSet()
{
    TBackupSetSpec spec;
    spec.DataLength = 512;
    return spec;
}

TBackupSetSpec SetOfKind(char letter, uint8_t recoveryModel, uint16_t number)
{
    TBackupSetSpec spec = SmallSet();
    spec.Scin.TypeLetter = letter;
    spec.Scin.RecoveryModelCode = recoveryModel;
    spec.Sset.DataSetNumber = number;
    spec.Sset.Name = TMTFText(u"Set " + std::u16string(1, static_cast<char16_t>(u'0' + number)));
    return spec;
}

struct TSeed {
    const char* Name;
    std::function<void(TFixtureBuilder&)> Build;
};

const std::vector<TSeed>& Seeds()
{
    static const std::vector<TSeed> seeds = {
        {"empty", [](TFixtureBuilder&) {}},
        {"tag_only", [](TFixtureBuilder& b) { b.Ascii("TAPE"); }},
        {"tape_short", [](TFixtureBuilder& b) { b.Ascii("TAPE").Zeros(60); }},
        {"media_header", [](TFixtureBuilder& b) { b.MediaHeader(); }},
        {"one_set",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.BackupSet(SmallSet());
         }},
        {"three_sets",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.BackupSet(SetOfKind('D', 0, 1));
             b.BackupSet(SetOfKind('L', 1, 2));
             b.BackupSet(SetOfKind('I', 8, 3));
         }},
        {"every_kind",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             const char letters[] = {'D', 'L', 'F', 'I', 'G', 'P', 'Q', 'X'};
             uint16_t n = 1;
             for (char letter : letters)
                 b.BackupSet(SetOfKind(letter, static_cast<uint8_t>((n % 3) * 4), n)), ++n;
         }},
        {"set_without_eset",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.Sfmb();
             b.Sset();
             b.Volb();
             b.Mqci();
             b.Scin();
             b.Sfmb();
             b.BackupSet(SetOfKind('L', 0, 2));
         }},
        {"string_type_1",
         [](TFixtureBuilder& b) {
             TTapeSpec tape;
             tape.Common.StringType = 1;
             b.MediaHeader(tape);
             TBackupSetSpec spec = SmallSet();
             spec.Sset.Common.StringType = 1;
             spec.Sset.Name = TMTFText(u"Caf\u00e9");
             spec.Sset.Password = TMTFText(u"secret");
             spec.Volb.Common.StringType = 1;
             b.BackupSet(spec);
         }},
        {"soft_filemarks",
         [](TFixtureBuilder& b) {
             TTapeSpec tape;
             tape.SoftFilemarkBlocks = 1;
             b.Tape(tape);
             b.Raid();
             b.Stream("SPAD", 10);
             TCommonHeaderSpec sfmb{"SFMB"};
             sfmb.OffsetToFirstEvent = 0;
             b.Sfmb(sfmb);
             b.Zeros(512 - 64);
             b.BackupSet(SmallSet());
         }},
        {"striped_family",
         [](TFixtureBuilder& b) {
             TRaidSpec raid;
             raid.FamilyCount = 0x00010002;
             raid.FamilySequence = 2;
             b.MediaHeader({}, raid);
             b.BackupSet(SmallSet());
         }},
        {"invalid_dates",
         [](TFixtureBuilder& b) {
             TTapeSpec tape;
             tape.MediaDate = {2020, 13, 2, 3, 4, 5};
             b.MediaHeader(tape);
             TBackupSetSpec spec = SmallSet();
             spec.Sset.WriteDate = {2021, 2, 30, 10, 20, 30};
             spec.Volb.WriteDate = {2021, 3, 4, 24, 0, 0};
             spec.Scin.CreationDate = {2019, 5, 6, 7, 60, 9};
             spec.Eset.WriteDate = {0, 1, 1, 0, 0, 0};
             b.BackupSet(spec);
         }},
        {"old_scin",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             TBackupSetSpec spec = SmallSet();
             spec.Scin.DeclaredSize = 264;
             b.BackupSet(spec);
         }},
        {"scin_beyond_end",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.Sfmb();
             b.Sset();
             b.Mqci();
             TScinSpec scin;
             scin.DeclaredSize = 100000;
             b.Scin(scin);
         }},
        {"tape_address",
         [](TFixtureBuilder& b) {
             TTapeSpec tape;
             tape.Common.FormatLogicalAddress = 0x1122334455667788ULL;
             tape.Common.ControlBlockID = 7;
             b.MediaHeader(tape);
             b.BackupSet(SmallSet());
         }},
        {"zero_padding",
         [](TFixtureBuilder& b) {
             b.Tape();
             b.Zeros(2);
             b.Raid();
             b.Zeros(4);
             b.Stream("SPAD", 10);
             b.Zeros(3);
             b.BackupSet(SmallSet());
         }},
        {"stream_kinds",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.Sfmb();
             b.Sset();
             for (const char* id : {"MSCI", "MSDA", "MSTL", "MSLS", "MQDA", "MQTL", "APAD", "SPAD", "OTCP",
                                    "TSMP", "CSUM", "XXXX"})
                 b.Stream(id, 37);
             b.Eset();
         }},
        {"descriptor_kinds",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             for (const char* type : {"VOLB", "DIRB", "FILE", "ESPB", "SFMB", "EOTM"})
                 b.Descriptor({type}, 64, {});
         }},
        {"huge_stream_lengths",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.BackupSet(SmallSet());
             b.Stream("MQDA", 0);
             b.StreamWithBody("MQDA", 0x80000000ULL, 8);
             b.StreamWithBody("MQDA", std::numeric_limits<int64_t>::max(), 8);
             b.StreamWithBody("MQDA", std::numeric_limits<uint64_t>::max(), 8);
         }},
        {"many_files",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             TBackupSetSpec spec = SmallSet();
             spec.Filegroups = {{1, u"PRIMARY"}, {2, u"ARCHIVE"}, {3, u"\u0416URNAL"}};
             spec.Files.clear();
             for (int32_t id = 1; id <= 24; ++id) {
                 TSfinSpec file;
                 file.FileID = id;
                 file.FilegroupID = id % 4;
                 file.TypeCode = id == 2 ? 2 : (id % 5 == 0 ? 6 : 1);
                 file.LogicalName = u"File" + std::u16string(1, static_cast<char16_t>(u'A' + id));
                 spec.Files.push_back(file);
             }
             b.BackupSet(spec);
         }},
        {"metadata_sizes",
         [](TFixtureBuilder& b) {
             b.MediaHeader();
             b.Sfmb();
             b.Sset();
             b.Mqci();
             TScinSpec scin;
             scin.DeclaredSize = -1;
             b.Scin(scin);
             b.Sfgi(1, u"PRIMARY", 0);
             TSfinSpec file;
             file.DeclaredSize = 0x7FFFFFFF;
             b.Sfin(file);
         }},
    };
    return seeds;
}

using TBytes = std::vector<uint8_t>;

TBytes Text(const char* text)
{
    return TBytes(text, text + std::strlen(text));
}

// A code table with the given code length for each listed symbol.
TBytes CodeTable(std::initializer_list<std::pair<unsigned, unsigned>> lengths)
{
    TBytes table(LZ77HuffmanTableSize, 0);
    for (const auto& [symbol, length] : lengths)
        table[symbol / 2] |= static_cast<uint8_t>(length << (4 * (symbol % 2)));
    return table;
}

// A seed: the declared size, then the chunk.
TBytes Seed(size_t declared, const TBytes& chunk)
{
    TBytes seed = {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
                   static_cast<uint8_t>(declared >> 16)};
    seed.insert(seed.end(), chunk.begin(), chunk.end());
    return seed;
}

TBytes Encoded(const TBytes& plain, bool matches = true)
{
    TLZ77HuffmanEncodeOptions options;
    options.Matches = matches;
    return Seed(plain.size(), EncodeLZ77Huffman(plain, options));
}

TBytes WithStream(TBytes table, std::initializer_list<uint8_t> stream)
{
    table.insert(table.end(), stream);
    return table;
}

struct TDecoderSeed {
    const char* Name;
    TBytes Bytes;
};

std::vector<TDecoderSeed> LZ77HuffmanSeeds()
{
    TBytes allValues(256);
    for (unsigned i = 0; i < 256; ++i)
        allValues[i] = static_cast<uint8_t>(i);
    TBytes alphabetTable = CodeTable({{256, 4}, {'w', 4}, {'x', 4}, {'y', 4}, {'z', 4}});
    for (unsigned s = 'a'; s <= 'v'; ++s)
        alphabetTable[s / 2] |= static_cast<uint8_t>(5 << (4 * (s % 2)));
    TBytes deepTable(LZ77HuffmanTableSize, 0);  // lengths 1 to 15 for 0 to 14, and 15 for 256
    for (unsigned s = 0; s < 15; ++s)
        deepTable[s / 2] |= static_cast<uint8_t>((s + 1) << (4 * (s % 2)));
    deepTable[128] |= 15;
    TBytes twoBlocks(65536, 0);
    const TBytes tail = LZ77HuffmanSampleText(200, 3);
    twoBlocks.insert(twoBlocks.end(), tail.begin(), tail.end());
    return {
        // The examples of MS-XCA 3.2.
        {"msxca_alphabet",
         Seed(26, WithStream(alphabetTable, {0xd8, 0x52, 0x3e, 0xd7, 0x94, 0x11, 0x5b, 0xe9, 0x19, 0x5f,
                                             0xf9, 0xd6, 0x7c, 0xdf, 0x8d, 0x04, 0,    0,    0,    0}))},
        {"msxca_abc300", Seed(300, WithStream(CodeTable({{'a', 3}, {'b', 3}, {'c', 2}, {256, 2}, {287, 2}}),
                                              {0xa8, 0xdc, 0x00, 0x00, 0xff, 0x26, 0x01}))},
        // Windows' block of 65,537 zeros, one match running past 65,536.
        {"windows_65537_zeros", Seed(65537, WithStream(CodeTable({{0, 2}, {256, 2}, {271, 1}}),
                                                       {0x00, 0x98, 0x00, 0x00, 0xff, 0xfd, 0xff}))},
        // A 16-bit zero and a 32-bit length.
        {"long_length_32_bit",
         Seed(24, WithStream(CodeTable({{'a', 1}, {256, 2}, {271, 2}}),
                             {0x00, 0x70, 0x00, 0x00, 0xff, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00}))},
        // Codes of 15 bits: 0, 1, 2, the end.
        {"codes_of_15_bits", Seed(3, WithStream(deepTable, {0xff, 0x5b, 0x00, 0xf8, 0x00, 0x00}))},
        {"empty", Encoded({})},
        {"one_byte", Encoded({0x42})},
        {"all_byte_values", Encoded(allValues)},
        {"four_equal_bytes", Encoded(Text("xaaaa"))},
        {"run_17", Encoded(Text("Azzzzzzzzzzzzzzzzzz"))},
        {"run_300", Encoded(TBytes(300, 'r'))},
        {"text_2000", Encoded(LZ77HuffmanSampleText(2000))},
        {"literals_text_1000", Encoded(LZ77HuffmanSampleText(1000, 2), false)},
        {"page_8192", Encoded(LZ77HuffmanSamplePages(8192))},
        {"random_512", Encoded(LZ77HuffmanSampleRandom(512))},
        {"two_blocks", Encoded(twoBlocks)},
    };
}

int WriteLZ77HuffmanSeeds(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::vector<TDecoderSeed> seeds = LZ77HuffmanSeeds();
    for (const TDecoderSeed& seed : seeds) {
        std::ofstream out(folder / seed.Name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.Bytes.data()),
                  static_cast<std::streamsize>(seed.Bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.Name).string().c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), folder.string().c_str());
    return 0;
}

}  // namespace

// The compressed-container target's seeds: the compressed form of every tape-format
// seed with a stream, and containers shaped as the server writes them, with and without
// their map, of both versions.
int WriteContainerSeeds(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    size_t written = 0;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++written;
    };
    for (const TSeed& seed : Seeds()) {
        TFixtureBuilder builder;
        seed.Build(builder);
        if (!builder.Data.empty())
            write(seed.Name, CompressedContainer(builder.Data));
    }
    TBackupSetSpec full = SmallSet();
    TBackupSetSpec log = SetOfKind('L', 0, 2);
    log.DataLength = 70000;
    TFixtureBuilder real;
    real.RealShapedFile({full, log});
    write("real_shaped", CompressedContainer(real.Data));
    TContainerOptions noMap;
    noMap.Index = false;
    noMap.FilemarkList = false;
    write("real_shaped_no_map", CompressedContainer(real.Data, noMap));
    TContainerOptions version1;
    version1.Version = 1;
    write("real_shaped_version_1", CompressedContainer(real.Data, version1));
    std::printf("%zu seeds written to %s\n", written, folder.string().c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--lz77huffman") == 0)
        return WriteLZ77HuffmanSeeds(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--container") == 0)
        return WriteContainerSeeds(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus [--lz77huffman | --container] <folder>\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    for (const TSeed& seed : Seeds()) {
        TFixtureBuilder builder;
        seed.Build(builder);
        builder.WriteTo((folder / seed.Name).string());
    }
    std::printf("%zu seeds written to %s\n", Seeds().size(), folder.string().c_str());
    return 0;
}

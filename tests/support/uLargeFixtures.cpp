#include "uLargeFixtures.h"

#include "uContainerWriter.h"
#include "uFixtureBuilder.h"
#include "uLZ77HuffmanEncoder.h"
#include "uTextConvert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>

std::string WriteManyFilesBackup(const std::string& path)
{
    TFixtureBuilder b;
    b.MediaHeader();
    TBackupSetSpec spec;
    spec.Files.clear();
    for (int32_t id = 1; id <= 32767; ++id) {
        TSfinSpec file;
        file.FileID = id;
        file.LogicalName = u"Sales_data_" + Utf8ToUtf16(std::to_string(id));
        file.PhysicalName = u"D:\\Data\\Sales_data_" + Utf8ToUtf16(std::to_string(id)) + u".ndf";
        spec.Files.push_back(file);
    }
    b.BackupSet(spec);
    b.WriteTo(path);
    return path;
}

std::string WriteThousandSetsBackup(const std::string& path)
{
    TFixtureBuilder b;
    b.MediaHeader();
    for (int i = 0; i < 1000; ++i) {
        TBackupSetSpec spec;
        spec.Sset.Name = {u"Log backup " + Utf8ToUtf16(std::to_string(i + 1))};
        spec.Scin.TypeLetter = 'L';
        spec.DataLength = 4096;
        b.BackupSet(spec);
    }
    b.WriteTo(path);
    return path;
}

// 100,000 appended sets shaped as real ones: every block on a 512-byte boundary, two
// database files per set, each set's data a stream of 1 MiB (a hole on disk).
std::string WriteHundredThousandSetsBackup(const std::string& path)
{
    constexpr uint64_t DataLength = 1048576 - 22;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    int64_t at = 0;
    auto write = [&](const TFixtureBuilder& b) {
        if (::pwrite(fd, b.Data.data(), b.Data.size(), at) != static_cast<ssize_t>(b.Data.size()))
            std::abort();
        at += b.Size();
    };
    TFixtureBuilder media;
    media.MediaHeader();
    media.PadTo512();
    write(media);
    for (int i = 0; i < 100000; ++i) {
        TBackupSetSpec spec;
        spec.Sset.Name = {u"Log backup " + Utf8ToUtf16(std::to_string(i + 1))};
        spec.Scin.TypeLetter = 'L';
        TFixtureBuilder head;
        head.Sfmb();
        head.PadTo512();
        head.RealShapedSetHead(spec);
        head.StreamWithBody("MQDA", DataLength, 0);
        write(head);
        at += static_cast<int64_t>(DataLength);
        TFixtureBuilder tail;
        tail.Sfmb();
        tail.PadTo512();
        tail.Eset(spec.Eset);
        tail.PadTo512();
        write(tail);
    }
    ::close(fd);
    return path;
}

namespace {

// The stream of a backup whose data stream is a run of pages between two small parts the
// fixture builder wrote: the pages repeat every 64 KiB of the stream, so every record
// of them is the same and is compressed once.
class TPagesStream final : public TStreamSource {
public:
    TPagesStream(std::vector<uint8_t> head, int64_t pages, std::vector<uint8_t> tail)
        : FHead(std::move(head)), FPages(pages), FTail(std::move(tail)),
          FPattern(LZ77HuffmanSamplePages(65536, 17))
    {
        for (size_t base = 0; base + 8192 <= FPattern.size(); base += 8192)
            std::memset(FPattern.data() + base + 400, 0, 8192 - 400);
    }
    [[nodiscard]] int64_t Size() const override
    {
        return static_cast<int64_t>(FHead.size()) + FPages + static_cast<int64_t>(FTail.size());
    }
    void Read(int64_t at, size_t n, uint8_t* dest) const override
    {
        const auto head = static_cast<int64_t>(FHead.size());
        while (n > 0) {
            size_t take = 0;
            if (at < head) {
                take = std::min<size_t>(n, static_cast<size_t>(head - at));
                std::memcpy(dest, FHead.data() + at, take);
            } else if (at < head + FPages) {
                const auto offset = static_cast<size_t>(at % 65536);
                take = std::min<size_t>({n, 65536 - offset, static_cast<size_t>(head + FPages - at)});
                std::memcpy(dest, FPattern.data() + offset, take);
            } else {
                take = n;
                std::memcpy(dest, FTail.data() + (at - head - FPages), take);
            }
            dest += take;
            at += static_cast<int64_t>(take);
            n -= take;
        }
    }

private:
    std::vector<uint8_t> FHead;
    int64_t FPages;
    std::vector<uint8_t> FTail;
    std::vector<uint8_t> FPattern;
};

}  // namespace

void WriteLargePagesBackup(const std::string& compressedPath, const std::string& plainPath, int64_t dataBytes)
{
    // The data stream's header and body end on a 512-byte boundary, as real files lay
    // them out, so the blocks behind it need no padding.
    const int64_t body = dataBytes / 512 * 512 - 22;
    TBackupSetSpec spec;
    TContainerLayout layout;
    TFixtureBuilder head;
    TTapeSpec tape;
    tape.SoftFilemarkBlocks = 1;
    TCommonHeaderSpec filemark("SFMB");
    filemark.OffsetToFirstEvent = 0;
    auto softFilemark = [&](TFixtureBuilder& b, int64_t base) {
        layout.Filemarks.push_back(base + static_cast<int64_t>(b.Sfmb(filemark)));
        b.Zeros(512 - 64);
    };
    head.MediaHeader(tape);
    head.PadTo512();
    softFilemark(head, 0);
    head.RealShapedSetHead(spec);
    layout.StreamStarts.push_back(head.Size());
    head.StreamWithBody("MQDA", static_cast<uint64_t>(body), 0);
    const int64_t tailAt = head.Size() + body;
    layout.StreamEnds.push_back(tailAt);
    TFixtureBuilder tail;
    tail.SetMetadata(spec);
    tail.PadTo512();
    softFilemark(tail, tailAt);
    tail.Eset(spec.Eset);
    tail.Stream("OTCP", 40);
    tail.Stream("TSMP", 16);
    tail.PadTo512();
    softFilemark(tail, tailAt);

    std::ofstream out(compressedPath, std::ios::binary | std::ios::trunc);
    const TPagesStream stream(head.Data, body, tail.Data);
    WriteContainer(stream, layout, {}, [&](std::span<const uint8_t> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
    if (!out)
        std::abort();

    const int fd = ::open(plainPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 ||
        ::pwrite(fd, head.Data.data(), head.Data.size(), 0) != static_cast<ssize_t>(head.Data.size()) ||
        ::pwrite(fd, tail.Data.data(), tail.Data.size(), tailAt) != static_cast<ssize_t>(tail.Data.size()))
        std::abort();
    ::close(fd);
}

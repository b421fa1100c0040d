#include "uLargeFixtures.h"

#include "uFixtureBuilder.h"
#include "uTextConvert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

namespace {

// Pads with an SPAD stream so that the next block begins on a 512-byte boundary, as
// real files place their blocks.
void PadTo512(TFixtureBuilder& b)
{
    int64_t needed = (512 - b.Size() % 512) % 512;
    if (needed < 24)
        needed += 512;
    for (int64_t length = needed - 22; length >= needed - 25; --length) {
        const int64_t n = 22 + length;
        if (n + n % 4 == needed) {
            b.Stream("SPAD", static_cast<uint64_t>(length));
            return;
        }
    }
    b.Zeros(static_cast<size_t>(needed));
}

}  // namespace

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
    PadTo512(media);
    write(media);
    for (int i = 0; i < 100000; ++i) {
        TBackupSetSpec spec;
        spec.Sset.Name = {u"Log backup " + Utf8ToUtf16(std::to_string(i + 1))};
        spec.Scin.TypeLetter = 'L';
        TFixtureBuilder head;
        head.Sfmb();
        PadTo512(head);
        head.Sset(spec.Sset);
        PadTo512(head);
        head.Volb(spec.Volb);
        PadTo512(head);
        head.Stream("MSCI", 100);
        PadTo512(head);
        head.SetMetadata(spec);
        PadTo512(head);
        head.StreamWithBody("MQDA", DataLength, 0);
        write(head);
        at += static_cast<int64_t>(DataLength);
        TFixtureBuilder tail;
        tail.Sfmb();
        PadTo512(tail);
        tail.Eset(spec.Eset);
        PadTo512(tail);
        write(tail);
    }
    ::close(fd);
    return path;
}

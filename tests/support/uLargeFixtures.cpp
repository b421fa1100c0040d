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
        head.Sset(spec.Sset);
        head.PadTo512();
        head.Volb(spec.Volb);
        head.PadTo512();
        head.Stream("MSCI", 100);
        head.PadTo512();
        head.SetMetadata(spec);
        head.PadTo512();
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

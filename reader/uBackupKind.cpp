#include "uBackupKind.h"

#include <algorithm>
#include <string_view>

namespace {

struct TSignature {
    std::u16string_view Kind;
    std::span<const uint8_t> Bytes;  // at offset 0
    bool Packs = true;               // an archive or compressed file, which may hold a backup
};

// Formats a backup is often packed into or mistaken for. Only signatures that their
// formats define at the first byte, long enough not to match by chance in a text.
constexpr uint8_t Gzip[] = {0x1F, 0x8B, 0x08};  // 8: deflate, the only method defined
constexpr uint8_t Zip[] = {'P', 'K', 0x03, 0x04};
constexpr uint8_t ZipEmpty[] = {'P', 'K', 0x05, 0x06};
constexpr uint8_t ZipSpanned[] = {'P', 'K', 0x07, 0x08};
constexpr uint8_t SevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint8_t Xz[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t Bzip2[] = {'B', 'Z', 'h'};
constexpr uint8_t Zstd[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr uint8_t Lz4[] = {0x04, 0x22, 0x4D, 0x18};
constexpr uint8_t Rar[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
constexpr uint8_t Sqlite[] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                              'o', 'r', 'm', 'a', 't', ' ', '3', 0x00};

constexpr TSignature Signatures[] = {
    {u"a gzip-compressed file", Gzip},      {u"a zip archive", Zip},
    {u"a zip archive", ZipEmpty},           {u"a zip archive", ZipSpanned},
    {u"a 7-Zip archive", SevenZip},         {u"an xz-compressed file", Xz},
    {u"a bzip2-compressed file", Bzip2},    {u"a Zstandard-compressed file", Zstd},
    {u"an LZ4-compressed file", Lz4},       {u"a RAR archive", Rar},
    {u"an SQLite database", Sqlite, false},
};

bool BeginsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<TNotABackup> JudgeBackupKind(bool opened, int64_t fileSize, std::span<const uint8_t> firstBytes,
                                           const TContainerFacts& container)
{
    constexpr uint8_t Tape[] = {'T', 'A', 'P', 'E'};
    if (!opened || BeginsWith(firstBytes, Tape))
        return std::nullopt;
    // A compressed backup is a backup: what could not be read of it is said as such.
    if (container.Present) {
        if (!container.Unreadable.empty())
            return TNotABackup{u"a compressed backup that could not be read: " + container.Unreadable,
                               u"The file is a compressed backup, but " + container.Unreadable +
                                   u": nothing of it could be read.",
                               true};
        return TNotABackup{
            u"a compressed backup that could not be read: the stream it holds does not begin with "
            u"a tape header",
            u"The file is a compressed backup, but what it holds is not a Microsoft Tape Format "
            u"stream that could be read: the error lines say from which byte on.",
            true};
    }
    const std::u16string notTape = u"The file is not a Microsoft Tape Format backup: ";
    if (fileSize == 0 && firstBytes.empty())
        return TNotABackup{u"it is empty", u"The file is empty: it is not a Microsoft Tape Format backup."};
    for (const TSignature& s : Signatures)
        if (BeginsWith(firstBytes, s.Bytes)) {
            std::u16string looks = u"it looks like " + std::u16string(s.Kind) +
                                   (s.Packs ? u", which may hold a backup to unpack first" : u"");
            return TNotABackup{looks, notTape + looks + u"."};
        }
    return TNotABackup{u"it does not begin with a tape header",
                       notTape + u"it does not begin with a tape header."};
}

#include "uBlockReader.h"

#include "uTextConvert.h"

#include <algorithm>
#include <array>
#include <cstring>

TMTFFileReader::TMTFFileReader(std::shared_ptr<TPlatformFileApi> api) : FFile(std::move(api)) {}

TMTFFileReader::~TMTFFileReader()
{
    if (FIsOpen)
        FFile.CloseTargetFile();
}

bool TMTFFileReader::Open(const std::u16string& path)
{
    FBufferStart = 0;
    FBufferLength = 0;
    FAtEnd = false;
    FFailed = false;
    FNextSequential = -1;
    FRunPieces = FirstRunPieces;
    FFile.SetFileName(path);
    if (FFile.OpenTargetFile()) {
        FIsOpen = true;
        FBuffer.reset();
        FBuffer.reset(new uint8_t[BufferSize]);
        FPieceOf.assign(PieceSlots, -1);
        FPieceLength.assign(PieceSlots, 0);
        FKnownSize = std::max<int64_t>(0, FFile.Api().FileSize(FileNameFromUtf16(path)));
    }
    return FIsOpen;
}

void TMTFFileReader::Close()
{
    FFile.CloseTargetFile();
    FIsOpen = false;
}

void TMTFFileReader::Fetch(int64_t piece)
{
    const auto slot = static_cast<size_t>(piece % PieceSlots);
    // A run of pieces is read in one request; it grows while the walk reads on, stops
    // at the end of the ring and at the end of what the window has delivered, since
    // beyond that the walk may well skip.
    int32_t run = piece == FNextSequential ? std::min(FRunPieces * 2, LongestRunPieces) : FirstRunPieces;
    run = std::min<int64_t>(run, PieceSlots - static_cast<int64_t>(slot));
    const int64_t windowEnd = FBufferStart + FBufferLength;
    const int64_t lastWanted = (std::max(windowEnd, piece * PieceSize + 1) - 1) / PieceSize;
    run = static_cast<int32_t>(std::clamp<int64_t>(lastWanted - piece + 1, 1, run));
    for (int32_t i = 0; i < run; ++i) {
        FPieceOf[slot + static_cast<size_t>(i)] = piece + i;
        FPieceLength[slot + static_cast<size_t>(i)] = 0;
    }
    if (FFailed || !FIsOpen)
        return;
    FNextSequential = piece + run;
    FRunPieces = run;
    const int64_t at = piece * PieceSize;
    if (FFile.Position() != at && !FFile.SeekTargetFile(at - FFile.Position(), TMoveMethod::FromCurrent)) {
        FFailed = true;
        return;
    }
    uint32_t delivered = 0;
    if (!FFile.ReadTargetFile(static_cast<uint32_t>(run) * PieceSize, FBuffer.get() + slot * PieceSize,
                              delivered)) {
        FFailed = true;
        return;
    }
    for (int32_t i = 0; i < run; ++i)
        FPieceLength[slot + static_cast<size_t>(i)] = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{delivered} - int64_t{i} * PieceSize, 0, PieceSize));
    if (delivered < static_cast<uint32_t>(run) * PieceSize)
        FKnownSize = at + delivered;
    else
        FKnownSize = std::max(FKnownSize, at + int64_t{delivered});
}

void TMTFFileReader::CopyOut(int64_t q, size_t n, uint8_t* dest)
{
    // Piece by piece: what a piece did not get from the file reads as zeros.
    while (n > 0) {
        const int64_t piece = q / PieceSize;
        const auto slot = static_cast<size_t>(piece % PieceSlots);
        if (FPieceOf[slot] != piece)
            Fetch(piece);
        const auto offset = static_cast<int32_t>(q % PieceSize);
        const size_t here = std::min<size_t>(n, static_cast<size_t>(PieceSize - offset));
        const size_t held = static_cast<size_t>(std::clamp(FPieceLength[slot] - offset, 0, PieceSize));
        const size_t copied = std::min(here, held);
        if (copied > 0)
            std::memcpy(dest, FBuffer.get() + slot * PieceSize + static_cast<size_t>(offset), copied);
        if (copied < here)
            std::memset(dest + copied, 0, here - copied);
        dest += here;
        q += static_cast<int64_t>(here);
        n -= here;
    }
}

std::span<const uint8_t> TMTFFileReader::ResidentAt(int64_t q, size_t n)
{
    const int64_t piece = q / PieceSize;
    const auto slot = static_cast<size_t>(piece % PieceSlots);
    if (FPieceOf[slot] != piece)
        Fetch(piece);
    const auto offset = static_cast<int32_t>(q % PieceSize);
    if (offset >= FPieceLength[slot])
        return {};
    size_t length = static_cast<size_t>(FPieceLength[slot] - offset);
    // The handlers look at the first few hundred bytes of a block, where real blocks
    // keep their names too; whatever lies further is read byte by byte rather than
    // searched for on every block.
    n = std::min(n, ResidentReach);
    // The pieces a run read lie after one another in the ring; a piece the file gave
    // in part ends what follows in memory.
    for (size_t next = slot + 1;
         length < n && next < static_cast<size_t>(PieceSlots) && FPieceLength[next - 1] == PieceSize &&
         FPieceOf[next] == piece + static_cast<int64_t>(next - slot);
         ++next)
        length += static_cast<size_t>(FPieceLength[next]);
    return {FBuffer.get() + slot * PieceSize + static_cast<size_t>(offset), std::min(length, n)};
}

int64_t TMTFFileReader::LeadingZeros(int64_t p, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        const int64_t q = p + i;
        const int64_t piece = q / PieceSize;
        const auto slot = static_cast<size_t>(piece % PieceSlots);
        if (FPieceOf[slot] != piece)
            Fetch(piece);
        const auto offset = static_cast<int32_t>(q % PieceSize);
        if (FFailed || offset >= FPieceLength[slot] ||
            FBuffer[slot * PieceSize + static_cast<size_t>(offset)] != 0)
            return i;
    }
    return n;
}

int64_t TMTFFileReader::ZeroRunEnd(int64_t p, int64_t limit, int64_t readLimit)
{
    if (!FIsOpen || FFailed || !FBuffer || FFile.Handle() == TPlatformFileApi::NoHandle)
        return p;
    TPlatformFileApi& api = FFile.Api();
    const TPlatformFileApi::THandle handle = FFile.Handle();
    // The ring is the scratch area: the pieces it held are read again when next looked at.
    std::fill(FPieceOf.begin(), FPieceOf.end(), -1);
    FNextSequential = -1;
    static constexpr std::array<uint8_t, PieceSize> zeros{};
    int64_t at = p;
    int64_t read = 0;
    int64_t chunk = 16 * PieceSize;
    bool holes = true;
    int64_t positioned = -1;
    int error = 0;
    int64_t moved = 0;
    while (at < limit) {
        if (holes) {
            const int64_t data = api.NextData(handle, at);
            positioned = -1;
            if (data < 0) {
                holes = false;
            } else if (data > at) {
                at = std::min(data, limit);
                continue;
            }
        }
        if (read >= readLimit)
            break;
        const auto n = static_cast<uint32_t>(std::min(chunk, limit - at));
        if (positioned != at && !api.Seek(handle, at, TMoveMethod::FromStart, moved, error))
            break;
        uint32_t delivered = 0;
        if (!api.Read(handle, FBuffer.get(), n, delivered, error))
            break;
        positioned = at + delivered;
        read += delivered;
        uint32_t clean = 0;
        while (clean < delivered) {
            const uint32_t span = std::min<uint32_t>(PieceSize, delivered - clean);
            if (std::memcmp(FBuffer.get() + clean, zeros.data(), span) != 0)
                break;
            clean += span;
        }
        while (clean < delivered && FBuffer[clean] == 0)
            ++clean;
        at += clean;
        if (clean < n)
            break;
        chunk = std::min<int64_t>(chunk * 2, RefillSize);
    }
    // The file reader's own idea of the position stays the truth for the walk.
    (void)api.Seek(handle, FFile.Position(), TMoveMethod::FromStart, moved, error);
    return std::min(at, limit);
}

int32_t TMTFFileReader::Request(int32_t count, int64_t p)
{
    if (count <= 0 || !FBuffer || p < FBufferStart)
        return 0;
    const int64_t end = FBufferStart + FBufferLength;
    // Compared as a distance: a position near the top of the 64-bit range, where a
    // damaged stream length can send the walk, must not overflow.
    if (p > end - count) {
        bool skipFailed = false;
        if (p <= end) {
            // Keep the tail: the walk asks again for what follows what it has seen. Once
            // the file has ended nothing more comes behind it, and the window stays.
            if (!FAtEnd) {
                FBufferStart = p;
                FBufferLength = static_cast<int32_t>(end - p);
            }
        } else {
            // Cross the gap in whole sectors, so that the window stays aligned for
            // unbuffered access. The file is positioned there at once: whether the system
            // takes the position (a damaged length can point far beyond what a file
            // system allows) decides, as before, where the window goes and which errors
            // the file reader writes.
            const int64_t target = end + (p - end) / 512 * 512;
            FBufferStart = end;
            FBufferLength = 0;
            if (FFile.Handle() == TPlatformFileApi::NoHandle || FFile.Position() != target) {
                if (FFile.SeekTargetFile(target - FFile.Position(), TMoveMethod::FromCurrent))
                    FBufferStart = target;
                else
                    skipFailed = true;
                FFailed = FFile.Handle() == TPlatformFileApi::NoHandle;
            } else {
                FBufferStart = target;
            }
        }
        if (FBufferLength < count && !FAtEnd) {
            int32_t n = RefillSize;
            const int32_t free = BufferSize - FBufferLength;
            if (free < n)
                n = free / 512 * 512;
            if (n > 0) {
                const int64_t at = FBufferStart + FBufferLength;
                const int32_t kept = FBufferLength;
                int64_t delivered = FFailed ? 0 : std::clamp<int64_t>(FKnownSize - at, 0, n);
                if (skipFailed) {
                    // The refill on the file the failed skip closed fails too; its line
                    // names where the window ended.
                    uint32_t none = 0;
                    FFile.AssumePosition(end);
                    (void)FFile.ReadTargetFile(static_cast<uint32_t>(n), FBuffer.get(), none);
                    delivered = 0;
                } else if (delivered > 0 && !FFile.Api().KnownReadable(FFile.Handle(), at)) {
                    // The refill's first piece is read now: whether the file answers there
                    // decides the count, as a read of the whole refill would.
                    FBufferLength = kept + static_cast<int32_t>(delivered);
                    (void)ByteAt(at);
                    if (FFailed) {
                        delivered = 0;
                    } else {
                        delivered = std::clamp<int64_t>(FKnownSize - at, 0, n);
                    }
                }
                FBufferLength = kept + static_cast<int32_t>(delivered);
                FAtEnd = delivered == 0;
            }
        }
    }
    const int64_t offset = p - FBufferStart;
    const int64_t available = FBufferLength - offset;
    if (available <= 0)
        return 0;
    return static_cast<int32_t>(std::min<int64_t>(count, available));
}

TFileView TMTFFileReader::ReadView(int32_t count, int64_t p)
{
    const int32_t delivered = Request(count, p);
    return delivered > 0 ? TFileView(this, p, delivered) : TFileView();
}

int32_t TMTFFileReader::Read(int32_t count, void* dest, int64_t p)
{
    const int32_t delivered = Request(count, p);
    if (delivered > 0)
        CopyOut(p, static_cast<size_t>(delivered), static_cast<uint8_t*>(dest));
    return delivered;
}

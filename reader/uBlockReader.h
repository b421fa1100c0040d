#pragma once
// The block reader: the bytes of a backup file as the walk asks for them, through the
// window rule that decides how many a request delivers, fetched from the file in
// aligned pieces only when they are looked at.

#include "u_FileReader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TMTFFileReader;

// Bytes the block reader has answered a request with: Size bytes of the file from Start
// on. They are fetched from the file only when looked at, so a walk that asks for a
// mebibyte to read a header of 52 bytes costs a few kibibytes of reading.
class TFileView {
public:
    TFileView() = default;
    TFileView(TMTFFileReader* reader, int64_t start, int32_t size)
        : FReader(reader), FStart(start), FSize(size)
    {
    }

    [[nodiscard]] size_t size() const { return static_cast<size_t>(FSize); }
    [[nodiscard]] bool empty() const { return FSize == 0; }
    [[nodiscard]] int64_t Start() const { return FStart; }
    // Byte i of the view; 0 beyond it.
    [[nodiscard]] uint8_t operator[](size_t i) const;
    [[nodiscard]] uint8_t front() const { return (*this)[0]; }
    // The bytes from the view's first on that the block reader holds in one piece of
    // memory, up to the view's end; they stay valid until a byte more than a window away
    // is looked at or the reader is used for something else than this view.
    [[nodiscard]] std::span<const uint8_t> Resident() const;

private:
    TMTFFileReader* FReader = nullptr;
    int64_t FStart = 0;
    int32_t FSize = 0;
};

// The block reader. The walk asks for bytes at a 64-bit position, the same region
// several times and always moving forward, and takes the count delivered as the truth.
// That count follows one fixed rule: a 2 MiB window refilled 1 MiB at a time at
// offsets that stay multiples of 512, keeping the unread tail, crossing a gap by a skip
// of whole sectors. The bytes themselves come from the file in aligned pieces of 4 KiB,
// and only those the walk looks at: a skip over a stream of gigabytes followed by a
// block of a few hundred bytes reads a few kibibytes, not a mebibyte. Pieces read one
// after the other grow the read ahead up to 1 MiB, so a long run of metadata is still
// read in large requests.
class TMTFFileReader {
public:
    static constexpr int32_t BufferSize = 2097152;
    static constexpr int32_t RefillSize = 1048576;
    static constexpr int32_t PieceSize = 4096;
    static constexpr int32_t PieceSlots = BufferSize / PieceSize;
    // The read ahead after a jump, and the most it grows to while the walk reads on.
    static constexpr int32_t FirstRunPieces = 4;
    static constexpr int32_t LongestRunPieces = RefillSize / PieceSize;
    // How far from its first byte a view is offered in place at most.
    static constexpr size_t ResidentReach = 2 * PieceSize;

    explicit TMTFFileReader(std::shared_ptr<TPlatformFileApi> api = PosixFileApi());
    ~TMTFFileReader();
    TMTFFileReader(const TMTFFileReader&) = delete;
    TMTFFileReader& operator=(const TMTFFileReader&) = delete;

    bool Open(const std::u16string& path);
    // Copies up to count bytes at position p into dest; returns the count delivered.
    int32_t Read(int32_t count, void* dest, int64_t p);
    // The same request, with the same effect on the window, answered with a view whose
    // bytes are fetched when they are looked at.
    TFileView ReadView(int32_t count, int64_t p);
    void Close();

    // Byte q of the file, which an earlier request delivered; 0 when the file could not
    // give it (it failed, or ended early).
    [[nodiscard]] uint8_t ByteAt(int64_t q)
    {
        const int64_t piece = q / PieceSize;
        const auto slot = static_cast<size_t>(piece % PieceSlots);
        if (FPieceOf[slot] != piece)
            Fetch(piece);
        const auto offset = static_cast<int32_t>(q % PieceSize);
        return offset < FPieceLength[slot] ? FBuffer[slot * PieceSize + static_cast<size_t>(offset)] : 0;
    }
    // n bytes from q on into dest, as ByteAt gives them.
    void CopyOut(int64_t q, size_t n, uint8_t* dest);
    // The bytes from q on, at most n and at most ResidentReach, that lie one after the
    // other in memory: the piece that holds q (fetched if need be) and the pieces after
    // it that the ring already holds whole in the slots after it.
    [[nodiscard]] std::span<const uint8_t> ResidentAt(int64_t q, size_t n);
    // Where the zeros from p on end: the first position before limit whose byte is not
    // zero or could not be read, else limit. Holes the file system tells are crossed
    // without reading, and at most readLimit bytes are read. It leaves the window and
    // the file's position as they were and asks nothing a request would.
    [[nodiscard]] int64_t ZeroRunEnd(int64_t p, int64_t limit, int64_t readLimit);
    // How many of the n bytes from p on are zeros the file delivered, counted from p
    // until the first that is not (or that the file could not give).
    [[nodiscard]] int64_t LeadingZeros(int64_t p, int64_t n);

    [[nodiscard]] bool IsOpen() const { return FIsOpen; }
    // The window: what the requests so far have made of the file, and whether a refill
    // found nothing more.
    [[nodiscard]] int64_t WindowStart() const { return FBufferStart; }
    [[nodiscard]] int32_t WindowLength() const { return FBufferLength; }
    [[nodiscard]] bool AtEnd() const { return FAtEnd; }
    // Whether an open gave the reader its pieces' memory.
    [[nodiscard]] bool HasBuffer() const { return FBuffer != nullptr; }

    // The file beneath: the failures it wrote (in order), its name and handle, where it
    // stands, and how it was opened.
    [[nodiscard]] const std::vector<TFileReaderError>& FileErrors() const { return FFile.Errors(); }
    [[nodiscard]] const std::u16string& FileName() const { return FFile.FileName(); }
    [[nodiscard]] bool HasHandle() const { return FFile.Handle() != TPlatformFileApi::NoHandle; }
    [[nodiscard]] int64_t FilePosition() const { return FFile.Position(); }
    [[nodiscard]] bool Unbuffered() const { return FFile.Unbuffered(); }
    [[nodiscard]] TPlatformFileApi& Api() { return FFile.Api(); }

private:
    // Requests the pieces from number piece on, as many as the read ahead allows.
    void Fetch(int64_t piece);
    // The window rule: what a request for count bytes at p delivers.
    int32_t Request(int32_t count, int64_t p);

    TFileReader FFile;
    // The pieces read, PieceSlots of them, each in the slot of its number modulo
    // PieceSlots.
    std::unique_ptr<uint8_t[]> FBuffer;
    bool FAtEnd = false;
    bool FIsOpen = false;
    int64_t FBufferStart = 0;
    int32_t FBufferLength = 0;
    std::vector<int64_t> FPieceOf;      // the piece number each slot holds, -1 for none
    std::vector<int32_t> FPieceLength;  // the bytes of it the file delivered
    // Where the file ends as far as is known: its size when opened, lowered when a read
    // delivers less.
    int64_t FKnownSize = 0;
    // The file could not be read or positioned: nothing more is asked of it.
    bool FFailed = false;
    int64_t FNextSequential = -1;
    int32_t FRunPieces = FirstRunPieces;
};

inline uint8_t TFileView::operator[](size_t i) const
{
    return i < size() ? FReader->ByteAt(FStart + static_cast<int64_t>(i)) : 0;
}

inline std::span<const uint8_t> TFileView::Resident() const
{
    return FReader == nullptr || FSize == 0 ? std::span<const uint8_t>()
                                            : FReader->ResidentAt(FStart, size());
}

#pragma once
// A backup written with compression is not a tape-format file but a container: the
// eight bytes "MSSQLBAK", then records that each hold a piece of the tape-format stream
// compressed with LZ77+Huffman. The walk and its handlers know only the stream, so the
// container is presented beneath the block reader as a file whose bytes are the stream:
// a decorator of the platform layer that passes every other file through untouched.
//
// What the container is made of, as far as it is known:
// - Records: a header (28 bytes in version 2: a tag, 16 bytes not understood, a zero
//   word, a check value whose rule is unknown; 8 bytes in version 1: the tag and the
//   check value), then the compressed chunk. The tag's low byte is 0x21, its next byte
//   the decompressed size in 512-byte units, its upper 16 bits the chunk's size.
// - Segments: a chain of records ends with an end marker in place of a tag (low byte
//   0x24, or 0x2C when an index follows), then padding, then a soft filemark block
//   (SFMB) stored as it is, one block of the stream, at an offset aligned to 512 bytes.
//   The next segment's first record follows that block.
// - The map: the file's last block is an SFMB whose list of earlier filemarks names the
//   file offset of every earlier SFMB, and a segment that holds data streams ends with
//   an index of (stream offset, file offset) pairs for the records that follow the
//   streams. With both, a stream offset is found with a handful of reads; without them
//   the record headers are followed one by one, which always works but reads 28 bytes
//   per 64 KiB of the stream.

#include "uPlatformFile.h"
#include "uReadProblem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What one read learnt of the container it went through.
struct TContainerFacts {
    bool Present = false;     // the file began with "MSSQLBAK"
    uint32_t Version = 0;     // the container's version word
    int64_t FileBytes = 0;    // the container's own size
    int64_t StreamBytes = 0;  // the tape-format stream it presents
    // Why nothing of the stream could be presented (an unknown version, no record where
    // the first must be), empty when the stream could be read at least in part.
    std::u16string Unreadable;
};

// A problem met in the container, in words for the user naming the byte it concerns.
// Not every one is an error: an index that does not match its records is only passed
// over, and the stream is read all the same.
struct TContainerProblem {
    std::u16string Text;
    bool Error = true;
    TProblemKind Kind = TProblemKind::ContainerDamaged;
    // The byte of the container file it concerns.
    int64_t Offset = -1;
};

class TContainerStream;

class TContainerFileApi final : public TPlatformFileApi {
public:
    explicit TContainerFileApi(std::shared_ptr<TPlatformFileApi> inner);
    ~TContainerFileApi() override;

    THandle Open(const std::string& path, bool unbuffered, int& error) override;
    bool Read(THandle handle, void* dest, uint32_t count, uint32_t& delivered, int& error) override;
    bool Seek(THandle handle, int64_t distance, TMoveMethod method, int64_t& newPosition,
              int& error) override;
    bool Close(THandle handle, int& error) override;
    // The stream's size for a container that is open, the file's otherwise: the file
    // reader asks before it opens (to choose its access by the real file) and after.
    int64_t FileSize(const std::string& path) override;
    std::string UniversalPath(const std::string& path) override;
    std::string ErrorText(int error) override;
    int64_t NextData(THandle handle, int64_t from) override;
    // Every position of a container's stream reads without decompressing anything ahead
    // of need: the map says where it lies, and the record is checked when it is read.
    bool KnownReadable(THandle handle, int64_t position) override;

    // The facts of the container opened last, kept after it is closed.
    [[nodiscard]] TContainerFacts Facts() const;
    // The problems met in the container since the last call, in the order met.
    [[nodiscard]] std::vector<TContainerProblem> TakeProblems();
    // Where in the container file the record (or the filemark block) that holds stream
    // offset lies and how many bytes of the file it takes, for the container opened
    // last; empty when it is not known or there is no container.
    struct TExtent {
        int64_t FileOffset = 0;
        int64_t FileBytes = 0;
    };
    [[nodiscard]] std::optional<TExtent> RecordAt(int64_t streamOffset);

    // Reads asked of the file beneath and the bytes they delivered, and records
    // decompressed: what a read of the metadata cost.
    struct TCost {
        int64_t Reads = 0;
        int64_t BytesRead = 0;
        int64_t RecordsDecoded = 0;
    };
    [[nodiscard]] TCost Cost() const { return FCost; }

private:
    friend class TContainerStream;
    std::shared_ptr<TPlatformFileApi> FInner;
    std::map<THandle, std::shared_ptr<TContainerStream>> FOpen;
    std::shared_ptr<TContainerStream> FLast;
    std::vector<TContainerProblem> FProblems;
    // Error codes of this layer's own read failures, each with its text.
    std::vector<std::string> FErrorTexts;
    TCost FCost;
};

// The bytes a container file begins with.
inline constexpr char ContainerMagic[] = "MSSQLBAK";

#pragma once
// The tape format's small values, decoded from the bytes of one block: the fields of
// the common block header, tape addresses, strings, packed dates and log sequence
// numbers. Nothing here moves the walk or writes a problem; what a value says is wrong
// with itself is handed back for the walk to report.

#include "uBigInteger.h"
#include "uBlockReader.h"
#include "uTypesCore.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// A block as the handlers see it: the bytes delivered from its first byte on, reading as
// zero beyond them. Bytes the block reader holds in one run of memory are read in place;
// only those beyond that run go back to the block reader one by one.
class TMTFBlock {
public:
    TMTFBlock() = default;
    // Bytes held in memory (a header copied out, a test's bytes).
    TMTFBlock(std::span<const uint8_t> bytes) : FResident(bytes), FLength(static_cast<int32_t>(bytes.size()))
    {
    }
    // Bytes the block reader delivered, fetched as they are looked at.
    TMTFBlock(const TFileView& view)
        : FResident(view.Resident()), FView(view), FLength(static_cast<int32_t>(view.size()))
    {
    }

    [[nodiscard]] int32_t Length() const { return FLength; }
    [[nodiscard]] uint8_t U8(size_t offset) const
    {
        if (offset < FResident.size())
            return FResident[offset];
        return offset < static_cast<size_t>(FLength) ? FView[offset] : 0;
    }
    [[nodiscard]] uint16_t U16(size_t offset) const
    {
        if (offset + 2 <= FResident.size())
            return static_cast<uint16_t>(FResident[offset] | (FResident[offset + 1] << 8));
        return static_cast<uint16_t>(U8(offset) | (U8(offset + 1) << 8));
    }
    [[nodiscard]] uint32_t U32(size_t offset) const
    {
        return static_cast<uint32_t>(U16(offset)) | (static_cast<uint32_t>(U16(offset + 2)) << 16);
    }
    [[nodiscard]] uint64_t U64(size_t offset) const
    {
        return static_cast<uint64_t>(U32(offset)) | (static_cast<uint64_t>(U32(offset + 4)) << 32);
    }
    [[nodiscard]] TGUID Guid(size_t offset) const;
    // The 5 bytes of a packed date at offset.
    [[nodiscard]] std::array<uint8_t, 5> Date(size_t offset) const;
    // The bytes from offset on, at most n, that lie in memory in one run; fewer (or
    // none) where the run ends before.
    [[nodiscard]] std::span<const uint8_t> Resident(size_t offset, size_t n) const
    {
        if (offset >= FResident.size())
            return {};
        return FResident.subspan(offset, std::min(n, FResident.size() - offset));
    }

private:
    std::span<const uint8_t> FResident;
    TFileView FView;
    int32_t FLength = 0;
};

// An MTF tape address: where a variable-length field lies, counted from the first byte of
// its block.
struct TTapeAddress {
    uint16_t Size = 0;
    uint16_t Offset = 0;
};

[[nodiscard]] inline TTapeAddress TapeAddressAt(const TMTFBlock& block, size_t offset)
{
    return {block.U16(offset), block.U16(offset + 2)};
}

// An MTF string of string type 1 (Windows-1252) or 2 (UTF-16LE) inside block, empty when
// it does not lie within the first bound bytes.
[[nodiscard]] std::u16string DecodeMTFString(const TMTFBlock& block, int64_t bound, int stringType,
                                             TTapeAddress address);

// A packed 5-byte MTF date. All zeros, a year or a day of 0 mean "not set" (0). A date
// that names no day of the calendar is 0 too, and problem then holds the error line that
// says so; it stays untouched otherwise.
[[nodiscard]] TDateTime DecodeMTFDate(const uint8_t* bytes, std::u16string& problem);

// A stored log sequence number A * 10^15 + B * 10^5 + C, exactly.
[[nodiscard]] TBigInteger DecodeLSN(int32_t A, int32_t B, uint16_t C);
// The ten bytes of a stored log sequence number at offset.
[[nodiscard]] TBigInteger LSNAt(const TMTFBlock& block, size_t offset);

// The four type bytes of a block.
[[nodiscard]] bool IsDescriptorType(const uint8_t* tag);
[[nodiscard]] inline bool TagIs(const uint8_t* tag, const char* name)
{
    return std::memcmp(tag, name, 4) == 0;
}
// The four type bytes as the file has them, zero bytes included.
[[nodiscard]] std::u16string TagText(const uint8_t* tag);

// A number in the problems' and the log's digits, which are ASCII.
[[nodiscard]] std::u16string DecimalText(int64_t value);

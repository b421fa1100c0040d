#include "uMTFDecode.h"

#include "uDateTime.h"
#include "uTextConvert.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace {

constexpr std::array<const char*, 10> DescriptorTypes = {"TAPE", "RAID", "SSET", "VOLB", "DIRB",
                                                         "FILE", "ESPB", "ESET", "EOTM", "SFMB"};

}  // namespace

std::array<uint8_t, 5> TMTFBlock::Date(size_t offset) const
{
    return {U8(offset), U8(offset + 1), U8(offset + 2), U8(offset + 3), U8(offset + 4)};
}

TGUID TMTFBlock::Guid(size_t offset) const
{
    TGUID guid{};
    const std::span<const uint8_t> resident = Resident(offset, guid.size());
    if (resident.size() == guid.size()) {
        std::copy(resident.begin(), resident.end(), guid.begin());
        return guid;
    }
    for (size_t i = 0; i < guid.size(); ++i)
        guid[i] = U8(offset + i);
    return guid;
}

std::u16string DecimalText(int64_t value)
{
    // Digits are ASCII, so they widen one for one; no converter needed on a path taken
    // for every log and error line.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

bool IsDescriptorType(const uint8_t* tag)
{
    return std::any_of(DescriptorTypes.begin(), DescriptorTypes.end(),
                       [tag](const char* type) { return std::memcmp(tag, type, 4) == 0; });
}

std::u16string TagText(const uint8_t* tag)
{
    return Windows1252ToUtf16(std::string_view(reinterpret_cast<const char*>(tag), 4));
}

std::u16string DecodeMTFString(const TMTFBlock& block, int64_t bound, int stringType, TTapeAddress address)
{
    const int64_t size = address.Size;
    const int64_t offset = address.Offset;
    if (size == 0 || offset + size > bound)
        return {};
    const auto at = static_cast<size_t>(offset);
    const auto count = static_cast<size_t>(size);
    if (stringType == 1) {
        std::string bytes;
        const std::span<const uint8_t> resident = block.Resident(at, count);
        if (resident.size() == count) {
            const auto zero = std::find(resident.begin(), resident.end(), uint8_t{0});
            bytes.assign(resident.begin(), zero);
        } else {
            for (size_t i = 0; i < count; ++i) {
                const uint8_t b = block.U8(at + i);
                if (b == 0)
                    break;
                bytes += static_cast<char>(b);
            }
        }
        return Windows1252ToUtf16(bytes);
    }
    if (stringType == 2) {
        std::u16string text;
        // An odd size leaves a last byte that is the low half of a final code unit.
        const std::span<const uint8_t> resident = block.Resident(at, count);
        if (resident.size() == count) {
            size_t units = 0;
            while (units * 2 < count &&
                   (resident[units * 2] != 0 || (units * 2 + 1 < count && resident[units * 2 + 1] != 0)))
                ++units;
            text.resize(units);
            const size_t whole = std::min(units, count / 2);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(text.data(), resident.data(), whole * 2);
            } else {
                for (size_t i = 0; i < whole; ++i)
                    text[i] = static_cast<char16_t>(resident[2 * i] | (resident[2 * i + 1] << 8));
            }
            if (whole < units)
                text[whole] = resident[2 * whole];
            return text;
        }
        for (size_t i = 0; i < count; i += 2) {
            const auto unit =
                static_cast<char16_t>(block.U8(at + i) | (i + 1 < count ? block.U8(at + i + 1) << 8 : 0));
            if (unit == 0)
                break;
            text += unit;
        }
        return text;
    }
    return {};
}

TDateTime DecodeMTFDate(const uint8_t* b, std::u16string& problem)
{
    TDateTimeParts parts;
    parts.Year = b[0] * 64 + (b[1] >> 2);
    parts.Month = (b[1] & 3) * 4 + (b[2] >> 6);
    parts.Day = (b[2] >> 1) & 31;
    parts.Hour = (b[2] & 1) * 16 + (b[3] >> 4);
    parts.Minute = (b[3] & 15) * 4 + (b[4] >> 6);
    parts.Second = b[4] & 63;
    if (parts.Year == 0 || parts.Day == 0)
        return 0;
    if (const auto value = EncodeDateTime(parts))
        return *value;
    problem = u"''" + DecimalText(parts.Year) + u"/" + DecimalText(parts.Month) + u"/" +
              DecimalText(parts.Day) + u" " + DecimalText(parts.Hour) + u":" + DecimalText(parts.Minute) +
              u":" + DecimalText(parts.Second) + u".0'' is not a valid date and time";
    return 0;
}

TBigInteger DecodeLSN(int32_t A, int32_t B, uint16_t C)
{
    // A * 10^15 + B * 10^5 + C takes up to 82 bits. The part of B and C fits 64 bits;
    // |A| * 10^15 is worked out in 32-bit pieces, and the two are joined by sign and
    // magnitude. A damaged file can hold a metadata block every few bytes, each with
    // several LSNs, so this avoids general big-integer arithmetic.
    const int64_t rest = static_cast<int64_t>(B) * 100000 + C;  // |rest| < 2^48
    if (A == 0)
        return FromInt64(rest);
    constexpr uint64_t Scale = 1000000000000000ULL;  // 10^15 < 2^50
    const uint64_t a = A < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(A)) : static_cast<uint64_t>(A);
    const uint64_t lowProduct = a * (Scale & 0xFFFFFFFF);                 // < 2^64
    const uint64_t highProduct = a * (Scale >> 32) + (lowProduct >> 32);  // < 2^50
    uint64_t low = (highProduct << 32) | (lowProduct & 0xFFFFFFFF);
    uint64_t high = highProduct >> 32;
    // |A| * 10^15 >= 10^15 > |rest|: the sign is A's, and a difference stays positive.
    const uint64_t r = rest < 0 ? static_cast<uint64_t>(-rest) : static_cast<uint64_t>(rest);
    if ((rest < 0) == (A < 0)) {
        low += r;
        high += low < r ? 1 : 0;
    } else {
        high -= low < r ? 1 : 0;
        low -= r;
    }
    return FromMagnitude(A < 0, high, low);
}

TBigInteger LSNAt(const TMTFBlock& block, size_t offset)
{
    return DecodeLSN(static_cast<int32_t>(block.U32(offset)), static_cast<int32_t>(block.U32(offset + 4)),
                     block.U16(offset + 8));
}

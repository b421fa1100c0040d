#pragma once
// Exact signed integer for log sequence numbers. An LSN is A * 10^15 + B * 10^5 + C
// with 32-bit A and B, so its magnitude reaches about 2.2 * 10^24: more than any
// machine integer holds, and it must be shown to the last digit.

#include <cstdint>
#include <initializer_list>
#include <string>

// The magnitude's digits in base 65536, least significant first. Six digits (96 bits)
// hold every LSN in place: a backup has some ten LSNs per set and per file, a damaged
// file can hold a metadata block every few bytes, and 100,000 appended sets must still
// fit in memory, so one LSN must cost neither a heap allocation nor the pointer, size
// and capacity of a general small vector. The whole array is 16 bytes: six digits, the
// count and the room. Larger values (arithmetic on LSNs) move to the heap; the address
// is then kept in the bytes of the in-place digits.
class TBigDigits {
public:
    using value_type = uint16_t;
    using size_type = size_t;
    using iterator = uint16_t*;
    using const_iterator = const uint16_t*;
    static constexpr size_t InPlace = 6;

    TBigDigits() = default;
    TBigDigits(std::initializer_list<uint16_t> digits) { assign(digits.begin(), digits.end()); }
    TBigDigits(const TBigDigits& other);
    TBigDigits(TBigDigits&& other) noexcept;
    TBigDigits& operator=(const TBigDigits& other);
    TBigDigits& operator=(TBigDigits&& other) noexcept;
    ~TBigDigits();

    [[nodiscard]] size_t size() const { return FSize; }
    [[nodiscard]] bool empty() const { return FSize == 0; }
    [[nodiscard]] const uint16_t* data() const { return OnHeap() ? Heap() : FWords; }
    [[nodiscard]] uint16_t* data() { return OnHeap() ? Heap() : FWords; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + FSize; }
    iterator begin() { return data(); }
    iterator end() { return data() + FSize; }
    uint16_t operator[](size_t i) const { return data()[i]; }
    uint16_t& operator[](size_t i) { return data()[i]; }
    [[nodiscard]] uint16_t back() const { return data()[FSize - 1]; }

    void push_back(uint16_t digit);
    void pop_back() { --FSize; }
    void clear() { FSize = 0; }
    void assign(const uint16_t* first, const uint16_t* last);

    friend bool operator==(const TBigDigits& a, const TBigDigits& b);

private:
    [[nodiscard]] bool OnHeap() const { return FRoom != 0; }
    [[nodiscard]] uint16_t* Heap() const;
    void SetHeap(uint16_t* digits, size_t room);
    void Reserve(size_t count);
    void Release();

    // The digits in place, or (FRoom != 0) the address of the heap array in their bytes.
    // Two-byte alignment keeps the array at 16 bytes and an LSN at 18.
    uint16_t FWords[InPlace] = {};
    uint16_t FSize = 0;
    // 0 while the digits are in place; else how many the heap array holds.
    uint16_t FRoom = 0;
};

struct TBigInteger {
    bool Negative = false;
    // Never ends in a 0 digit, so zero is the empty array whatever Negative says.
    TBigDigits Digits;

    friend bool operator==(const TBigInteger&, const TBigInteger&) = default;
};
static_assert(sizeof(TBigDigits) == 16 && sizeof(TBigInteger) == 18,
              "the size of an LSN decides how many backup sets fit in a read's memory");

[[nodiscard]] TBigInteger FromInt32(int32_t value);
[[nodiscard]] TBigInteger FromInt64(int64_t value);
// The value -(high * 2^64 + low) if negative, else high * 2^64 + low.
[[nodiscard]] TBigInteger FromMagnitude(bool negative, uint64_t high, uint64_t low);
// a := a + b, with signs.
void Add(TBigInteger& a, const TBigInteger& b);
// a := a * b for a non-negative b; the result keeps the sign of a.
void Multiply(TBigInteger& a, const TBigInteger& b);
// -1, 0 or 1 as a is below, equal to or above b, with signs; a zero is a zero whatever
// its sign flag says. Restore planning orders backups by LSN, never by their dates.
[[nodiscard]] int Compare(const TBigInteger& a, const TBigInteger& b);
// Plain decimal text: no leading zeros, no grouping, "-" only for values below zero.
[[nodiscard]] std::string ToString(const TBigInteger& value);

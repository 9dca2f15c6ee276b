// The JSON number grammar and exact conversion of number text, shared by the
// decoder and the scanner.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "support/json/JXPowersOfFive.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tov {

struct JXNumber {
    enum class Kind : std::uint8_t {
        Invalid, // the grammar failed at `end`
        Integer, // no fraction and no exponent: `magnitude` with `negative`
        Double,  // `value`
    };
    enum class Range : std::uint8_t { InRange, Overflow, Underflow };

    const char* end = nullptr; // the first byte that is not part of the number
    Kind kind = Kind::Invalid;
    bool negative = false;
    // Integer: the magnitude does not fit 64 bits when Range is Overflow.
    // Double: Overflow for infinite values, Underflow for non-zero text that
    // rounds to zero; `value` is then undefined.
    Range range = Range::InRange;
    std::uint64_t magnitude = 0;
    double value = 0;
};

namespace detail {

JXNumber jxScanNumberFull(const char* p, const char* end) noexcept;
// Bits of the double nearest to w x 10^q (w != 0), 0 when it rounds to zero,
// the infinity's bits when it is too large.
std::uint64_t jxNearestDouble(std::int64_t q, std::uint64_t w) noexcept;

inline std::uint64_t jxLoadWord(const char* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How many of the eight bytes of v, from the first, are digits.
inline unsigned jxLeadingDigits(std::uint64_t v) noexcept
{
    // Digit bytes become zero; the first other byte stays non-zero (a carry
    // out of a non-digit byte only reaches the bytes after it).
    std::uint64_t x = ((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
                      0x3333333333333333ull;
    std::uint64_t nonZero = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    return nonZero ? static_cast<unsigned>(std::countr_zero(nonZero)) / 8 : 8;
}

// The value of eight ASCII digits in little-endian order.
__attribute__((always_inline)) inline std::uint64_t jxParseEight(std::uint64_t v) noexcept
{
    // Pairs, then quadruples, then the eight: each step one multiplication
    // that adds the upper neighbour to ten, hundred or ten thousand times the lower.
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * (1 + (10 << 8))) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * (1 + (100 << 16))) >> 16;
    return ((v & 0x0000FFFF0000FFFFull) * (1 + (10000ull << 32))) >> 32;
}

// The value of the first n (at most 8) digit bytes of v.
__attribute__((always_inline)) inline std::uint64_t jxLeadingValue(std::uint64_t v, unsigned n) noexcept
{
    if (n == 0)
        return 0;
    if (n == 8)
        return jxParseEight(v);
    // Shifted up behind zeros: "0000" + the n digits.
    return jxParseEight((v << (8 * (8 - n))) | (0x3030303030303030ull >> (8 * n)));
}

inline constexpr std::uint64_t kJXPowersOfTen[] = {1,
                                                   10,
                                                   100,
                                                   1000,
                                                   10000,
                                                   100000,
                                                   1000000,
                                                   10000000,
                                                   100000000,
                                                   1000000000,
                                                   10000000000ull,
                                                   100000000000ull,
                                                   1000000000000ull,
                                                   10000000000000ull,
                                                   100000000000000ull,
                                                   1000000000000000ull,
                                                   10000000000000000ull,
                                                   100000000000000000ull,
                                                   1000000000000000000ull,
                                                   10000000000000000000ull};

// w x 5^q as the top of a 128-bit product (w shifted left by lz first).
struct JXScaled {
    std::uint64_t high;
    std::uint64_t low;
    int upper; // the product's top bit
    int lz;
};

__attribute__((always_inline)) inline JXScaled jxScale(std::int64_t q, std::uint64_t w) noexcept
{
    int lz = std::countl_zero(w);
    w <<= lz;
    const std::uint64_t* power = kJXPowersOfFive[q - kJXSmallestPowerOfTen];
    unsigned __int128 first = static_cast<unsigned __int128>(w) * power[0];
    std::uint64_t high = static_cast<std::uint64_t>(first >> 64);
    std::uint64_t low = static_cast<std::uint64_t>(first);
    // The low 9 bits below the 55 kept are all ones: the lower half of the
    // power can still carry into them.
    if ((high & 0x1FF) == 0x1FF) {
        unsigned __int128 second = static_cast<unsigned __int128>(w) * power[1];
        std::uint64_t secondHigh = static_cast<std::uint64_t>(second >> 64);
        low += secondHigh;
        high += low < secondHigh;
    }
    return {high, low, static_cast<int>(high >> 63), lz};
}

// The binary exponent, with its bias, of a scaled product.
__attribute__((always_inline)) inline std::int64_t jxBinaryExponent(const JXScaled& s, std::int64_t q) noexcept
{
    // floor(log2(10^q)) + 63.
    return (((152170 + 65536) * q) >> 16) + 63 + s.upper - s.lz + 1023;
}

// The bits of the rounded double when the result is normal; an exponent
// field of 0x7FF or more means too large.
__attribute__((always_inline)) inline std::uint64_t jxRoundNormal(const JXScaled& s, std::int64_t q) noexcept
{
    std::uint64_t mantissa = s.high >> (s.upper + 9);
    std::int64_t power2 = jxBinaryExponent(s, q);
    // An exact halfway case rounds to even.
    if (s.low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (s.upper + 9)) == s.high)
        mantissa &= ~std::uint64_t{1};
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t{2} << 52)) {
        mantissa = std::uint64_t{1} << 52;
        ++power2;
    }
    mantissa &= ~(std::uint64_t{1} << 52);
    return mantissa | static_cast<std::uint64_t>(power2) << 52;
}

inline constexpr double kJXExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace detail

namespace detail {

// Bit i set when byte i of [p, p + 32) is a digit.
__attribute__((always_inline)) inline std::uint32_t jxDigitMask(const char* p) noexcept
{
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero);
    auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, nine), a)));
    auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, nine), b)));
    return low | high << 16;
#else
    std::uint32_t mask = 0;
    for (int i = 0; i < 32; ++i)
        mask |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i] - '0') < 10) << i;
    return mask;
#endif
}

// The value of the n (at most 19) digits from p, with 24 bytes readable.
__attribute__((always_inline)) inline std::uint64_t jxDigitsValue(const char* p, unsigned n) noexcept
{
    if (n <= 8)
        return jxLeadingValue(jxLoadWord(p), n);
    std::uint64_t high = jxParseEight(jxLoadWord(p));
    if (n <= 16)
        return high * kJXPowersOfTen[n - 8] + jxLeadingValue(jxLoadWord(p + 8), n - 8);
    high = high * 100000000 + jxParseEight(jxLoadWord(p + 8));
    return high * kJXPowersOfTen[n - 16] + jxLeadingValue(jxLoadWord(p + 16), n - 16);
}

} // namespace detail

// Reads -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)? from p (at '-'
// or a digit), stopping at the first byte that cannot continue it; after a
// leading 0 a digit ends the number. Doubles are correctly rounded.
//
// The common shapes, an integer or a fraction of at most 19 digits in all
// without exponent and with room to read ahead, are read here: one mask of
// the digit bytes gives the shape, the digits are read eight at a time.
// Everything else goes to the full reader.
__attribute__((always_inline)) inline JXNumber jxScanNumber(const char* p, const char* end) noexcept
{
    using namespace detail;
    const char* start = p;
    bool negative = *p == '-';
    p += negative;
    if (end - p < 32)
        return jxScanNumberFull(start, end);
    // Bits above the 32 read stay set, so every count below is at most 32.
    std::uint64_t other = ~static_cast<std::uint64_t>(jxDigitMask(p));
    auto intDigits = static_cast<unsigned>(std::countr_zero(other));
    if (intDigits == 0 || intDigits > 19 || (*p == '0' && intDigits > 1))
        return jxScanNumberFull(start, end);
    JXNumber n;
    n.negative = negative;
    char next = p[intDigits];
    if (next != '.') {
        if ((next | 0x20) == 'e')
            return jxScanNumberFull(start, end);
        n.end = p + intDigits;
        n.kind = JXNumber::Kind::Integer;
        n.magnitude = jxDigitsValue(p, intDigits);
        return n;
    }
    auto fracDigits = static_cast<unsigned>(std::countr_zero(other >> (intDigits + 1)));
    const char* fraction = p + intDigits + 1;
    const char* stop = fraction + fracDigits;
    if (fracDigits == 0 || intDigits + fracDigits > 19 || (*stop | 0x20) == 'e')
        return jxScanNumberFull(start, end);
    std::uint64_t w = jxDigitsValue(p, intDigits) * kJXPowersOfTen[fracDigits] + jxDigitsValue(fraction, fracDigits);
    n.end = stop;
    n.kind = JXNumber::Kind::Double;
    double d;
    if (w <= (std::uint64_t{1} << 53)) {
        // Both exact: the one division rounds correctly.
        d = static_cast<double>(w) / kJXExactPowers[fracDigits];
    } else {
        // w has at least 16 digits here, so w x 10^-fracDigits is far from both ends of the range.
        std::int64_t q = -static_cast<std::int64_t>(fracDigits);
        d = std::bit_cast<double>(jxRoundNormal(jxScale(q, w), q));
    }
    n.value = negative ? -d : d;
    return n;
}

} // namespace tov

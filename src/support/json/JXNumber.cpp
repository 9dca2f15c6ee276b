// Number grammar and conversion. Digits are read eight at a time where they
// can be; doubles take an exact multiply-and-divide for short mantissas and
// small exponents, else a 128-bit multiplication by a power of five that
// rounds correctly for every mantissa of up to 19 digits. Longer mantissas
// are truncated and checked from both sides; when the sides disagree the
// text goes to std::from_chars.
#include "support/json/JXNumber.h"

#include "support/json/JXPowersOfFive.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tov {

namespace {

inline bool isDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

inline std::uint64_t load8(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The value of eight ASCII digits in little-endian order.
inline std::uint32_t parseEight(std::uint64_t v)
{
    v -= 0x3030303030303030ull;
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<std::uint32_t>(v);
}

constexpr std::uint64_t kPowersOfTen[] = {1,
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
                                          10000000000000000ull};

// How many of the eight bytes of v, from the first, are digits.
inline unsigned leadingDigits(std::uint64_t v)
{
    // Digit bytes become zero; the first other byte stays non-zero (a carry
    // out of a non-digit byte only reaches the bytes after it).
    std::uint64_t x = ((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
                      0x3333333333333333ull;
    std::uint64_t nonZero = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    return nonZero ? static_cast<unsigned>(std::countr_zero(nonZero)) / 8 : 8;
}

// The value of the first n (at most 8) digit bytes of v.
inline std::uint64_t leadingValue(std::uint64_t v, unsigned n)
{
    if (n == 0)
        return 0;
    if (n == 8)
        return parseEight(v);
    // Shifted up behind zeros: "0000" + the n digits.
    return parseEight((v << (8 * (8 - n))) | (0x3030303030303030ull >> (8 * n)));
}

// Accumulates the digits from p into w (wrapping past 19 digits); returns the
// first byte that is no digit. Up to sixteen digits are read as two words
// whose values are computed side by side.
inline const char* scanDigits(const char* p, const char* end, std::uint64_t& w)
{
    while (end - p >= 16) {
        std::uint64_t a = load8(p);
        unsigned na = leadingDigits(a);
        if (na < 8) {
            w = w * kPowersOfTen[na] + leadingValue(a, na);
            return p + na;
        }
        std::uint64_t b = load8(p + 8);
        unsigned nb = leadingDigits(b);
        w = w * kPowersOfTen[8 + nb] + (parseEight(a) * kPowersOfTen[nb] + leadingValue(b, nb));
        if (nb < 8)
            return p + 8 + nb;
        p += 16;
    }
    while (p != end && isDigit(*p)) {
        w = w * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    return p;
}

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ull;

// Bits of the double nearest to w x 10^q (w != 0); 0 when it rounds to zero,
// kInfinityBits when it is too large.
std::uint64_t nearestDouble(std::int64_t q, std::uint64_t w)
{
    if (q < kJXSmallestPowerOfTen)
        return 0;
    if (q > kJXLargestPowerOfTen)
        return kInfinityBits;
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
        if (low < secondHigh)
            ++high;
    }
    int upper = static_cast<int>(high >> 63);
    std::uint64_t mantissa = high >> (upper + 9);
    // floor(log2(10^q)) + 63, then the binary exponent with its bias.
    std::int64_t power2 = (((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023;
    if (power2 <= 0) {
        // Subnormal or zero.
        if (-power2 + 1 >= 64)
            return 0;
        mantissa >>= -power2 + 1;
        mantissa += mantissa & 1;
        mantissa >>= 1;
        power2 = mantissa < (std::uint64_t{1} << 52) ? 0 : 1;
        return mantissa | static_cast<std::uint64_t>(power2) << 52;
    }
    // An exact halfway case rounds to even.
    if (low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (upper + 9)) == high)
        mantissa &= ~std::uint64_t{1};
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t{2} << 52)) {
        mantissa = std::uint64_t{1} << 52;
        ++power2;
    }
    mantissa &= ~(std::uint64_t{1} << 52);
    if (power2 >= 0x7FF)
        return kInfinityBits;
    return mantissa | static_cast<std::uint64_t>(power2) << 52;
}

// The integer value of the first 20 digits, or false when it exceeds 64 bits.
bool twentyDigits(const char* p, std::uint64_t& out)
{
    std::uint64_t w = 0;
    for (int i = 0; i < 20; ++i)
        if (__builtin_mul_overflow(w, 10u, &w) || __builtin_add_overflow(w, static_cast<unsigned>(p[i] - '0'), &w))
            return false;
    out = w;
    return true;
}

} // namespace

JXNumber jxScanNumber(const char* p, const char* end) noexcept
{
    JXNumber n;
    const char* start = p;
    if (*p == '-') {
        n.negative = true;
        ++p;
    }
    if (p == end || !isDigit(*p)) {
        n.end = p;
        return n;
    }
    std::uint64_t w = 0;
    const char* intStart = p;
    if (*p == '0')
        ++p;
    else
        p = scanDigits(p, end, w);
    const char* intEnd = p;
    const char* fracStart = p;
    const char* fracEnd = p;
    bool isDouble = false;
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p)) {
            n.end = p;
            return n;
        }
        fracStart = p;
        p = scanDigits(p, end, w);
        fracEnd = p;
        isDouble = true;
    }
    std::int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        if (p == end || !isDigit(*p)) {
            n.end = p;
            return n;
        }
        while (p != end && isDigit(*p)) {
            if (exponent < 0x10000000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (negativeExponent)
            exponent = -exponent;
        isDouble = true;
    }
    n.end = p;

    std::size_t intDigits = static_cast<std::size_t>(intEnd - intStart);
    if (!isDouble) {
        n.kind = JXNumber::Kind::Integer;
        n.magnitude = w;
        if (intDigits > 20 || (intDigits == 20 && !twentyDigits(intStart, n.magnitude)))
            n.range = JXNumber::Range::Overflow;
        return n;
    }

    n.kind = JXNumber::Kind::Double;
    std::size_t fracDigits = static_cast<std::size_t>(fracEnd - fracStart);
    std::int64_t q = exponent - static_cast<std::int64_t>(fracDigits);
    bool truncated = false;
    if (intDigits + fracDigits > 19) {
        // Leading zeros do not count; beyond 19 significant digits the
        // mantissa keeps the first 19 and notes whether anything was cut.
        const char* s = intStart;
        while (s != fracEnd && (*s == '0' || *s == '.'))
            ++s;
        std::size_t significant = 0;
        for (const char* c = s; c != fracEnd; ++c)
            significant += *c != '.';
        if (significant > 19) {
            w = 0;
            int taken = 0;
            std::int64_t cut = 0;
            for (const char* c = s; c != fracEnd; ++c) {
                if (*c == '.')
                    continue;
                if (taken < 19) {
                    w = w * 10 + static_cast<unsigned>(*c - '0');
                    ++taken;
                    continue;
                }
                ++cut;
                truncated = truncated || *c != '0';
            }
            q += cut;
        }
    }
    if (w == 0) {
        n.value = n.negative ? -0.0 : 0.0;
        return n;
    }
    if (!truncated && w <= (std::uint64_t{1} << 53) && q >= -22 && q <= 22) {
        double d = static_cast<double>(w);
        d = q < 0 ? d / kExactPowers[-q] : d * kExactPowers[q];
        n.value = n.negative ? -d : d;
        return n;
    }
    std::uint64_t bits = nearestDouble(q, w);
    if (truncated && bits != nearestDouble(q, w + 1)) {
        double d = 0;
        auto [ptr, ec] = std::from_chars(start, p, d, std::chars_format::general);
        bits = ec == std::errc::result_out_of_range ? (q > 0 ? kInfinityBits : 0) : std::bit_cast<std::uint64_t>(std::abs(d));
    }
    if (bits == 0) {
        n.range = JXNumber::Range::Underflow;
        return n;
    }
    if (bits == kInfinityBits) {
        n.range = JXNumber::Range::Overflow;
        return n;
    }
    double d = std::bit_cast<double>(bits);
    n.value = n.negative ? -d : d;
    return n;
}

} // namespace tov

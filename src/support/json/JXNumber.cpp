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

using namespace detail;

namespace {

inline bool isDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// Accumulates the digits from p into w (wrapping past 19 digits); returns the
// first byte that is no digit. Up to sixteen digits are read as two words
// whose values are computed side by side.
inline const char* scanDigits(const char* p, const char* end, std::uint64_t& w)
{
    while (end - p >= 16) {
        std::uint64_t a = jxLoadWord(p);
        unsigned na = jxLeadingDigits(a);
        if (na < 8) {
            w = w * kJXPowersOfTen[na] + jxLeadingValue(a, na);
            return p + na;
        }
        std::uint64_t b = jxLoadWord(p + 8);
        unsigned nb = jxLeadingDigits(b);
        w = w * kJXPowersOfTen[8 + nb] + (jxParseEight(a) * kJXPowersOfTen[nb] + jxLeadingValue(b, nb));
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

constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ull;

} // namespace

std::uint64_t detail::jxNearestDouble(std::int64_t q, std::uint64_t w) noexcept
{
    if (q < kJXSmallestPowerOfTen)
        return 0;
    if (q > kJXLargestPowerOfTen)
        return kInfinityBits;
    JXScaled s = jxScale(q, w);
    std::int64_t power2 = jxBinaryExponent(s, q);
    if (power2 > 0) {
        std::uint64_t bits = jxRoundNormal(s, q);
        return (bits >> 52) >= 0x7FF ? kInfinityBits : bits;
    }
    // Subnormal or zero.
    if (-power2 + 1 >= 64)
        return 0;
    std::uint64_t mantissa = s.high >> (s.upper + 9);
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    power2 = mantissa < (std::uint64_t{1} << 52) ? 0 : 1;
    return mantissa | static_cast<std::uint64_t>(power2) << 52;
}

namespace {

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

JXNumber detail::jxScanNumberFull(const char* p, const char* end) noexcept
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
        d = q < 0 ? d / kJXExactPowers[-q] : d * kJXExactPowers[q];
        n.value = n.negative ? -d : d;
        return n;
    }
    std::uint64_t bits = jxNearestDouble(q, w);
    if (truncated && bits != jxNearestDouble(q, w + 1)) {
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

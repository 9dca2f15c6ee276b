// Number grammar and conversion: integers directly, doubles exactly through a
// fast path for short mantissas and small exponents, else std::from_chars.
#include "support/json/JXNumber.h"

#include <charconv>
#include <system_error>

namespace tov {

namespace {

inline bool isDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
    // Up to 19 significant digits go into the mantissa; later ones only count.
    std::uint64_t mantissa = 0;
    int significant = 0;
    int dropped = 0;       // integer digits beyond the 19th
    int fraction = 0;      // fraction digits that went into the mantissa
    bool inexact = false;  // a non-zero digit was dropped
    int leadExponent = 0;  // decimal exponent of the first non-zero digit, +1
    bool seenNonZero = false;
    auto takeDigit = [&](char c, bool inFraction) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (!seenNonZero && d == 0) {
            if (inFraction) {
                ++fraction;
                --leadExponent;
            }
            return;
        }
        if (!seenNonZero)
            seenNonZero = true;
        if (!inFraction)
            ++leadExponent;
        if (significant < 19) {
            mantissa = mantissa * 10 + d;
            ++significant;
            if (inFraction)
                ++fraction;
            return;
        }
        if (!inFraction)
            ++dropped;
        if (d)
            inexact = true;
    };

    if (*p == '0') {
        ++p;
    } else {
        while (p != end && isDigit(*p))
            takeDigit(*p++, false);
    }
    bool isDouble = false;
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p)) {
            n.end = p;
            return n;
        }
        isDouble = true;
        while (p != end && isDigit(*p))
            takeDigit(*p++, true);
    }
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        if (p == end || !isDigit(*p)) {
            n.end = p;
            return n;
        }
        isDouble = true;
        while (p != end && isDigit(*p)) {
            if (exponent < 100000000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    n.end = p;

    if (!isDouble) {
        n.kind = JXNumber::Kind::Integer;
        if (dropped > 1 || (dropped == 1 && (__builtin_mul_overflow(mantissa, 10u, &mantissa) ||
                                             __builtin_add_overflow(mantissa, static_cast<unsigned>(p[-1] - '0'),
                                                                    &mantissa))))
            n.range = JXNumber::Range::Overflow;
        n.magnitude = mantissa;
        return n;
    }

    n.kind = JXNumber::Kind::Double;
    if (mantissa == 0) {
        n.value = n.negative ? -0.0 : 0.0;
        return n;
    }
    long power = exponent - fraction + dropped;
    if (!inexact && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
        double d = static_cast<double>(mantissa);
        d = power < 0 ? d / kExactPowers[-power] : d * kExactPowers[power];
        n.value = n.negative ? -d : d;
        return n;
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p, d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        n.range = leadExponent + exponent > 0 ? JXNumber::Range::Overflow : JXNumber::Range::Underflow;
        return n;
    }
    n.value = d;
    return n;
}

} // namespace tov


// Seventeen significant digits of a double, correctly rounded.
#include "support/json/JXDoubleText.h"

#include "support/json/JXPowersOfFive.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tov {

namespace {

constexpr std::uint64_t kTen16 = 10000000000000000ull;
constexpr std::uint64_t kTen17 = 100000000000000000ull;

enum class Digits { Done, Undecided };

// N = round(m x 2^q x 10^k) by the table's 5^k; Undecided when the table's
// error could change the rounding.
Digits scaled(std::uint64_t m, int q, int k, std::uint64_t& n)
{
    const std::uint64_t* power = kJXPowersOfFive[k - kJXSmallestPowerOfTen];
    // 5^k = P x 2^(floor(log2 5^k) - 127).
    int s5 = static_cast<int>((152170LL * k) >> 16) - 127;
    int t = -(q + k + s5); // the product's bits below the units of N
    unsigned __int128 a = static_cast<unsigned __int128>(m) * power[0];
    unsigned __int128 b = static_cast<unsigned __int128>(m) * power[1];
    std::uint64_t lo = static_cast<std::uint64_t>(b);
    unsigned __int128 middle = (b >> 64) + static_cast<std::uint64_t>(a);
    std::uint64_t hi = static_cast<std::uint64_t>(a >> 64) + static_cast<std::uint64_t>(middle >> 64);
    unsigned __int128 top = (static_cast<unsigned __int128>(hi) << 64) | static_cast<std::uint64_t>(middle);
    if (t < 65 || t > 191)
        return Digits::Undecided;
    int s = t - 64; // 1..127
    n = static_cast<std::uint64_t>(top >> s);
    unsigned __int128 mask = (static_cast<unsigned __int128>(1) << s) - 1;
    unsigned __int128 rest = top & mask;
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    // Powers 5^0..5^55 are exact in 128 bits; others are off by less than one
    // unit, which moves the product by less than m < 2^53.
    bool exact = k >= 0 && k <= 55;
    constexpr std::uint64_t kSlack = std::uint64_t{1} << 53;
    if (!exact && ((rest == half && lo < kSlack) || (rest == half - 1 && lo > ~std::uint64_t{0} - kSlack)))
        return Digits::Undecided;
    bool up = rest > half || (rest == half && (lo > 0 || (n & 1)));
    n += up;
    return Digits::Done;
}

char* writeExponent(char* p, int x)
{
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    unsigned v = static_cast<unsigned>(x < 0 ? -x : x);
    if (v >= 100) {
        *p++ = static_cast<char>('0' + v / 100);
        v %= 100;
    }
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// "%g" layout of 17 digits with decimal exponent x, trailing zeros dropped.
char* layout(std::uint64_t n, int x, char* p)
{
    char digits[17];
    for (int i = 16; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    int count = 17;
    while (count > 1 && digits[count - 1] == '0')
        --count;
    if (x < -4 || x >= 17) {
        *p++ = digits[0];
        if (count > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
            p += count - 1;
        }
        return writeExponent(p, x);
    }
    if (x < 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(-x - 1));
        p += -x - 1;
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        return p + count;
    }
    std::memcpy(p, digits, static_cast<std::size_t>(x + 1));
    p += x + 1;
    if (count > x + 1) {
        *p++ = '.';
        std::memcpy(p, digits + x + 1, static_cast<std::size_t>(count - x - 1));
        p += count - x - 1;
    }
    return p;
}

} // namespace

char* jxWriteDouble17(double value, char* out) noexcept
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    char* p = out;
    if (bits >> 63)
        *p++ = '-';
    std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0 && fraction == 0) {
        *p++ = '0';
        return p;
    }
    std::uint64_t m = exponent ? fraction | (std::uint64_t{1} << 52) : fraction;
    int q = exponent ? exponent - 1075 : -1074;
    // floor(log10) of the value, or one less.
    int log2 = 63 - std::countl_zero(m) + q;
    int x = static_cast<int>((static_cast<long long>(log2) * 78913) >> 18);
    std::uint64_t n = 0;
    bool done = 16 - x <= kJXLargestPowerOfTen && scaled(m, q, 16 - x, n) == Digits::Done;
    if (done && n >= kTen17) {
        ++x;
        done = scaled(m, q, 16 - x, n) == Digits::Done;
    }
    if (!done)
        return std::to_chars(out, out + 32, value, std::chars_format::general, 17).ptr;
    if (n >= kTen17) {
        // Rounded up to the next power of ten.
        n = kTen16;
        ++x;
    }
    return layout(n, x, p);
}

} // namespace tov

// Text-to-number rules and printed forms.
#include "foundation/Conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace tov::fd {

namespace {

// Turns text into numbers and numbers, bytes and dates into text, without consulting the locale.
// The parsers share one opening: skip ASCII blanks, take at most one sign, then read as far as the
// text fits. They report no errors; unreadable text gives false or zero. The integer parsers are
// one template that clamps to the range of its type.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t skipBlanks(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isAsciiSpace(s[i]))
        ++i;
    return i;
}

// Parses sign and digits from i; the magnitude saturates at limit.
template <class T> T parseSaturating(std::string_view s)
{
    std::size_t i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    using U = std::make_unsigned_t<T>;
    // The negative range reaches one further than the positive, so for int the limit is
    // 2147483647, or 2147483648 after a minus sign.
    const U limit =
        negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1u : static_cast<U>(std::numeric_limits<T>::max());
    U value = 0;
    bool saturated = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        U digit = static_cast<U>(s[i] - '0');
        // Tests for overflow before multiplying. For int with value 214748364, digit 7 gives
        // (2147483647 - 7) / 10 = 214748364 and is accepted, while digit 8 gives 214748363 and
        // saturates.
        if (saturated || value > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (saturated)
        value = limit;
    if (!negative)
        return static_cast<T>(value);
    // The minimum is returned directly because its magnitude does not fit in T, so it could not be
    // made by negating a positive T.
    return value == limit ? std::numeric_limits<T>::min() : -static_cast<T>(value);
}

} // namespace

bool textBoolValue(std::string_view s) noexcept
{
    std::size_t i = skipBlanks(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Zeros are passed over so that a later digit decides: "007" is true, while "0" and "0.5" are
    // false.
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int textIntValue(std::string_view s) noexcept
{
    return parseSaturating<int>(s);
}

std::int64_t textLongLongValue(std::string_view s) noexcept
{
    return parseSaturating<std::int64_t>(s);
}

double textDoubleValue(std::string_view s) noexcept
{
    std::size_t i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    double value = 0;
    // A second sign ends the number: for "+-5" the rest is "-5", the parse below is skipped and
    // the result is 0.
    auto rest = s.substr(i);
    // from_chars takes no sign of its own, so the prefix above handled it.
    if (!rest.empty() && rest.front() != '+' && rest.front() != '-') {
        auto r = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves value untouched here: rebuild the saturated result.
            bool tiny = rest.find_first_of("eE") != std::string_view::npos &&
                        rest.find('-', rest.find_first_of("eE")) != std::string_view::npos;
            value = tiny ? 0.0 : HUGE_VAL;
        } else if (r.ec != std::errc{}) {
            value = 0;
        }
    }
    // The sign is put on last, so it also reaches a saturated result: "-1e400" gives negative
    // infinity.
    return negative ? -value : value;
}

std::int64_t doubleToInt64(double d) noexcept
{
    // Checked first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d))
        return 0;
    // The literal rounds to 2^63 as a double, the first value above the range, so >= is needed to
    // keep it from the cast. Infinities are caught by these two comparisons as well.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string formatDouble(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
    // so the conversion cannot run out of room.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string describeData(std::span<const std::uint8_t> bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out.push_back(' ');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    out.push_back('>');
    return out;
}

std::string describeDate(double secondsSince1970)
{
    if (!std::isfinite(secondsSince1970))
        return {};
    // Four-digit years only: past them the cast to time_t overflows, or the
    // calendar's year does, and the text would no longer read as a date.
    constexpr double kFirst = -62135596800.0; // 0001-01-01 00:00:00
    constexpr double kLast = 253402300799.0;  // 9999-12-31 23:59:59
    // Rounds down and not toward zero, so times before 1970 land in the right second: -0.5 becomes
    // -1 and prints as 1969-12-31 23:59:59.
    const double seconds = std::clamp(std::floor(secondsSince1970), kFirst, kLast);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    // Zero-padded years (strftime writes year 1 as "1").
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace tov::fd

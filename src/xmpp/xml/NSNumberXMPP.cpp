// Strict decimal parsing and byte-buffer reads of the XMPP code.
#include "xmpp/xml/NSNumberXMPP.h"

#include <limits>

namespace tov {

namespace {

// Turns decimal text into range-checked integers and assembles integers from raw bytes. For text,
// scan() makes one pass and fills a Parsed, keeping sign and magnitude apart and noting whether a
// digit was seen or 64 bits were exceeded. parseSigned() and parseUnsigned() then apply the limits
// of the target type, which the public parse functions choose through their pointer argument. The
// byte reads share no state with the parsing.
struct Parsed {
    bool digits = false;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

// A fixed set of characters, so the result does not depend on the locale as std::isspace would.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Parsed scan(std::string_view s)
{
    Parsed p;
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        p.negative = s[i] == '-';
        ++i;
    }
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        p.digits = true;
        auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Tested before multiplying, because unsigned arithmetic wraps silently. At magnitude
        // 1844674407370955161 a next digit 5 still fits, while 6 lowers the right side to
        // 1844674407370955160 and sets the flag. The flag is not cleared again, so later digits
        // cannot make the number valid.
        if (p.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            p.overflow = true;
        else
            p.magnitude = p.magnitude * 10 + d;
    }
    return p;
}

template <class T> bool parseSigned(std::optional<std::string_view> text, T* value)
{
    using Limits = std::numeric_limits<T>;
    T result = 0;
    bool ok = false;
    if (text) {
        Parsed p = scan(*text);
        // The negative range reaches one further: for 32 bits "-2147483648" is accepted, while
        // "2147483648" gives 2147483647 and false.
        auto maxMagnitude = static_cast<std::uint64_t>(Limits::max()) + (p.negative ? 1 : 0);
        if (!p.digits) {
            result = 0;
        } else if (p.overflow || p.magnitude > maxMagnitude) {
            result = p.negative ? Limits::min() : Limits::max();
        } else {
            // Negated while still unsigned, since the magnitude of the type's minimum has no
            // positive counterpart in T.
            result = p.negative ? static_cast<T>(0 - p.magnitude) : static_cast<T>(p.magnitude);
            ok = true;
        }
    }
    // A null pointer is allowed, which leaves a pure validity check.
    if (value)
        *value = result;
    return ok;
}

template <class T> bool parseUnsigned(std::optional<std::string_view> text, T* value)
{
    T result = 0;
    bool ok = false;
    if (text) {
        Parsed p = scan(*text);
        // The sign alone decides, so "-0" is refused too.
        if (!p.digits || p.negative)
            result = 0;
        else if (p.overflow || p.magnitude > std::numeric_limits<T>::max())
            result = std::numeric_limits<T>::max();
        else {
            result = static_cast<T>(p.magnitude);
            ok = true;
        }
    }
    if (value)
        *value = result;
    return ok;
}

} // namespace

fd::Value NSNumberXMPP::xmpp_numberWithPtr(const void* ptr)
{
    // Goes through the signed pointer type, so a 32-bit address with its top bit set becomes a
    // negative number.
    return fd::Value(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(ptr)));
}

bool NSNumberXMPP::xmpp_parseString(std::optional<std::string_view> text, std::int32_t* value)
{
    return parseSigned(text, value);
}

bool NSNumberXMPP::xmpp_parseString(std::optional<std::string_view> text, std::uint32_t* value)
{
    return parseUnsigned(text, value);
}

bool NSNumberXMPP::xmpp_parseString(std::optional<std::string_view> text, std::int64_t* value)
{
    return parseSigned(text, value);
}

bool NSNumberXMPP::xmpp_parseString(std::optional<std::string_view> text, std::uint64_t* value)
{
    return parseUnsigned(text, value);
}

bool NSNumberXMPP::xmpp_parseStringIntoNSInteger(std::optional<std::string_view> text, std::int32_t* value)
{
    return parseSigned(text, value);
}

bool NSNumberXMPP::xmpp_parseStringIntoNSUInteger(std::optional<std::string_view> text, std::uint32_t* value)
{
    return parseUnsigned(text, value);
}

std::uint8_t NSNumberXMPP::xmpp_extractUInt8FromData(std::span<const std::uint8_t> data, std::size_t offset)
{
    return offset < data.size() ? data[offset] : 0;
}

std::uint16_t NSNumberXMPP::xmpp_extractUInt16FromData(std::span<const std::uint8_t> data, std::size_t offset,
                                                       bool convertFromNetworkOrder)
{
    // The size is tested first because size() - 2 would wrap for a shorter buffer.
    if (data.size() < 2 || offset > data.size() - 2)
        return 0;
    std::uint8_t a = data[offset], b = data[offset + 1];
    return convertFromNetworkOrder ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
}

std::uint32_t NSNumberXMPP::xmpp_extractUInt32FromData(std::span<const std::uint8_t> data, std::size_t offset,
                                                       bool convertFromNetworkOrder)
{
    if (data.size() < 4 || offset > data.size() - 4)
        return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Picks bytes by position, so the host's own byte order plays no part: 01 02 03 04 gives
        // 0x01020304 with the flag and 0x04030201 without.
        std::size_t at = convertFromNetworkOrder ? offset + i : offset + 3 - i;
        v = (v << 8) | data[at];
    }
    return v;
}

} // namespace tov

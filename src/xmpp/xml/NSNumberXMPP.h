// Strict decimal parsing of text into fixed-width integers, and integers read
// out of byte buffers, for the XMPP code.
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tov {

// The strict parses skip leading white space, take an optional sign and the
// decimal digits up to the first other character ("12ab" gives 12). They
// answer false when no digit was read (value 0), when the value is out of
// the type's range (value its limit), and, for the unsigned types, when the
// text has a minus sign (value 0). The value is written in every case; a
// missing text gives 0 and false.
struct NSNumberXMPP {
    // A number holding the address.
    static fd::Value xmpp_numberWithPtr(const void* ptr);

    static bool xmpp_parseString(std::optional<std::string_view> text, std::int32_t* value);
    static bool xmpp_parseString(std::optional<std::string_view> text, std::uint32_t* value);
    static bool xmpp_parseString(std::optional<std::string_view> text, std::int64_t* value);
    static bool xmpp_parseString(std::optional<std::string_view> text, std::uint64_t* value);
    // The integer widths of the 32-bit platform.
    static bool xmpp_parseStringIntoNSInteger(std::optional<std::string_view> text, std::int32_t* value);
    static bool xmpp_parseStringIntoNSUInteger(std::optional<std::string_view> text, std::uint32_t* value);

    // 0 when the data is too short.
    static std::uint8_t xmpp_extractUInt8FromData(std::span<const std::uint8_t> data, std::size_t offset);
    // Big-endian with the flag, little-endian without.
    static std::uint16_t xmpp_extractUInt16FromData(std::span<const std::uint8_t> data, std::size_t offset,
                                                    bool convertFromNetworkOrder);
    static std::uint32_t xmpp_extractUInt32FromData(std::span<const std::uint8_t> data, std::size_t offset,
                                                    bool convertFromNetworkOrder);
};

// The older names of the same operations.
struct NSNumberXMPPDeprecated {
    static fd::Value numberWithPtr(const void* ptr) { return NSNumberXMPP::xmpp_numberWithPtr(ptr); }
    template <class T> static bool parseString(std::optional<std::string_view> text, T* value)
    {
        return NSNumberXMPP::xmpp_parseString(text, value);
    }
    static bool parseStringIntoNSInteger(std::optional<std::string_view> text, std::int32_t* value)
    {
        return NSNumberXMPP::xmpp_parseStringIntoNSInteger(text, value);
    }
    static bool parseStringIntoNSUInteger(std::optional<std::string_view> text, std::uint32_t* value)
    {
        return NSNumberXMPP::xmpp_parseStringIntoNSUInteger(text, value);
    }
    static std::uint8_t extractUInt8FromData(std::span<const std::uint8_t> data, std::size_t offset)
    {
        return NSNumberXMPP::xmpp_extractUInt8FromData(data, offset);
    }
    static std::uint16_t extractUInt16FromData(std::span<const std::uint8_t> data, std::size_t offset, bool network)
    {
        return NSNumberXMPP::xmpp_extractUInt16FromData(data, offset, network);
    }
    static std::uint32_t extractUInt32FromData(std::span<const std::uint8_t> data, std::size_t offset, bool network)
    {
        return NSNumberXMPP::xmpp_extractUInt32FromData(data, offset, network);
    }
};

} // namespace tov

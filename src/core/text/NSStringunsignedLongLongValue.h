// The unsigned 64-bit value of a text, for code that asks any value for one.
#pragma once

#include <cstdint>
#include <string_view>

namespace tov {

class NSStringunsignedLongLongValue {
public:
    NSStringunsignedLongLongValue() = delete;

    // The text's signed 64-bit value (leading digits, saturating) taken as unsigned.
    static std::uint64_t unsignedLongLongValue(std::string_view text);
};

} // namespace tov

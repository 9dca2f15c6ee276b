// Index-checked access to a text's UTF-16 units.
#pragma once

#include <cstdint>
#include <string_view>

namespace tov {

class NSMutableStringGlobal {
public:
    NSMutableStringGlobal() = delete;

    // The UTF-16 unit at the index, 0 past the end.
    static char16_t safeCharacterAtIndex(std::string_view text, std::uint32_t index);
};

} // namespace tov

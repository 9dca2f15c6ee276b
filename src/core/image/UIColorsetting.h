// Colours from 0xRRGGBB integers (link colours of chat markup, the photo pager).
#pragma once

#include "core/image/Color.h"

#include <cstdint>

namespace tov {

class UIColorsetting {
public:
    UIColorsetting() = delete;

    // Red from bits 16-23, green 8-15, blue 0-7, each / 255; the given alpha.
    static Color colorWithIntegerValue(std::uint32_t value, double alpha);
};

} // namespace tov

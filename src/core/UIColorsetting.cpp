// Integer colour values.
#include "core/UIColorsetting.h"

namespace tov {

// Unpacks 0xRRGGBB, ignoring the top eight bits: 0x009BE6 gives 0, 155/255, 230/255.
Color UIColorsetting::colorWithIntegerValue(std::uint32_t value, double alpha)
{
    return Color{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, alpha};
}

} // namespace tov

// Integer colour values.
#include "core/image/UIColorsetting.h"

namespace tov {

Color UIColorsetting::colorWithIntegerValue(std::uint32_t value, double alpha)
{
    return Color::hex(value & 0xFFFFFF, alpha);
}

} // namespace tov

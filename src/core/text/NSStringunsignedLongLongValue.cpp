// Unsigned reading of a text through the signed rule.
#include "core/text/NSStringunsignedLongLongValue.h"

#include "foundation/Conversions.h"

namespace tov {

std::uint64_t NSStringunsignedLongLongValue::unsignedLongLongValue(std::string_view text)
{
    return static_cast<std::uint64_t>(fd::textLongLongValue(text));
}

} // namespace tov

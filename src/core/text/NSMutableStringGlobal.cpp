// Checked UTF-16 unit access.
#include "core/text/NSMutableStringGlobal.h"

#include "foundation/Text.h"

namespace tov {

char16_t NSMutableStringGlobal::safeCharacterAtIndex(std::string_view text, std::uint32_t index)
{
    return fd::text::utf16UnitAt(text, index).value_or(u'\0');
}

} // namespace tov

// Checked list access.
#include "core/text/NSMutableArrayGlobal.h"

#include "foundation/Log.h"

namespace tov {

fd::Value NSMutableArrayGlobal::safeObjectAtIndex(const std::vector<fd::Value>& array, std::size_t index)
{
    return index < array.size() ? array[index] : fd::Value();
}

void NSMutableArrayGlobal::safeRemoveObjectAtIndex(std::vector<fd::Value>& array, std::size_t index)
{
    // An index equal to the size is already out of range, as erasing at end() is undefined.
    if (index >= array.size()) {
        fd::logWarning("%s", "NSRangeException");
        return;
    }
    // Later elements move down by one, so indexes held past this one go stale.
    array.erase(array.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace tov

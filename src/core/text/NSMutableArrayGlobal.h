// Index-checked access to a list: reads past the end give nil, removals past
// the end are logged and ignored.
#pragma once

#include "foundation/Value.h"

#include <cstddef>
#include <vector>

namespace tov {

class NSMutableArrayGlobal {
public:
    NSMutableArrayGlobal() = delete;

    static fd::Value safeObjectAtIndex(const std::vector<fd::Value>& array, std::size_t index);
    static void safeRemoveObjectAtIndex(std::vector<fd::Value>& array, std::size_t index);
};

} // namespace tov

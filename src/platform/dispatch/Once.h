// One-time initialisation: the block runs once per flag, whichever thread
// gets there first; the others wait until it has run.
#pragma once

#include "dispatch/Block.h"

#include <mutex>

namespace tov::dispatch {

using OnceFlag = std::once_flag;

inline void once(OnceFlag& flag, const Block& block)
{
    std::call_once(flag, [&] {
        if (block)
            block();
    });
}

} // namespace tov::dispatch

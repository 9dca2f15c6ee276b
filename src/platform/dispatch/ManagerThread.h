// Internal: the layer's own thread whose run loop carries delayed submissions,
// timer sources and descriptor sources. Started on first use.
#pragma once

#include "dispatch/RunLoop.h"

namespace tov::dispatch::detail {

const fd::Ref<RunLoop>& managerLoop();

} // namespace tov::dispatch::detail

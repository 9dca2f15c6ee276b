// Internal: the layer's own thread whose run loop carries delayed submissions
// and timer sources (descriptor sources are waited on by idle pool workers).
// Started on first use.
#pragma once

#include "dispatch/RunLoop.h"

namespace tov::dispatch::detail {

const fd::Ref<RunLoop>& managerLoop();

} // namespace tov::dispatch::detail

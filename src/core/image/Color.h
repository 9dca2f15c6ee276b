// The colour type of the screens is the graphics layer's.
#pragma once

#include "graphics/Color.h"

namespace tov {

using Color = gfx::Color;

} // namespace tov

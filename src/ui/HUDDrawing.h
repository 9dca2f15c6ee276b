// What the two overlays draw alike.
#pragma once

#include "uikit/UIKitBase.h"

namespace tov::gfx {
class Context;
}

namespace tov {

// The radial dimming over a host: clear at the centre, black at alpha 0.75
// from min(width, height) outwards.
void drawHUDDimming(gfx::Context& context, const ui::Rect& bounds);

} // namespace tov

// The compositor's per-layer record (private to the view layer).
#pragma once

#include "graphics/CairoSupport.h"
#include "uikit/CALayer.h"

namespace tov::ui {

struct CALayer::Cache {
    // Pixels of the screen the layer's own drawing covered at the last
    // composition, and those of the layer with all its sublayers.
    Rect lastRect = Rect::null();
    Rect lastSubtree = Rect::null();
    // The backing image of a drawing layer, at `backingScale`.
    gfx::SurfacePtr backing;
    // The pixels of the backing that hold any ink (null: none): a view that
    // draws a small thing in large bounds damages and groups only that.
    Rect backingInk = Rect::null();
    Size backingSize;
    double backingScale = 0;
};

} // namespace tov::ui

// A bitmap resampled to a size and placed on a fresh transparent canvas, as
// drawing it into a new context would give, computing only the pixels that
// land on the canvas.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"

#include "foundation/Error.h"

namespace tov::gfx {

// `where` is in canvas pixels and may reach past the canvas on any side. The
// canvas counts against the decoded-pixel cap, checked before allocating;
// the canvas keeps the source's alpha mode.
fd::ErrorOr<Bitmap> placeScaled(const Bitmap& source, std::uint32_t canvasWidth, std::uint32_t canvasHeight,
                                Rect where);

} // namespace tov::gfx

// Redrawing a whole image at another size, as the image helpers do when they
// draw into a new bitmap context.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Image.h"

namespace tov {

enum class Opacity { Transparent, Opaque };

// The image's first frame drawn upright into `size` points at `scale`; an
// opaque context shows black where the image is transparent. Nothing for an
// empty result.
fd::Ref<gfx::Image> redrawImage(const gfx::Image& image, gfx::Size size, double scale, Opacity opacity);

} // namespace tov

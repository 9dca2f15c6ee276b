// Turning and cutting a picture for the crop editor.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Image.h"

namespace tov {

// The picture turned by `transform` about its centre, on an opaque bitmap of
// the same size and scale: what the turn moves outside is cut off, the
// uncovered corners are black.
fd::Ref<gfx::Image> rotatedImageWithtransform(const gfx::Image& image, const gfx::AffineTransform& transform);
// The same, then the part inside `rect` (points of the picture) cut out, at
// the picture's scale; nothing when the rectangle misses the picture.
fd::Ref<gfx::Image> rotatedImageWithtransform(const gfx::Image& image, const gfx::AffineTransform& transform,
                                              const gfx::Rect& rect);

// Edges within a millionth of a whole number put on it: coordinate
// conversions leave such hairs, and a hair must not add a pixel row.
gfx::Rect snappedToWholeNumbers(const gfx::Rect& rect);

} // namespace tov

// Fitting images into boxes for the image viewers and the chat's image chooser.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Image.h"

namespace tov {

class VORImageUtil {
public:
    VORImageUtil() = delete;

    // The frame that shows an image of `imageSize` fitted and centred within
    // the rectangle's size (its origin is not used); an image smaller than
    // the rectangle keeps its size.
    static gfx::Rect frameForImageView(gfx::Size imageSize, gfx::Rect rect);
    // The image shrunk to fit within the size, aspect kept, redrawn at scale
    // 1; the image itself when it already fits.
    static fd::Ref<gfx::Image> imageWithImageSimple(const fd::Ref<gfx::Image>& image, gfx::Size newSize);
};

} // namespace tov

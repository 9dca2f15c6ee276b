// Resampling of the first frame; sideways images are resampled in their stored orientation.
#include "core/image/ImageRedraw.h"

#include <cmath>

namespace tov {

fd::Ref<gfx::Image> redrawImage(const gfx::Image& image, gfx::Size size, double scale, Opacity opacity)
{
    double width = std::round(size.width * scale);
    double height = std::round(size.height * scale);
    if (!(width >= 1 && height >= 1 && width <= 1e6 && height <= 1e6) || image.bitmap().empty())
        return nullptr;
    // The stored pixels of a sideways image are rotated against what is shown.
    if (gfx::isSideways(image.orientation()))
        std::swap(width, height);
    gfx::Bitmap bitmap = image.bitmap().scaled(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (opacity == Opacity::Opaque) {
        // Premultiplied colour over black is the colour itself; then every pixel is opaque.
        bitmap = bitmap.withAlphaMode(gfx::AlphaMode::Premultiplied);
        for (std::size_t i = 3; i < bitmap.pixels().size(); i += 4)
            bitmap.pixels()[i] = 255;
        bitmap = bitmap.withAlphaMode(gfx::AlphaMode::Straight);
    }
    return gfx::Image::withBitmap(std::move(bitmap), scale, image.orientation());
}

} // namespace tov

// Aspect fitting of image sizes.
#include "core/image/VORImageUtil.h"

#include "core/image/ImageRedraw.h"

namespace tov {

// Fits sizes by comparing height-to-width ratios: when the image's is smaller than the box's,
// width is the limit, otherwise height.
gfx::Rect VORImageUtil::frameForImageView(gfx::Size imageSize, gfx::Rect rect)
{
    const double w = imageSize.width, h = imageSize.height;
    const double W = rect.size.width, H = rect.size.height;
    const double r = h / w, R = H / W;
    double width = w, height = h;
    // A 400 x 200 image in a 100 x 100 box has r 0.5 below R 1, so it becomes 100 x 50 and is
    // centred at (0, 25).
    if (r < R && w > W) {
        width = W;
        height = W * r;
    } else if (r >= R && h > H) {
        height = H;
        width = H / r;
    }
    const double x = W > width ? (W - width) / 2 : 0;
    const double y = H > height ? (H - height) / 2 : 0;
    return gfx::Rect{{x, y}, {width, height}};
}

fd::Ref<gfx::Image> VORImageUtil::imageWithImageSimple(const fd::Ref<gfx::Image>& image, gfx::Size newSize)
{
    if (!image)
        return nullptr;
    const double w = image->size().width, h = image->size().height;
    const double W = newSize.width, H = newSize.height;
    if (h < H && w < W)
        return image;
    // A zero width counts as ratio 0 instead of dividing by zero, and r is tested for 0 again
    // before it divides H.
    const double r = w == 0 ? 0 : h / w;
    const double R = W == 0 ? 0 : H / W;
    gfx::Size size{w, h};
    if (r < R && W < w)
        size = {W, W * r};
    else if (H < h && r >= R)
        size = {r == 0 ? w : H / r, H};
    return redrawImage(*image, size, 1, Opacity::Transparent);
}

} // namespace tov

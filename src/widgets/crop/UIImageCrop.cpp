// Turning and cutting a picture.
#include "widgets/crop/UIImageCrop.h"

#include "graphics/Context.h"

#include <cmath>

namespace tov {

gfx::Rect snappedToWholeNumbers(const gfx::Rect& rect)
{
    // Only values very near a whole number move: 2.9999999 becomes 3, while 2.5 stays 2.5.
    auto snapped = [](double v) {
        const double whole = std::round(v);
        return std::fabs(v - whole) < 1e-6 ? whole : v;
    };
    const gfx::Rect r = rect.standardized();
    return {{snapped(r.origin.x), snapped(r.origin.y)}, {snapped(r.size.width), snapped(r.size.height)}};
}

fd::Ref<gfx::Image> rotatedImageWithtransform(const gfx::Image& image, const gfx::AffineTransform& transform)
{
    const gfx::Size s = image.size();
    if (s.width <= 0 || s.height <= 0)
        return nullptr;
    gfx::BitmapContext context(s, gfx::Opacity::Opaque, image.scale());
    // A point passes through these steps from the last to the first: in a 100 x 50 picture the
    // corner (0, 0) goes to (-50, -25), is transformed there and is then shifted by (50, 25). This
    // keeps the centre in place.
    context.translate(s.width / 2, s.height / 2);
    context.concat(transform);
    context.translate(-s.width / 2, -s.height / 2);
    context.drawImage(image, gfx::Rect{{0, 0}, s});
    return context.makeImage();
}

fd::Ref<gfx::Image> rotatedImageWithtransform(const gfx::Image& image, const gfx::AffineTransform& transform,
                                              const gfx::Rect& rect)
{
    auto rotated = rotatedImageWithtransform(image, transform);
    if (!rotated)
        return nullptr;
    // The rectangle is in points: a picture of scale 2 is cut at twice the numbers.
    const double c = image.scale();
    const gfx::Rect r = rect.standardized();
    // Snapping comes after the scaling, so the tolerance applies to the numbers that are really
    // cut.
    auto cut = rotated->cropped(
        snappedToWholeNumbers({{r.origin.x * c, r.origin.y * c}, {r.size.width * c, r.size.height * c}}));
    if (!cut)
        return nullptr;
    // Sets the scale again, so that a cut of 200 pixels at scale 2 measures 100 points.
    return cut->withScale(c, rotated->orientation());
}

} // namespace tov

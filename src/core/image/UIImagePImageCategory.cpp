// Bundle images and simple redraws.
#include "core/image/UIImagePImageCategory.h"

#include "core/image/ImageRedraw.h"
#include "device/Device.h"
#include "graphics/Context.h"
#include "graphics/Path.h"
#include "uikit/NamedImages.h"

namespace tov {

// Makes and reshapes images through the graphics layer, keeping no state between calls. Functions
// that take an image accept null and answer null, or the clear colour from toColor(). scaleImage()
// works at the screen's scale, while cutting and rounding give scale 1.
fd::Ref<gfx::Image> UIImagePImageCategory::imageWithName(std::string_view name)
{
    return ui::NamedImages::named(name);
}

fd::Ref<gfx::Image> UIImagePImageCategory::imageWithColor(const Color& color)
{
    return gfx::Image::filled(gfx::Size{1, 1}, color.rgba8(), 1);
}

fd::Ref<gfx::Image> UIImagePImageCategory::scaleImage(const fd::Ref<gfx::Image>& image, gfx::Size size)
{
    if (!image)
        return nullptr;
    const gfx::Size from = image->size();
    const double ratio = from.height / from.width;
    gfx::Size to = size;
    // The longer side decides: 100 x 200 into 50 x 50 becomes 25 x 50. The other side is not
    // checked against the target, so into 20 x 50 it is still 25 x 50.
    if (ratio > 1)
        to = {from.width * size.height / from.height, size.height};
    else if (ratio < 1)
        to = {size.width, from.height * size.width / from.width};
    return redrawImage(*image, to, device::Device::settings().screenScale, Opacity::Opaque);
}

fd::Ref<gfx::Image> UIImagePImageCategory::drawWithRect(const fd::Ref<gfx::Image>& image, gfx::Rect rect)
{
    if (!image)
        return nullptr;
    auto part = image->cropped(rect);
    // Resets scale and orientation, so one point of the part is one pixel.
    return part ? part->withScale(1, gfx::ImageOrientation::Up) : nullptr;
}

fd::Ref<gfx::Image> UIImagePImageCategory::createRoundedRectImage(const fd::Ref<gfx::Image>& image, gfx::Size size,
                                                                  double radius)
{
    // The negated form also refuses NaN sizes, which a plain "less than 1" test would let through.
    if (!image || !(size.width >= 1 && size.height >= 1))
        return nullptr;
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, 1);
    const gfx::Rect rect{{0, 0}, size};
    // The clip has to be set before drawing, since it only affects what is drawn afterwards.
    context.clipToPath(radius > 0 ? gfx::Path::roundedRect(rect, radius) : gfx::Path::rect(rect));
    context.drawImage(*image, rect);
    return context.makeImage();
}

Color UIImagePImageCategory::toColor(const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return Color::clear();
    return Color::withPattern(image);
}

} // namespace tov

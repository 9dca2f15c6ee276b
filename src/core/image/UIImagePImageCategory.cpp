// Bundle images and simple redraws.
#include "core/image/UIImagePImageCategory.h"

#include "core/image/ImageRedraw.h"
#include "device/Device.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "graphics/Context.h"
#include "graphics/Path.h"

namespace tov {

namespace {

fd::Ref<gfx::Image> readImage(const std::filesystem::path& path, double scale)
{
    auto bytes = fd::readFile(path);
    if (!bytes)
        return nullptr;
    auto image = gfx::Image::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), scale);
    return image ? std::move(image).value() : nullptr;
}

} // namespace

fd::Ref<gfx::Image> UIImagePImageCategory::imageWithName(std::string_view name)
{
    const auto path = fd::resourcePath(name, "png");
    if (!path)
        return nullptr;
    if (device::Device::settings().screenScale >= 2) {
        if (auto doubled = fd::resourcePath(std::string(name) + "@2x", "png"))
            return readImage(*doubled, 2);
    }
    return readImage(*path, 1);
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
    return part ? part->withScale(1, gfx::ImageOrientation::Up) : nullptr;
}

fd::Ref<gfx::Image> UIImagePImageCategory::createRoundedRectImage(const fd::Ref<gfx::Image>& image, gfx::Size size,
                                                                  double radius)
{
    if (!image || !(size.width >= 1 && size.height >= 1))
        return nullptr;
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, 1);
    const gfx::Rect rect{{0, 0}, size};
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

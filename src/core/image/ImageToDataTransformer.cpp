// PNG in both directions.
#include "core/image/ImageToDataTransformer.h"

namespace tov {

// Turns images into PNG bytes and back, reporting failure through the result alone: nullopt when
// encoding, a null image when decoding, with the underlying error dropped.
std::optional<std::vector<std::uint8_t>> ImageToDataTransformer::transformedValue(const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return std::nullopt;
    auto png = image->pngData();
    if (!png)
        return std::nullopt;
    return std::move(png).value();
}

fd::Ref<gfx::Image> ImageToDataTransformer::reverseTransformedValue(std::span<const std::uint8_t> data)
{
    auto image = gfx::Image::decode(data);
    return image ? std::move(image).value() : nullptr;
}

} // namespace tov

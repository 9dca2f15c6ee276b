// Converts images to PNG data and back (a value transformer nothing registers).
#pragma once

#include "graphics/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tov {

class ImageToDataTransformer {
public:
    ImageToDataTransformer() = delete;

    static bool allowsReverseTransformation() { return true; }
    // The class name of what transformedValue gives.
    static std::string transformedValueClass() { return "NSData"; }
    // The PNG data of the image; nothing for no image or an encoding failure.
    static std::optional<std::vector<std::uint8_t>> transformedValue(const fd::Ref<gfx::Image>& image);
    // The image of the data; nothing for data that does not decode.
    static fd::Ref<gfx::Image> reverseTransformedValue(std::span<const std::uint8_t> data);
};

} // namespace tov

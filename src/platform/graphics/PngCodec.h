// PNG decoding (every colour type and depth, interlaced or not) and encoding.
#pragma once

#include "graphics/ImageCodec.h"

namespace tov::gfx {

// The size from the IHDR chunk.
fd::ErrorOr<ImageHeader> readPngHeader(std::span<const std::uint8_t> data);
fd::ErrorOr<DecodedImage> decodePng(std::span<const std::uint8_t> data);
// RGBA when the bitmap has transparency, RGB otherwise.
fd::ErrorOr<std::vector<std::uint8_t>> encodePng(const Bitmap& bitmap);

} // namespace tov::gfx

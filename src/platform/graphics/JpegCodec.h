// JPEG decoding (baseline and progressive; grey, colour and CMYK; the EXIF
// orientation) and encoding at a quality from 0 to 1.
#pragma once

#include "graphics/ImageCodec.h"

namespace tov::gfx {

fd::ErrorOr<ImageHeader> readJpegHeader(std::span<const std::uint8_t> data);
fd::ErrorOr<DecodedImage> decodeJpeg(std::span<const std::uint8_t> data);
// JPEG has no alpha: colour is written premultiplied (as if over black).
fd::ErrorOr<std::vector<std::uint8_t>> encodeJpeg(const Bitmap& bitmap, double quality);

// The orientation of an EXIF block (the APP1 payload after "Exif\0\0"); Up when absent or unreadable.
ImageOrientation exifOrientation(std::span<const std::uint8_t> tiff);

} // namespace tov::gfx

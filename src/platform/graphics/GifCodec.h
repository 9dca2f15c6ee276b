// GIF decoding: every frame composited on the logical screen by the frames'
// disposal methods, with their delays. Data that ends inside a frame gives
// that frame's rows up to the last whole data sub-block (255 bytes at most).
#pragma once

#include "graphics/ImageCodec.h"

namespace tov::gfx {

// The logical screen size.
fd::ErrorOr<ImageHeader> readGifHeader(std::span<const std::uint8_t> data);
fd::ErrorOr<DecodedImage> decodeGif(std::span<const std::uint8_t> data, FrameSelection frames);

} // namespace tov::gfx

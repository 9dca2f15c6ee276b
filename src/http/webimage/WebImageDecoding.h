// Bytes to display-ready images for the web image loader and the file
// caches: GIF detection, still or animated decoding, the scale a cache key
// names, forced decoding, bundle GIFs, and scaling with cropping. Stateless;
// callable from any thread.
//
// Every decode stays under the graphics decoded-pixel cap (checked before
// allocating); an image over it comes back as nothing, as undecodable data
// does.
#pragma once

#include "foundation/Object.h"
#include "graphics/Geometry.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tov::gfx {
class Image;
class ImageSource;
} // namespace tov::gfx

namespace tov {

using ImageBytes = std::span<const std::uint8_t>;

inline ImageBytes imageBytes(std::string_view bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// True when the data starts with "GIF8" (both GIF versions); a lone leading
// "G" is not enough.
bool wi_isGIF(ImageBytes data);
// "image/jpeg", "image/png" or "image/gif" by the data's first bytes; empty
// for anything else.
std::string_view wi_contentTypeForImageData(ImageBytes data);
// The "Accept" value of image requests: the types that decode here, and no other.
std::string_view wi_acceptedImageTypes();

// GIF data gives wi_animatedGIFWithData; any other data a still image at
// scale 1. Nothing when undecodable.
fd::Ref<gfx::Image> wi_imageWithData(ImageBytes data);
// An animation of the frames at the screen's scale when the data has more
// than one, lasting the sum of the frame delays (0.1 s a frame when they add
// up to 0); else the still image of the data.
fd::Ref<gfx::Image> wi_animatedGIFWithData(ImageBytes data);
// The bundle resource "<name>@2x.gif" on a screen of scale above 1, else
// "<name>.gif", else the still resource "<name>.png". Nothing when none.
fd::Ref<gfx::Image> wi_animatedGIFNamed(std::string_view name);
// Every frame scaled to cover `size` (points, at the screen's scale), centred
// along the longer side and cropped, each on a clear canvas. The image itself
// for its own size or the zero size; nothing past the pixel cap.
fd::Ref<gfx::Image> wi_animatedImageByScalingAndCroppingToSize(const fd::Ref<gfx::Image>& image, gfx::Size size);
// The image with premultiplied pixels at the same scale and orientation; an
// animated image is answered unchanged.
fd::Ref<gfx::Image> decodedImageWithImage(const fd::Ref<gfx::Image>& image);

// 2.0 when "@2x." starts within the five characters that begin eight before
// the key's end (a key ending "@2x.png" or "@2x.jpeg"), else 1.0.
double webImageScaleForKey(std::string_view key);
// The same bitmaps (every frame of an animation) at the key's scale.
fd::Ref<gfx::Image> imageScaledForKey(std::string_view key, const fd::Ref<gfx::Image>& image);
inline fd::Ref<gfx::Image> WebImageScaledForKey(std::string_view key, const fd::Ref<gfx::Image>& image)
{
    return imageScaledForKey(key, image);
}

// The picture of what has arrived so far in an incremental source (the first
// image, the frame under way for a GIF), scaled for the key and force-decoded;
// nothing before the header is in or past the pixel cap.
fd::Ref<gfx::Image> wi_partialImage(const gfx::ImageSource& source, std::string_view key);

} // namespace tov

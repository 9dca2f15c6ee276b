// Converting the frames of an image to premultiplied colour.
#include "graphics/PremultipliedImage.h"

namespace tov::gfx {

// Works in two passes: the first runs the size check on each frame with the pixel total of the
// frames before it, so a failure returns before any conversion. The second shares frames already
// premultiplied and converts the rest, keeping their order so the durations still match.
fd::ErrorOr<fd::Ref<Image>> premultipliedImage(const Image& image)
{
    std::uint64_t pixels = 0;
    for (const Image::Frame& frame : image.frames()) {
        TOV_TRY(checkDecodeSize(frame->width(), frame->height(), pixels));
        pixels += std::uint64_t{frame->width()} * frame->height();
    }
    std::vector<Image::Frame> frames;
    frames.reserve(image.frames().size());
    for (const Image::Frame& frame : image.frames()) {
        if (frame->alphaMode() == AlphaMode::Premultiplied)
            frames.push_back(frame);
        else
            frames.push_back(std::make_shared<const Bitmap>(frame->withAlphaMode(AlphaMode::Premultiplied)));
    }
    return fd::make<Image>(std::move(frames), image.frameDurations(), image.isAnimated(), image.scale(),
                           image.orientation());
}

} // namespace tov::gfx

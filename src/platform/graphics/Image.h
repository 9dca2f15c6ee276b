// An image: one bitmap, or the frames of an animation with their durations,
// shown at a scale (pixels per point) in an orientation. Immutable; the
// bitmaps are shared between images made from one another.
#pragma once

#include "foundation/Object.h"
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"
#include "graphics/ImageCodec.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tov::gfx {

class Image : public fd::Object {
public:
    using Frame = std::shared_ptr<const Bitmap>;

    static fd::Ref<Image> withBitmap(Bitmap bitmap, double scale = 1,
                                     ImageOrientation orientation = ImageOrientation::Up);
    // An animation whose frames share `duration` equally.
    static fd::Ref<Image> animated(std::vector<Frame> frames, double duration, double scale = 1);
    // An animation with a duration per frame.
    static fd::Ref<Image> animated(std::vector<Frame> frames, std::vector<double> frameDurations, double scale = 1);
    // One colour over `size` points at `scale`.
    static fd::Ref<Image> filled(Size size, Rgba8 colour, double scale = 1);
    // The still image of encoded data (the first frame of a GIF), with a JPEG's EXIF orientation.
    static fd::ErrorOr<fd::Ref<Image>> decode(std::span<const std::uint8_t> data, double scale = 1);

    Image(std::vector<Frame> frames, std::vector<double> durations, bool animated, double scale,
          ImageOrientation orientation);

    // The first frame (the only one of a still image).
    const Bitmap& bitmap() const { return *frames_.front(); }
    const std::vector<Frame>& frames() const { return frames_; }
    // True for images made as animations (those have a frame list, even of one frame).
    bool isAnimated() const { return animated_; }
    double duration() const;
    const std::vector<double>& frameDurations() const { return durations_; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    // In points: pixels divided by the scale, width and height swapped for sideways orientations.
    Size size() const;

    // The same bitmaps at another scale and orientation.
    fd::Ref<Image> withScale(double scale, ImageOrientation orientation) const;
    // Every frame resampled to `pixelWidth` x `pixelHeight`.
    fd::Ref<Image> scaledToPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight) const;
    // Every frame cut to the rectangle in pixels; nothing when it lies outside the image.
    fd::Ref<Image> cropped(Rect pixels) const;
    // The same image drawn with fixed caps (in points) and a stretched middle
    // when drawn larger or smaller than its size.
    fd::Ref<Image> resizable(EdgeInsets capInsets) const;
    EdgeInsets capInsets() const { return capInsets_; }
    bool isResizable() const { return !capInsets_.isZero(); }

    // The first frame as PNG, or as JPEG at a quality from 0 to 1; the
    // orientation is not written.
    fd::ErrorOr<std::vector<std::uint8_t>> pngData() const;
    fd::ErrorOr<std::vector<std::uint8_t>> jpegData(double quality) const;

    std::string className() const override { return "UIImage"; }

    // The drawing code's converted copy of the frames, made on first draw.
    struct DrawCache;
    std::shared_ptr<DrawCache> drawCache() const;

private:
    std::vector<Frame> frames_;
    std::vector<double> durations_;
    bool animated_ = false;
    double scale_ = 1;
    ImageOrientation orientation_ = ImageOrientation::Up;
    EdgeInsets capInsets_;
    mutable std::mutex drawCacheMutex_;
    mutable std::shared_ptr<DrawCache> drawCache_;
};

} // namespace tov::gfx

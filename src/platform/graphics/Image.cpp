// Images over shared bitmaps.
#include "graphics/Image.h"

#include "graphics/ImageSource.h"
#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"

#include <cmath>
#include <numeric>

namespace tov::gfx {

// Builds images around a list of shared, constant bitmaps, and every factory and variant ends in
// this constructor. It sets what the other methods rely on: at least one frame, one duration per
// frame and a scale above zero. Changing scale, orientation or caps reuses the same bitmaps, while
// resampling and cropping make new ones.
Image::Image(std::vector<Frame> frames, std::vector<double> durations, bool animated, double scale,
             ImageOrientation orientation)
    : frames_(std::move(frames)), durations_(std::move(durations)), animated_(animated),
      scale_(scale > 0 ? scale : 1), orientation_(orientation)
{
    if (frames_.empty())
        frames_.push_back(std::make_shared<const Bitmap>());
    // Missing durations become 0 and surplus ones are cut: three frames with {0.1, 0.2} get {0.1,
    // 0.2, 0}.
    durations_.resize(frames_.size(), 0);
}

fd::Ref<Image> Image::withBitmap(Bitmap bitmap, double scale, ImageOrientation orientation)
{
    return fd::make<Image>(std::vector<Frame>{std::make_shared<const Bitmap>(std::move(bitmap))},
                           std::vector<double>{}, false, scale, orientation);
}

fd::Ref<Image> Image::animated(std::vector<Frame> frames, double duration, double scale)
{
    // Four frames over 2 seconds get 0.5 each. An empty list counts as one, which avoids dividing
    // by zero and matches the empty bitmap the constructor adds.
    const std::size_t n = std::max<std::size_t>(frames.size(), 1);
    std::vector<double> each(n, duration / static_cast<double>(n));
    return fd::make<Image>(std::move(frames), std::move(each), true, scale, ImageOrientation::Up);
}

fd::Ref<Image> Image::animated(std::vector<Frame> frames, std::vector<double> frameDurations, double scale)
{
    return fd::make<Image>(std::move(frames), std::move(frameDurations), true, scale, ImageOrientation::Up);
}

fd::Ref<Image> Image::filled(Size size, Rgba8 colour, double scale)
{
    // Rounding up covers a part pixel: 10.25 points at scale 2 make 21 pixels, so size() then
    // answers 10.5. Negative sizes become 0.
    const auto w = static_cast<std::uint32_t>(std::max(0.0, std::ceil(size.width * scale)));
    const auto h = static_cast<std::uint32_t>(std::max(0.0, std::ceil(size.height * scale)));
    return withBitmap(Bitmap::filled(w, h, colour), scale);
}

fd::ErrorOr<fd::Ref<Image>> Image::decode(std::span<const std::uint8_t> data, double scale)
{
    // The partial flag is not looked at, so data that ends early still gives an image of what was
    // decoded.
    auto decoded = TOV_TRY(decodeImage(data, FrameSelection::First));
    return withBitmap(std::move(decoded.frames.front().bitmap), scale, decoded.orientation);
}

double Image::duration() const
{
    return std::accumulate(durations_.begin(), durations_.end(), 0.0);
}

Size Image::size() const
{
    // A 300 x 200 bitmap at scale 2 is 150 x 100 points, or 100 x 150 when sideways.
    Size s{bitmap().width() / scale_, bitmap().height() / scale_};
    if (isSideways(orientation_))
        std::swap(s.width, s.height);
    return s;
}

fd::Ref<Image> Image::withScale(double scale, ImageOrientation orientation) const
{
    auto image = fd::make<Image>(frames_, durations_, animated_, scale, orientation);
    // The constructor leaves the caps at zero, so they have to be carried over here.
    image->capInsets_ = capInsets_;
    return image;
}

// The target counts pixels of the stored bitmap, before orientation. The scale stays, so size()
// changes with the pixels.
fd::Ref<Image> Image::scaledToPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight) const
{
    std::vector<Frame> frames;
    frames.reserve(frames_.size());
    for (const Frame& f : frames_)
        frames.push_back(std::make_shared<const Bitmap>(f->scaled(pixelWidth, pixelHeight)));
    return fd::make<Image>(std::move(frames), durations_, animated_, scale_, orientation_);
}

fd::Ref<Image> Image::cropped(Rect pixels) const
{
    // Edges move outwards to whole pixels: x 1.5 with width 2 covers columns 1 to 3. One frame
    // with nothing left makes the whole result null.
    const auto x = static_cast<std::int64_t>(std::floor(pixels.origin.x));
    const auto y = static_cast<std::int64_t>(std::floor(pixels.origin.y));
    const auto right = static_cast<std::int64_t>(std::ceil(pixels.origin.x + pixels.size.width));
    const auto bottom = static_cast<std::int64_t>(std::ceil(pixels.origin.y + pixels.size.height));
    std::vector<Frame> frames;
    frames.reserve(frames_.size());
    for (const Frame& f : frames_) {
        Bitmap part = f->cropped(x, y, right - x, bottom - y);
        if (part.empty())
            return nullptr;
        frames.push_back(std::make_shared<const Bitmap>(std::move(part)));
    }
    return fd::make<Image>(std::move(frames), durations_, animated_, scale_, orientation_);
}

fd::Ref<Image> Image::resizable(EdgeInsets capInsets) const
{
    auto image = fd::make<Image>(frames_, durations_, animated_, scale_, orientation_);
    image->capInsets_ = capInsets;
    return image;
}

fd::ErrorOr<std::vector<std::uint8_t>> Image::pngData() const
{
    return encodePng(bitmap());
}

fd::ErrorOr<std::vector<std::uint8_t>> Image::jpegData(double quality) const
{
    return encodeJpeg(bitmap(), quality);
}

} // namespace tov::gfx

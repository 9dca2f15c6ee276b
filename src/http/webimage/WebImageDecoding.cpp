// The web image loader's decoding helpers over the graphics codecs.
#include "http/webimage/WebImageDecoding.h"

#include "device/Device.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "graphics/ImageSource.h"
#include "graphics/PlacedBitmap.h"
#include "graphics/PremultipliedImage.h"

#include <cmath>
#include <string>

namespace tov {

namespace {

// Turns encoded bytes or named resources into images and adapts them for display. The first bytes
// decide between the GIF path, which keeps all frames and their delays, and the path for a single
// still image. Other helpers crop frames to a size, take an image's scale from its key, and draw a
// partly received image on a full-size canvas. Failures come back as null, so callers must check
// each result.
double screenScale()
{
    return device::Device::settings().screenScale;
}

bool startsWith(ImageBytes data, std::string_view prefix)
{
    // The length test comes first, so short or empty data is never read past its end. The cast
    // matters where char is signed: a prefix byte above 127 would otherwise compare as negative.
    return data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), data.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

fd::Ref<gfx::Image> stillImage(ImageBytes data)
{
    auto image = gfx::Image::decode(data);
    return image ? *image : nullptr;
}

fd::Ref<gfx::Image> imageOfResource(std::string_view name, std::string_view type)
{
    const auto path = fd::resourcePath(name, type);
    if (!path)
        return nullptr;
    const auto bytes = fd::readFile(*path);
    if (!bytes)
        return nullptr;
    return type == "gif" ? wi_animatedGIFWithData(imageBytes(*bytes)) : stillImage(imageBytes(*bytes));
}

} // namespace

bool wi_isGIF(ImageBytes data)
{
    // The four bytes shared by the GIF87a and GIF89a signatures.
    return startsWith(data, "GIF8");
}

std::string_view wi_contentTypeForImageData(ImageBytes data)
{
    if (wi_isGIF(data))
        return "image/gif";
    switch (gfx::sniffImageFormat(data)) {
    case gfx::ImageFormat::JPEG: return "image/jpeg";
    case gfx::ImageFormat::PNG: return "image/png";
    case gfx::ImageFormat::GIF:
    case gfx::ImageFormat::Unknown: break;
    }
    // An empty view means the type was not recognised.
    return {};
}

std::string_view wi_acceptedImageTypes()
{
    return "image/jpeg,image/png,image/gif";
}

fd::Ref<gfx::Image> wi_imageWithData(ImageBytes data)
{
    return wi_isGIF(data) ? wi_animatedGIFWithData(data) : stillImage(data);
}

fd::Ref<gfx::Image> wi_animatedGIFWithData(ImageBytes data)
{
    if (data.data() == nullptr)
        return nullptr;
    auto decoded = gfx::decodeImage(data, gfx::FrameSelection::All);
    if (!decoded || decoded->frames.empty())
        return nullptr;
    // A single frame becomes a still image at scale 1 with its orientation, while an animation
    // takes the screen scale. On a scale 2 screen, 200 by 100 pixels thus measure 200 by 100
    // points as one frame but 100 by 50 as an animation.
    if (decoded->frames.size() == 1)
        return gfx::Image::withBitmap(std::move(decoded->frames.front().bitmap), 1, decoded->orientation);
    std::vector<gfx::Image::Frame> frames;
    std::vector<double> delays;
    double total = 0;
    for (gfx::DecodedFrame& frame : decoded->frames) {
        frames.push_back(std::make_shared<const gfx::Bitmap>(std::move(frame.bitmap)));
        delays.push_back(frame.delay);
        total += frame.delay;
    }
    // Only when no frame has a delay does each get 0.1 seconds, so 5 frames last 0.5. If just some
    // are zero, they are kept.
    if (total == 0)
        delays.assign(delays.size(), 0.1);
    return gfx::Image::animated(std::move(frames), std::move(delays), screenScale());
}

fd::Ref<gfx::Image> wi_animatedGIFNamed(std::string_view name)
{
    const std::string retina = std::string(name) + "@2x";
    // On a screen above scale 1 the order is "@2x" GIF, plain GIF, "@2x" PNG, plain PNG, so a
    // plain GIF wins over a sharper PNG. On other screens the "@2x" files are not tried.
    if (screenScale() > 1) {
        if (auto image = imageOfResource(retina, "gif"))
            return image;
    }
    if (auto image = imageOfResource(name, "gif"))
        return image;
    if (screenScale() > 1) {
        if (auto image = imageOfResource(retina, "png"))
            return image->withScale(2, image->orientation());
    }
    return imageOfResource(name, "png");
}

fd::Ref<gfx::Image> wi_animatedImageByScalingAndCroppingToSize(const fd::Ref<gfx::Image>& image, gfx::Size size)
{
    if (!image)
        return nullptr;
    const gfx::Size own = image->size();
    if (size == own || (size.width == 0 && size.height == 0) || own.width <= 0 || own.height <= 0)
        return image;
    const double widthFactor = size.width / own.width;
    const double heightFactor = size.height / own.height;
    // The larger factor fills the whole target and lets the other dimension overflow evenly on
    // both sides. For 200 by 100 into 50 by 50 the factors are 0.25 and 0.5, so the image is drawn
    // at 100 by 50 with origin.x at -25.
    const double factor = std::max(widthFactor, heightFactor);
    const gfx::Size drawn{own.width * factor, own.height * factor};
    gfx::Point origin;
    if (widthFactor > heightFactor)
        origin.y = (size.height - drawn.height) / 2;
    else if (heightFactor > widthFactor)
        origin.x = (size.width - drawn.width) / 2;

    const double scale = screenScale();
    // Canvas and rectangle are in pixels, hence the screen scale. The lower bound of 0 is needed
    // because converting a negative double to an unsigned integer is undefined.
    const auto canvasWidth = static_cast<std::uint32_t>(std::max(0.0, std::round(size.width * scale)));
    const auto canvasHeight = static_cast<std::uint32_t>(std::max(0.0, std::round(size.height * scale)));
    const gfx::Rect where{{origin.x * scale, origin.y * scale}, {drawn.width * scale, drawn.height * scale}};
    // Each frame on a clear canvas: drawing one over the last would show
    // earlier frames through the transparent parts of later ones.
    std::vector<gfx::Image::Frame> frames;
    for (const gfx::Image::Frame& frame : image->frames()) {
        auto placed = gfx::placeScaled(*frame, canvasWidth, canvasHeight, where);
        if (!placed)
            return nullptr;
        frames.push_back(std::make_shared<const gfx::Bitmap>(std::move(*placed)));
    }
    // The frames are shared and constant, so the still image gets its own copy of the bitmap.
    if (!image->isAnimated())
        return gfx::Image::withBitmap(gfx::Bitmap(*frames.front()), scale);
    return gfx::Image::animated(std::move(frames), image->frameDurations(), scale);
}

fd::Ref<gfx::Image> decodedImageWithImage(const fd::Ref<gfx::Image>& image)
{
    if (!image || image->isAnimated())
        return image;
    // A failure gives null, not the image that was passed in.
    auto decoded = gfx::premultipliedImage(*image);
    return decoded ? *decoded : nullptr;
}

double webImageScaleForKey(std::string_view key)
{
    const std::uint32_t length = fd::text::utf16Length(key);
    // Also keeps length - 8 below from wrapping around, as it is unsigned.
    if (length < 8)
        return 1.0;
    const std::string window = fd::text::substring(key, {length - 8, 5});
    return window.find("@2x.") != std::string::npos ? 2.0 : 1.0;
}

fd::Ref<gfx::Image> imageScaledForKey(std::string_view key, const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return nullptr;
    return image->withScale(webImageScaleForKey(key), image->orientation());
}

fd::Ref<gfx::Image> wi_partialImage(const gfx::ImageSource& source, std::string_view key)
{
    const auto properties = source.properties(0);
    const auto image = source.image(0);
    if (!properties || !image || image->bitmap().empty())
        return nullptr;
    // The rows decoded so far at the top of a canvas of the full size.
    const gfx::Bitmap& rows = image->bitmap();
    // With 150 rows of an 800 by 600 image, the rows fill the top 150 lines and the canvas is
    // still 800 by 600, so the image keeps its size as more data arrives.
    auto canvas =
        gfx::placeScaled(rows, properties->pixelWidth, properties->pixelHeight,
                         {{0, 0}, {static_cast<double>(properties->pixelWidth), static_cast<double>(rows.height())}});
    if (!canvas)
        return nullptr;
    return decodedImageWithImage(
        imageScaledForKey(key, gfx::Image::withBitmap(std::move(*canvas), 1, image->orientation())));
}

} // namespace tov

// Fuzzes bytes to image through the web image helpers: GIF detection, frame
// assembly and durations, scale by key, scale-and-crop, forced decoding, and
// the same bytes fed in random chunks through the partial-image path. Input:
// one byte picks the key, two the crop size, one the chunking; the rest is
// the image.
#include "DecoderFuzzSupport.h"

#include "graphics/Image.h"
#include "graphics/ImageSource.h"
#include "http/webimage/WebImageDecoding.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

namespace {

constexpr std::string_view kKeys[] = {"http://h/a@2x.png", "http://h/a.png", "@2x.", "", "图片@2x.jpeg"};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkImage(const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return;
    require(!image->frames().empty());
    require(image->frameDurations().size() == image->frames().size());
    if (image->isAnimated()) {
        require(image->frames().size() > 1);
        require(image->duration() > 0);
    }
    for (const auto& frame : image->frames())
        require(frame->pixels().size() == std::size_t{frame->width()} * frame->height() * 4);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gfx::fuzz::prepareFuzzing(gfx::ImageFormat::GIF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::string_view key = kKeys[bytes[0] % std::size(kKeys)];
    const gfx::Size crop{static_cast<double>(bytes[1] % 64), static_cast<double>(bytes[2] % 64)};
    std::uint32_t chunking = bytes[3] | 1u;
    const ImageBytes data(bytes + 4, size - 4);

    require(wi_isGIF(data) == (data.size() >= 4 && std::string_view(reinterpret_cast<const char*>(data.data()), 4) == "GIF8"));
    const auto image = wi_imageWithData(data);
    checkImage(image);
    const auto scaled = imageScaledForKey(key, image);
    require(!image || scaled->scale() == webImageScaleForKey(key));
    const auto decoded = decodedImageWithImage(scaled);
    checkImage(decoded);
    require(!decoded || decoded->isAnimated() || decoded->bitmap().alphaMode() == gfx::AlphaMode::Premultiplied);
    // The one-step form agrees with the steps.
    const auto oneStep = wi_decodedImageWithData(data, key);
    require((oneStep == nullptr) == (decoded == nullptr));
    checkImage(oneStep);

    const auto cropped = wi_animatedImageByScalingAndCroppingToSize(image, crop);
    checkImage(cropped);
    if (cropped && cropped != image) {
        require(std::abs(cropped->size().width - crop.width) < 1);
        require(std::abs(cropped->size().height - crop.height) < 1);
    }

    // Random chunks through the partial path.
    gfx::ImageSource source;
    std::size_t received = 0;
    while (received < data.size()) {
        chunking = chunking * 1103515245u + 12345u;
        received = std::min(data.size(), received + 1 + (chunking >> 16) % 512);
        const bool last = received == data.size();
        source.updateData(data.first(received), last ? gfx::DataCompleteness::Final : gfx::DataCompleteness::Partial);
        const auto partial = wi_partialImage(source, key);
        checkImage(partial);
        if (partial) {
            const auto properties = source.properties(0);
            require(properties && partial->bitmap().width() == properties->pixelWidth &&
                    partial->bitmap().height() == properties->pixelHeight);
        }
    }
    return 0;
}

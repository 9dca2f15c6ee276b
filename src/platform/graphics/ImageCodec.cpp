// Format sniffing, image errors and the pixel cap.
#include "graphics/ImageCodec.h"

#include <atomic>

namespace tov::gfx {

namespace {

// Recognises formats by their leading bytes, wraps image errors in their domain and holds the
// process-wide pixel cap that checkDecodeSize tests sizes against. The cap is atomic, so it can be
// read and set from different threads.
std::atomic<std::uint64_t> gMaxPixels{std::uint64_t{64} * 1024 * 1024};

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix)
{
    // The length test comes first so that std::equal stays inside the data. The cast matters where
    // char is signed, since 0x89 would otherwise compare as a negative number.
    return data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), data.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

ImageFormat sniffImageFormat(std::span<const std::uint8_t> data)
{
    if (startsWith(data, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::PNG;
    if (startsWith(data, "\xff\xd8\xff"))
        return ImageFormat::JPEG;
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a"))
        return ImageFormat::GIF;
    return ImageFormat::Unknown;
}

fd::Error imageError(ImageError code, std::string_view description)
{
    return fd::Error::withDescription(kImageErrorDomain, static_cast<long>(code), description);
}

std::uint64_t maxDecodedPixels()
{
    return gMaxPixels.load(std::memory_order_relaxed);
}

void setMaxDecodedPixels(std::uint64_t pixels)
{
    gMaxPixels.store(pixels, std::memory_order_relaxed);
}

fd::ErrorOr<void> checkDecodeSize(std::uint32_t width, std::uint32_t height, std::uint64_t alreadyDecoded)
{
    if (width == 0 || height == 0)
        return imageError(ImageError::Malformed, "the image has no pixels");
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // Subtracting from the cap avoids a sum that could overflow. Reaching the cap exactly is
    // allowed.
    if (pixels > maxDecodedPixels() || alreadyDecoded > maxDecodedPixels() - pixels)
        return imageError(ImageError::TooLarge, "the image has more pixels than may be decoded");
    return {};
}

} // namespace tov::gfx

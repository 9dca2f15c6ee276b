// What the image decoders and encoders share: formats, decoded results,
// errors and the cap on decoded pixels.
//
// A decoder given data that ends early answers what it could decode, marked
// partial: a sequential image gives the rows decoded so far (a shorter
// bitmap); an interlaced PNG or progressive JPEG gives the whole size at the
// detail reached; a GIF gives the frames completed plus the rows of the frame
// it was reading.
#pragma once

#include "foundation/Error.h"
#include "graphics/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tov::gfx {

enum class ImageFormat { Unknown, PNG, JPEG, GIF };

// By the first bytes; Unknown when too short to tell.
ImageFormat sniffImageFormat(std::span<const std::uint8_t> data);

enum class ImageOrientation { Up, Down, Left, Right, UpMirrored, DownMirrored, LeftMirrored, RightMirrored };

// A quarter turn either way: shown width and height swap.
constexpr bool isSideways(ImageOrientation o)
{
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

inline constexpr const char* kImageErrorDomain = "ImageErrorDomain";
enum class ImageError : long {
    UnknownFormat = 1,
    Malformed = 2,
    Truncated = 3, // ended before anything could be decoded
    TooLarge = 4,  // over the decoded-pixel cap
    EncodeFailed = 5,
    Empty = 6,
};
fd::Error imageError(ImageError code, std::string_view description);

// The most pixels one decode may produce (all frames together); 64 Mi by default.
std::uint64_t maxDecodedPixels();
void setMaxDecodedPixels(std::uint64_t pixels);
// Malformed for an empty size; TooLarge when `alreadyDecoded` plus width x height passes the cap.
fd::ErrorOr<void> checkDecodeSize(std::uint32_t width, std::uint32_t height, std::uint64_t alreadyDecoded = 0);

struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class FrameSelection { First, All };

struct DecodedFrame {
    Bitmap bitmap;
    double delay = 0;       // seconds, from the GIF frame's delay (0 when absent)
    bool hasDelay = false;  // the frame carried a delay
};

struct DecodedImage {
    ImageFormat format = ImageFormat::Unknown;
    std::uint32_t width = 0; // the full size from the header
    std::uint32_t height = 0;
    ImageOrientation orientation = ImageOrientation::Up;
    std::vector<DecodedFrame> frames;
    bool partial = false; // the data ended (or broke) before the image was complete
};

} // namespace tov::gfx

// An image source over encoded data that may still be arriving: the format,
// the size as soon as the header is in, the frames and their delays, and
// images of what has been decoded so far (see ImageCodec.h for partial data).
//
// Decoding happens on first demand after each update and is kept until the
// next one. A source is used by one thread at a time.
#pragma once

#include "graphics/Image.h"
#include "graphics/ImageCodec.h"

#include <optional>

namespace tov::gfx {

// Decodes whole data by its format.
fd::ErrorOr<DecodedImage> decodeImage(std::span<const std::uint8_t> data, FrameSelection frames);
fd::ErrorOr<ImageHeader> readImageHeader(std::span<const std::uint8_t> data);

enum class DataCompleteness { Partial, Final };

enum class SourceStatus {
    UnknownType,   // the bytes are of no known format
    ReadingHeader, // too few bytes to know the size
    Incomplete,    // the size is known; more bytes are expected
    Complete,      // final data decoded whole
    InvalidData,   // the bytes are broken
};

struct ImageProperties {
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    std::optional<double> gifDelayTime; // seconds, for GIF frames that carry one
};

class ImageSource {
public:
    // Incremental: no data yet.
    ImageSource() = default;
    // All of the data.
    explicit ImageSource(std::span<const std::uint8_t> data);

    // Replaces the data with all the bytes received so far.
    void updateData(std::span<const std::uint8_t> data, DataCompleteness completeness);

    ImageFormat format() const { return sniffImageFormat(data_); }
    SourceStatus status() const;
    // Images (GIF frames) available so far.
    std::size_t count() const;
    std::optional<ImageProperties> properties(std::size_t index) const;
    // Image `index` as decoded so far (a still image at scale 1), or nothing.
    fd::Ref<Image> image(std::size_t index) const;

private:
    const fd::ErrorOr<DecodedImage>& decoded() const;

    std::vector<std::uint8_t> data_;
    DataCompleteness completeness_ = DataCompleteness::Partial;
    mutable std::optional<fd::ErrorOr<DecodedImage>> decoded_;
};

} // namespace tov::gfx

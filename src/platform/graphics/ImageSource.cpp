// Dispatch to the codecs and the incremental source's bookkeeping.
#include "graphics/ImageSource.h"

#include "graphics/GifCodec.h"
#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"

namespace tov::gfx {

// Picks a codec from the leading bytes, for whole data and for ImageSource, which keeps its own
// copy of the bytes. updateData() drops the cached result, and decoded() fills it again on the
// next demand. Where the header is enough, status(), count() and properties() stop there; GIF
// frames and images need the full decode.
fd::ErrorOr<DecodedImage> decodeImage(std::span<const std::uint8_t> data, FrameSelection frames)
{
    switch (sniffImageFormat(data)) {
    case ImageFormat::PNG: return decodePng(data);
    case ImageFormat::JPEG: return decodeJpeg(data);
    case ImageFormat::GIF: return decodeGif(data, frames);
    case ImageFormat::Unknown: break;
    }
    // Empty data is also sniffed as Unknown, so it is told apart only here.
    if (data.empty())
        return imageError(ImageError::Empty, "no image data");
    return imageError(ImageError::UnknownFormat, "not an image format that can be decoded");
}

fd::ErrorOr<ImageHeader> readImageHeader(std::span<const std::uint8_t> data)
{
    switch (sniffImageFormat(data)) {
    case ImageFormat::PNG: return readPngHeader(data);
    case ImageFormat::JPEG: return readJpegHeader(data);
    case ImageFormat::GIF: return readGifHeader(data);
    case ImageFormat::Unknown: break;
    }
    return imageError(ImageError::UnknownFormat, "not an image format that can be decoded");
}

ImageSource::ImageSource(std::span<const std::uint8_t> data)
{
    updateData(data, DataCompleteness::Final);
}

void ImageSource::updateData(std::span<const std::uint8_t> data, DataCompleteness completeness)
{
    data_.assign(data.begin(), data.end());
    completeness_ = completeness;
    // The old result belongs to the old bytes. References handed out by decoded() end here.
    decoded_.reset();
}

const fd::ErrorOr<DecodedImage>& ImageSource::decoded() const
{
    // A failure is stored like a success, so broken data is not decoded again on every call.
    if (!decoded_)
        decoded_.emplace(decodeImage(data_, FrameSelection::All));
    return *decoded_;
}

SourceStatus ImageSource::status() const
{
    const bool final = completeness_ == DataCompleteness::Final;
    // Eight bytes is the longest signature, PNG's, so shorter data may still turn into a known
    // format. "GIF89" is ReadingHeader while more may come and UnknownType once final.
    if (format() == ImageFormat::Unknown)
        return data_.size() < 8 && !final ? SourceStatus::ReadingHeader : SourceStatus::UnknownType;
    auto header = readImageHeader(data_);
    if (!header) {
        // Only Truncated can be cured by more bytes. Seven bytes of a GIF are ReadingHeader while
        // partial, but InvalidData once final.
        const bool waiting = header.error().code() == static_cast<long>(ImageError::Truncated);
        return waiting && !final ? SourceStatus::ReadingHeader : SourceStatus::InvalidData;
    }
    // Returning here avoids a decode after each arriving piece; damage past the header shows only
    // once the data is final.
    if (!final)
        return SourceStatus::Incomplete;
    const auto& result = decoded();
    if (!result)
        return SourceStatus::InvalidData;
    return result->partial ? SourceStatus::Incomplete : SourceStatus::Complete;
}

std::size_t ImageSource::count() const
{
    // A GIF header does not tell the number of frames, so they have to be decoded. Other formats
    // count 1 from the header alone, even if image(0) cannot give anything yet.
    if (format() == ImageFormat::GIF) {
        const auto& result = decoded();
        return result ? result->frames.size() : 0;
    }
    return readImageHeader(data_) ? 1 : 0;
}

std::optional<ImageProperties> ImageSource::properties(std::size_t index) const
{
    if (format() != ImageFormat::GIF) {
        auto header = readImageHeader(data_);
        if (!header || index != 0)
            return std::nullopt;
        return ImageProperties{header->width, header->height, std::nullopt};
    }
    const auto& result = decoded();
    if (!result || index >= result->frames.size())
        return std::nullopt;
    const DecodedFrame& frame = result->frames[index];
    ImageProperties p{frame.bitmap.width(), result->height, std::nullopt};
    // A stored delay of 0 is reported as 0, while a frame without a control block reports none.
    if (frame.hasDelay)
        p.gifDelayTime = frame.delay;
    return p;
}

fd::Ref<Image> ImageSource::image(std::size_t index) const
{
    const auto& result = decoded();
    if (!result || index >= result->frames.size())
        return nullptr;
    // The bitmap is passed by value, so the cached frame stays in place for later calls.
    return Image::withBitmap(result->frames[index].bitmap, 1, result->orientation);
}

} // namespace tov::gfx

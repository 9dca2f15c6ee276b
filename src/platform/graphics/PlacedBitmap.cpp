// Resampling only the part of the source that shows on the canvas.
#include "graphics/PlacedBitmap.h"

#include "graphics/ImageCodec.h"

#include <algorithm>
#include <cmath>

namespace tov::gfx {

namespace {

// One axis: which source pixels show, and where their resampled span lands.
struct Span {
    std::int64_t sourceFirst = 0;
    std::int64_t sourceEnd = 0;
    std::int64_t destFirst = 0;
    std::int64_t destEnd = 0;
};

// Empty (sourceEnd <= sourceFirst) when nothing of the drawn span is on the canvas.
Span visibleSpan(std::uint32_t source, std::int64_t drawnAt, std::int64_t drawnLength, std::uint32_t canvas)
{
    const std::int64_t shownFirst = std::max<std::int64_t>(drawnAt, 0);
    const std::int64_t shownEnd = std::min<std::int64_t>(drawnAt + drawnLength, canvas);
    if (shownEnd <= shownFirst)
        return {};
    // Rounded outward so that the resampled part covers every shown pixel.
    const double perDest = static_cast<double>(source) / static_cast<double>(drawnLength);
    Span s;
    s.sourceFirst = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(static_cast<double>(shownFirst - drawnAt) * perDest)), 0, source);
    s.sourceEnd = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(shownEnd - drawnAt) * perDest)), 0, source);
    s.destFirst = drawnAt + std::llround(static_cast<double>(s.sourceFirst) / perDest);
    s.destEnd = drawnAt + std::llround(static_cast<double>(s.sourceEnd) / perDest);
    return s;
}

} // namespace

fd::ErrorOr<Bitmap> placeScaled(const Bitmap& source, std::uint32_t canvasWidth, std::uint32_t canvasHeight, Rect where)
{
    TOV_TRY(checkDecodeSize(canvasWidth, canvasHeight));
    Bitmap canvas(canvasWidth, canvasHeight, source.alphaMode());
    const std::int64_t drawnWidth = std::llround(where.size.width);
    const std::int64_t drawnHeight = std::llround(where.size.height);
    if (source.empty() || drawnWidth <= 0 || drawnHeight <= 0)
        return canvas;
    const Span across = visibleSpan(source.width(), std::llround(where.origin.x), drawnWidth, canvasWidth);
    const Span down = visibleSpan(source.height(), std::llround(where.origin.y), drawnHeight, canvasHeight);
    if (across.sourceEnd <= across.sourceFirst || down.sourceEnd <= down.sourceFirst)
        return canvas;
    const auto partWidth = static_cast<std::uint32_t>(across.destEnd - across.destFirst);
    const auto partHeight = static_cast<std::uint32_t>(down.destEnd - down.destFirst);
    // A tiny source blown up far past the canvas would make a huge part.
    TOV_TRY(checkDecodeSize(partWidth, partHeight, std::uint64_t{canvasWidth} * canvasHeight));
    const Bitmap part = source
                            .cropped(across.sourceFirst, down.sourceFirst, across.sourceEnd - across.sourceFirst,
                                     down.sourceEnd - down.sourceFirst)
                            .scaled(partWidth, partHeight);
    const std::int64_t left = std::max<std::int64_t>(across.destFirst, 0);
    const std::int64_t right = std::min<std::int64_t>(across.destEnd, canvasWidth);
    const std::int64_t top = std::max<std::int64_t>(down.destFirst, 0);
    const std::int64_t bottom = std::min<std::int64_t>(down.destEnd, canvasHeight);
    for (std::int64_t y = top; y < bottom; ++y) {
        const std::uint8_t* in =
            part.row(static_cast<std::uint32_t>(y - down.destFirst)) + (left - across.destFirst) * 4;
        std::copy_n(in, (right - left) * 4, canvas.row(static_cast<std::uint32_t>(y)) + left * 4);
    }
    return canvas;
}

} // namespace tov::gfx

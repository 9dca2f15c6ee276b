// Image surfaces, bitmap copies and path conversion.
#include "graphics/CairoSupport.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace tov::gfx {

// Moves pixels and paths between this library's types and cairo's. Each image has a cache with one
// surface per frame, filled when a frame is first asked for and reused afterwards. One lock guards
// the creation of the cache and another, inside it, guards the surfaces. Surfaces hold
// premultiplied 32-bit pixels, so bitmaps are converted on the way in, and those read back are
// marked premultiplied.
struct Image::DrawCache {
    std::mutex mutex;
    std::vector<SurfacePtr> surfaces;
};

std::shared_ptr<Image::DrawCache> Image::drawCache() const
{
    std::lock_guard lock(drawCacheMutex_);
    if (!drawCache_) {
        drawCache_ = std::make_shared<DrawCache>();
        // One empty slot per frame; imageSurface() indexes them by frame number and never grows
        // the vector.
        drawCache_->surfaces.resize(frames_.size());
    }
    return drawCache_;
}

namespace {

SurfacePtr surfaceFromBitmap(const Bitmap& bitmap)
{
    SurfacePtr surface = makeImageSurface(static_cast<int>(bitmap.width()), static_cast<int>(bitmap.height()));
    if (!surface)
        return nullptr;
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards;
    // without the latter it may go on using stale content.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo chooses the stride, so rows must be stepped by it and not by width times 4.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const bool premultiplied = bitmap.alphaMode() == AlphaMode::Premultiplied;
    for (std::uint32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (std::uint32_t x = 0; x < bitmap.width(); ++x, in += 4) {
            std::uint32_t a = in[3], r = in[0], g = in[1], b = in[2];
            // The same rounding as in Bitmap's own conversion, done here pixel by pixel to save a
            // converted copy of the bitmap.
            if (!premultiplied && a != 255) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            // Cairo's ARGB32 is a whole 32-bit number with alpha in the top byte, so shifting is
            // right for either byte order. Straight red at alpha 128 becomes 0x80800000.
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

} // namespace

SurfacePtr makeImageSurface(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo reports failure through a surface in an error state, not a null pointer, so the status
    // has to be checked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return surface;
}

// The surface still belongs to the image's cache, so the caller must not destroy it. A frame
// number past the end falls back to the first frame, and an empty bitmap gives null.
cairo_surface_t* imageSurface(const Image& image, std::size_t frame)
{
    if (frame >= image.frames().size())
        frame = 0;
    const Bitmap& bitmap = *image.frames()[frame];
    if (bitmap.empty())
        return nullptr;
    auto cache = image.drawCache();
    // Held during the conversion too, so two threads asking for the same frame don't both build
    // it.
    std::lock_guard lock(cache->mutex);
    SurfacePtr& slot = cache->surfaces[frame];
    // If the conversion fails the slot stays null, and the next call tries again.
    if (!slot)
        slot = surfaceFromBitmap(bitmap);
    return slot.get();
}

// Expects an image surface in ARGB32 or RGB24, the layouts that the loop below unpacks.
Bitmap bitmapFromSurface(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // In RGB24 the top byte is unused and may hold anything, so alpha is set to 255 instead of
    // being read.
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    Bitmap bitmap(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), AlphaMode::Premultiplied);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = bitmap.row(static_cast<std::uint32_t>(y));
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint32_t p = in[x];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out[3] = opaque ? 255 : static_cast<std::uint8_t>(p >> 24);
        }
    }
    return bitmap;
}

cairo_operator_t cairoOperator(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    // Cairo doesn't bound IN, OUT and DEST_IN by the shape drawn: they also clear what lies
    // outside it, up to the clip. Callers that want the effect kept to one area have to clip
    // first.
    case BlendMode::SourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::Xor: return CAIRO_OPERATOR_XOR;
    }
    // Reached only by a value that is no enumerator. As the switch has no default, a compiler can
    // warn when a new mode lacks a case.
    return CAIRO_OPERATOR_OVER;
}

void appendPath(cairo_t* cr, const Path& path, PathJoin join)
{
    bool first = true;
    for (const Path::Element& e : path.elements()) {
        // Dropping the opening Move makes the path go on from cairo's current point. At (5, 5), a
        // path of Move (0, 0) and Line (10, 0) draws from (5, 5) to (10, 0). Later Moves still
        // start new subpaths.
        const bool skip = first && join == PathJoin::Continue && e.kind == Path::Kind::Move;
        first = false;
        if (skip)
            continue;
        switch (e.kind) {
        case Path::Kind::Move: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Kind::Line: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Kind::Curve:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case Path::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

Path currentCairoPath(cairo_t* cr)
{
    Path path;
    // The copy is in the user space of the current transform, the same space that appendPath()
    // writes in.
    CairoPathPtr copy(cairo_copy_path(cr));
    if (!copy || copy->status != CAIRO_STATUS_SUCCESS)
        return path;
    // The length counts the header and its points: 2 for a move or line, 4 for a curve, 1 for a
    // close. The points therefore start at d[1].
    for (int i = 0; i < copy->num_data; i += copy->data[i].header.length) {
        const cairo_path_data_t* d = &copy->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: path.moveTo({d[1].point.x, d[1].point.y}); break;
        case CAIRO_PATH_LINE_TO: path.addLineTo({d[1].point.x, d[1].point.y}); break;
        case CAIRO_PATH_CURVE_TO:
            path.addCurveTo({d[1].point.x, d[1].point.y}, {d[2].point.x, d[2].point.y}, {d[3].point.x, d[3].point.y});
            break;
        // Cairo follows a close with a move to the start of that subpath, so the result can hold a
        // Move that nobody added.
        case CAIRO_PATH_CLOSE_PATH: path.closeSubpath(); break;
        }
    }
    return path;
}

} // namespace tov::gfx

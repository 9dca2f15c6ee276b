// What the graphics and view layers share of Cairo: owning handles, images
// as surfaces, surfaces as bitmaps, paths. Included by .cpp files only.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"

#include <cairo.h>

#include <memory>

namespace tov::gfx {

struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
    void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDestroy>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, CairoDestroy>;
using CairoPathPtr = std::unique_ptr<cairo_path_t, CairoDestroy>;

// The frame of the image as a premultiplied ARGB32 surface, converted once
// and kept with the image (borrowed: valid while the image lives). Null for
// an empty bitmap.
cairo_surface_t* imageSurface(const Image& image, std::size_t frame = 0);
// A new ARGB32 surface of the pixel size, cleared.
SurfacePtr makeImageSurface(int width, int height);
// The pixels of an ARGB32 or RGB24 surface as a premultiplied RGBA bitmap.
Bitmap bitmapFromSurface(cairo_surface_t* surface);

cairo_operator_t cairoOperator(BlendMode mode);
// Appends the path in the current user space. Continuing, a leading move
// (to the current point) is left out, so the current subpath goes on
// instead of a new one starting there.
enum class PathJoin { NewSubpath, Continue };
void appendPath(cairo_t* cr, const Path& path, PathJoin join = PathJoin::NewSubpath);
// The current path of the context, in its user space.
Path currentCairoPath(cairo_t* cr);

} // namespace tov::gfx

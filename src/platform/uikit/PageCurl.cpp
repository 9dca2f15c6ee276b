// The page curl's geometry. The lifted part of the page wraps round a
// cylinder that lies on the page along an axis; what has turned over lies
// flat again on top, face down. Seen from above, each band of the page
// parallel to the axis is the page through one affine map: squeezed across
// the axis as the cylinder turns it away, mirrored once it has turned over.
// Bands are drawn from the lowest to the highest, so what lies above covers
// what lies below.
#include "uikit/PageCurl.h"

#include "graphics/CairoSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tov::ui::detail {

namespace {

// The axis leans, so that one corner lifts first.
constexpr double kCurlLean = 0.18; // radians
// The cylinder's radius, of the page's smaller side.
constexpr double kCurlRadiusShare = 0.12;
// Bands in a quarter turn of the cylinder.
constexpr int kCurlBandsPerQuarter = 24;
// The most a band is squeezed across the axis.
constexpr double kCurlLeastSqueeze = 0.1;
// Bands overlap by this much (points of the page), so that no seam shows.
constexpr double kCurlBandOverlap = 0.3;
// How pale the back of the page shows, how dark the page gets turned edge
// on, and how dark the cylinder's shadow starts.
constexpr double kCurlBackWash = 0.8;
constexpr double kCurlShade = 0.3;
constexpr double kCurlShadow = 0.35;

// The page's frame: the curl lifts the bottom edge there (a curl from the
// top is drawn upside down); positions across the axis are p·n.
struct CurlFrame {
    cairo_t* cr;
    cairo_pattern_t* page;
    Rect bounds;
    bool flipped;
    double nx, ny; // towards the lifted edge
    double axis;
    double radius;
    double low, high; // the page's extent across the axis
};

void flipCurlFrame(cairo_t* cr, const Rect& bounds)
{
    cairo_translate(cr, 0, bounds.minY() + bounds.maxY());
    cairo_scale(cr, 1, -1);
}

// The part of the page in the band of the frame from `from` to `to` across
// the axis, as a path.
void curlBandPath(const CurlFrame& f, double from, double to)
{
    const Rect& b = f.bounds;
    std::vector<Point> corners{{b.minX(), b.minY()}, {b.maxX(), b.minY()}, {b.maxX(), b.maxY()}, {b.minX(), b.maxY()}};
    // What of the polygon lies on the kept side of each edge of the band.
    auto keep = [&](double limit, double sign) {
        std::vector<Point> kept;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Point p = corners[i], q = corners[(i + 1) % corners.size()];
            const double dp = sign * (p.x * f.nx + p.y * f.ny - limit), dq = sign * (q.x * f.nx + q.y * f.ny - limit);
            if (dp >= 0)
                kept.push_back(p);
            if ((dp >= 0) != (dq >= 0)) {
                const double t = dp / (dp - dq);
                kept.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
            }
        }
        corners = std::move(kept);
    };
    keep(from, 1);
    keep(to, -1);
    cairo_new_path(f.cr);
    for (const Point& p : corners)
        cairo_line_to(f.cr, p.x, p.y);
    cairo_close_path(f.cr);
}

// What the light does to a band: washed towards white (the back of the
// page) and darkened (turned away from the light).
struct CurlLight {
    double wash = 0;
    double shade = 0;
};

// The band of the page from `from` to `to` across the axis, drawn where the
// map p + n((k - 1) p·n + offset) takes it. Bands are filled, not clipped:
// a clip of any other shape than a rectangle costs a mask of all it holds.
void paintCurlBand(const CurlFrame& f, double k, double offset, double from, double to, CurlLight light)
{
    cairo_t* cr = f.cr;
    cairo_save(cr);
    const double m = k - 1;
    const cairo_matrix_t map{1 + m * f.nx * f.nx, m * f.nx * f.ny, m * f.nx * f.ny,
                             1 + m * f.ny * f.ny, f.nx * offset,   f.ny * offset};
    cairo_transform(cr, &map);
    // Whole pixels: bands that share an edge then tile, where soft edges
    // would let each band's wash show through the next in stripes.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    curlBandPath(f, from, to);
    if (f.flipped)
        flipCurlFrame(cr, f.bounds);
    cairo_set_source(cr, f.page);
    cairo_fill_preserve(cr);
    // One colour over the page gives both the wash and the shade.
    if (const double alpha = 1 - (1 - light.wash) * (1 - light.shade); alpha > 0) {
        const double grey = light.wash * (1 - light.shade) / alpha;
        cairo_set_source_rgba(cr, grey, grey, grey, alpha);
        cairo_fill_preserve(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
}

// The cylinder's shadow on what the page has uncovered, beyond its reach.
void paintCurlShadow(const CurlFrame& f, double lifted, double length)
{
    const double strength = kCurlShadow * std::min(1.0, lifted / f.radius);
    if (strength <= 0)
        return;
    const double quarter = f.radius * std::numbers::pi / 2;
    const double start = f.axis + (lifted >= quarter ? f.radius : f.radius * std::sin(lifted / f.radius));
    const double cx = f.bounds.midX(), cy = f.bounds.midY();
    const double middle = cx * f.nx + cy * f.ny;
    gfx::PatternPtr shadow(cairo_pattern_create_linear(cx + f.nx * (start - middle), cy + f.ny * (start - middle),
                                                       cx + f.nx * (start + length - middle),
                                                       cy + f.ny * (start + length - middle)));
    cairo_pattern_add_color_stop_rgba(shadow.get(), 0, 0, 0, 0, strength);
    cairo_pattern_add_color_stop_rgba(shadow.get(), 1, 0, 0, 0, 0);
    cairo_save(f.cr);
    curlBandPath(f, start, start + length);
    cairo_set_source(f.cr, shadow.get());
    cairo_fill(f.cr);
    cairo_restore(f.cr);
}

} // namespace

void drawPageCurl(cairo_t* cr, cairo_pattern_t* page, const Rect& bounds, double progress, PageCurlEdge edge)
{
    if (progress >= 1 || !(bounds.width() > 0) || !(bounds.height() > 0))
        return;
    progress = std::max(0.0, progress);
    CurlFrame f{cr, page, bounds, edge == PageCurlEdge::Top, std::sin(kCurlLean), std::cos(kCurlLean), 0, 0, 0, 0};
    f.radius = kCurlRadiusShare * std::min(bounds.width(), bounds.height());
    f.low = std::min(bounds.minX() * f.nx, bounds.maxX() * f.nx) + std::min(bounds.minY() * f.ny, bounds.maxY() * f.ny);
    f.high =
        std::max(bounds.minX() * f.nx, bounds.maxX() * f.nx) + std::max(bounds.minY() * f.ny, bounds.maxY() * f.ny);
    // At the end the cylinder and its shadow have passed the far edge.
    const double shadowLength = f.radius;
    f.axis = f.high - progress * (f.high - f.low + f.radius + shadowLength);
    const double lifted = f.high - f.axis;
    const double R = f.radius;
    const double pi = std::numbers::pi;

    cairo_save(cr);
    cairo_rectangle(cr, bounds.minX(), bounds.minY(), bounds.width(), bounds.height());
    cairo_clip(cr);
    // Squeezed bands sample the page: no averaging filter over many pixels.
    cairo_pattern_set_filter(page, CAIRO_FILTER_BILINEAR);
    if (f.flipped)
        flipCurlFrame(cr, bounds);
    paintCurlShadow(f, lifted, shadowLength);
    paintCurlBand(f, 1, 0, f.low, f.axis, {});
    // Round the cylinder, band by band: u along the page from the axis, at
    // angle u / R, shows at R sin(u / R) across the axis.
    const double turned = std::min(lifted / R, pi);
    const int bands = std::max(1, static_cast<int>(std::ceil(turned / (pi / 2) * kCurlBandsPerQuarter)));
    for (int i = 0; i < bands; ++i) {
        const double a0 = turned * i / bands, a1 = turned * (i + 1) / bands, angle = (a0 + a1) / 2;
        double k = std::cos(angle);
        // Edge on, a band is all but a line: the page seen through a map
        // that flattens it that far lies past the reach of the rasteriser's
        // fixed-point numbers, and the drawing fails.
        if (std::fabs(k) < kCurlLeastSqueeze)
            k = std::copysign(kCurlLeastSqueeze, k);
        const double u = R * angle;
        const double offset = R * std::sin(angle) - u - (k - 1) * (f.axis + u);
        const CurlLight light = angle < pi / 2 ? CurlLight{0, kCurlShade * (1 - std::cos(angle))}
                                               : CurlLight{kCurlBackWash, kCurlShade * std::sin(angle)};
        paintCurlBand(f, k, offset, f.axis + R * a0 - kCurlBandOverlap, f.axis + R * a1 + kCurlBandOverlap, light);
    }
    // Turned over and lying flat again on top, face down.
    if (lifted > pi * R)
        paintCurlBand(f, -1, pi * R + 2 * f.axis, f.axis + pi * R - kCurlBandOverlap, f.high, {kCurlBackWash, 0});
    cairo_restore(cr);
}

} // namespace tov::ui::detail

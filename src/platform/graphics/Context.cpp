// Drawing over Cairo: the graphics state Cairo lacks (fill and stroke
// colours, global alpha, shadows, hairlines) kept beside Cairo's own.
#include "graphics/Context.h"

#include "device/Device.h"
#include "graphics/CairoSupport.h"
#include "graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace tov::gfx {

// Offset and blur are in points; drawWithShadow multiplies them by scale_, leaves the current
// transform out of it and takes half the blur as the Gaussian's deviation.
struct Context::Shadow {
    Size offset;
    double blur = 0;
    Color color;
};

struct Context::State {
    Color fill = Color::black();
    Color stroke = Color::black();
    double alpha = 1;
    double lineWidth = 1;
    std::optional<Shadow> shadow;
};

namespace {

// Three box blurs approximate a Gaussian of the given deviation (in pixels).
void blurAlpha(unsigned char* data, int width, int height, int stride, double sigma)
{
    if (sigma <= 0.1)
        return;
    // Three passes reach three times the radius: a sigma of 4 gives lround(3.8) = 4 and a window
    // of 9, so the mask spreads by 12 pixels.
    const int radius = std::max(1, static_cast<int>(std::lround(sigma * 0.95)));
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(width, height)));
    auto pass = [&](unsigned char* start, int count, int step) {
        for (int round = 0; round < 3; ++round) {
            // The pass writes over its own input, so it reads from a copy; otherwise the pixels
            // leaving the window would already be blurred.
            for (int i = 0; i < count; ++i)
                line[static_cast<std::size_t>(i)] = start[static_cast<std::ptrdiff_t>(i) * step];
            int sum = 0;
            const int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
            for (int i = 0; i < count; ++i) {
                start[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>(sum / window);
                // The window slides by one: the pixel falling out on the left is taken off and the
                // one coming in on the right is added, so the cost per pixel doesn't grow with the
                // radius.
                const int out = i - radius, in = i + radius + 1;
                if (out >= 0)
                    sum -= line[static_cast<std::size_t>(out)];
                if (in < count)
                    sum += line[static_cast<std::size_t>(in)];
            }
        }
    };
    for (int y = 0; y < height; ++y)
        pass(data + static_cast<std::ptrdiff_t>(y) * stride, width, 1);
    for (int x = 0; x < width; ++x)
        pass(data + x, height, stride);
}

Rect deviceBounds(cairo_t* cr, const Rect& user)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const AffineTransform t{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    return t.apply(user);
}

cairo_line_cap_t cairoCap(LineCap cap)
{
    switch (cap) {
    case LineCap::Butt: return CAIRO_LINE_CAP_BUTT;
    case LineCap::Round: return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square: return CAIRO_LINE_CAP_SQUARE;
    }
    return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t cairoJoin(LineJoin join)
{
    switch (join) {
    case LineJoin::Miter: return CAIRO_LINE_JOIN_MITER;
    case LineJoin::Round: return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel: return CAIRO_LINE_JOIN_BEVEL;
    }
    return CAIRO_LINE_JOIN_MITER;
}

cairo_fill_rule_t cairoRule(FillRule rule)
{
    return rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// The transform from the stored pixels of an image to its upright pixels.
cairo_matrix_t orientationMatrix(ImageOrientation o, double pw, double ph)
{
    // The last two numbers shift the turned image back to start at (0, 0). For Left with pw 40 and
    // ph 30, a stored point (x, y) goes to (y, 40 - x): the top right corner (40, 0) lands on (0,
    // 0), and the result is 30 wide and 40 high.
    cairo_matrix_t m;
    switch (o) {
    case ImageOrientation::Up: cairo_matrix_init(&m, 1, 0, 0, 1, 0, 0); break;
    case ImageOrientation::Down: cairo_matrix_init(&m, -1, 0, 0, -1, pw, ph); break;
    case ImageOrientation::Left: cairo_matrix_init(&m, 0, -1, 1, 0, 0, pw); break;
    case ImageOrientation::Right: cairo_matrix_init(&m, 0, 1, -1, 0, ph, 0); break;
    case ImageOrientation::UpMirrored: cairo_matrix_init(&m, -1, 0, 0, 1, pw, 0); break;
    case ImageOrientation::DownMirrored: cairo_matrix_init(&m, 1, 0, 0, -1, 0, ph); break;
    case ImageOrientation::LeftMirrored: cairo_matrix_init(&m, 0, -1, -1, 0, ph, pw); break;
    case ImageOrientation::RightMirrored: cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0); break;
    }
    return m;
}

// Paints `surface` (pixels sx..sx+sw, sy..sy+sh) into the user rectangle.
void paintPart(cairo_t* cr, cairo_surface_t* surface, double sx, double sy, double sw, double sh, const Rect& dest,
               ImageOrientation orientation)
{
    // This also drops empty or negative parts of a nine-part image, and keeps the divisions by w
    // and h below from meeting zero.
    if (sw <= 0 || sh <= 0 || dest.width() <= 0 || dest.height() <= 0)
        return;
    // A part of the surface is a surface of its own (the whole one needs none).
    const bool whole = sx == 0 && sy == 0 && sw == cairo_image_surface_get_width(surface) &&
                       sh == cairo_image_surface_get_height(surface);
    // Both branches yield a reference that SurfacePtr gives up at the end; taking an extra one on
    // the whole surface keeps the surface borrowed from imageSurface alive.
    SurfacePtr part(whole ? cairo_surface_reference(surface) : cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh));
    const double w = isSideways(orientation) ? sh : sw;
    const double h = isSideways(orientation) ? sw : sh;
    cairo_save(cr);
    cairo_translate(cr, dest.minX(), dest.minY());
    // Cairo applies the transform added last first: a pixel is turned upright, then scaled to the
    // size of dest, then moved to its corner.
    cairo_scale(cr, dest.width() / w, dest.height() / h);
    const cairo_matrix_t o = orientationMatrix(orientation, sw, sh);
    cairo_transform(cr, &o);
    cairo_set_source_surface(cr, part.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Without padding, the filter would mix in transparent pixels from beyond the part and leave
    // soft edges, seen as seams between the nine parts.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Shrinking a lot needs more than the bilinear filter's four pixels.
    const Rect device = deviceBounds(cr, Rect{{0, 0}, {sw, sh}});
    // A part 100 pixels wide shown on 60 device pixels is below the limit of 75 and takes the
    // better filter; at 80, with the height likewise, it stays bilinear.
    const bool shrinking = device.width() < w * 0.75 || device.height() < h * 0.75;
    cairo_pattern_set_filter(pattern, shrinking ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    // Cairo's save and restore don't cover the path, so this loses the caller's; drawImage holds a
    // PathKeeper for that reason.
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_restore(cr);
}

void paintImage(cairo_t* cr, const Image& image, const Rect& rect, std::size_t frame)
{
    cairo_surface_t* surface = imageSurface(image, frame);
    if (!surface)
        return;
    const double pw = cairo_image_surface_get_width(surface);
    const double ph = cairo_image_surface_get_height(surface);
    const Rect r = rect.standardized();
    if (!image.isResizable() || image.orientation() != ImageOrientation::Up) {
        paintPart(cr, surface, 0, 0, pw, ph, r, image.orientation());
        return;
    }
    // Nine parts: fixed corners, edges stretched along one axis, the middle along both.
    const EdgeInsets caps = image.capInsets();
    const double s = image.scale();
    // Caps give way when the target is too small: with 10 on both sides and a width of 12, l is 6
    // and rt is min(10, 6) = 6, leaving a middle of width 0 that paintPart skips.
    const double l = std::min(caps.left, r.width() / 2), rt = std::min(caps.right, r.width() - l);
    const double t = std::min(caps.top, r.height() / 2), b = std::min(caps.bottom, r.height() - t);
    // The source is cut in pixels at the full caps even where the target's were reduced, so a
    // corner is squeezed and not cropped. Caps of 10 points at scale 2 cut a 50 pixel wide image
    // at 0, 20, 30 and 50.
    const double sl = caps.left * s, sr = caps.right * s, st = caps.top * s, sb = caps.bottom * s;
    const double xs[4] = {0, sl, pw - sr, pw};
    const double ys[4] = {0, st, ph - sb, ph};
    const double xd[4] = {r.minX(), r.minX() + l, r.maxX() - rt, r.maxX()};
    const double yd[4] = {r.minY(), r.minY() + t, r.maxY() - b, r.maxY()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            paintPart(cr, surface, xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row],
                      Rect{{xd[col], yd[row]}, {xd[col + 1] - xd[col], yd[row + 1] - yd[row]}},
                      ImageOrientation::Up);
        }
    }
}

PatternPtr tiledPattern(const Image& image)
{
    cairo_surface_t* surface = imageSurface(image);
    if (!surface)
        return nullptr;
    PatternPtr pattern(cairo_pattern_create_for_surface(surface));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // A pattern matrix maps user space to the pattern, the inverse of a drawing transform, so
    // multiplying by the scale shrinks the tile: 20 pixels at scale 2 cover 10 points.
    cairo_matrix_init_scale(&m, image.scale(), image.scale());
    cairo_pattern_set_matrix(pattern.get(), &m);
    return pattern;
}

void addStops(cairo_pattern_t* pattern, std::span<const GradientStop> stops)
{
    for (const GradientStop& s : stops)
        cairo_pattern_add_color_stop_rgba(pattern, s.location, s.color.red, s.color.green, s.color.blue, s.color.alpha);
}

} // namespace

Context::Context() : states_(1) {}

Context::Context(_cairo* cairo, double scale) : states_(1)
{
    attach(cairo, scale);
}

Context::~Context() = default;

void Context::attach(_cairo* cairo, double scale)
{
    cairo_ = cairo;
    // transform() divides by the scale, so zero and negative values become 1.
    scale_ = scale > 0 ? scale : 1;
}

// ---- state -----------------------------------------------------------------

void Context::save()
{
    cairo_save(cairo_);
    states_.push_back(states_.back());
}

void Context::restore()
{
    // The first entry belongs to the context itself. An unmatched restore stops here, before
    // cairo_restore, which would put the Cairo context into a lasting error state.
    if (states_.size() <= 1)
        return;
    cairo_restore(cairo_);
    states_.pop_back();
}

void Context::translate(double x, double y)
{
    cairo_translate(cairo_, x, y);
}

void Context::scaleBy(double sx, double sy)
{
    cairo_scale(cairo_, sx, sy);
}

void Context::rotate(double angle)
{
    cairo_rotate(cairo_, angle);
}

void Context::concat(const AffineTransform& t)
{
    const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cairo_, &m);
}

AffineTransform Context::transform() const
{
    cairo_matrix_t m;
    cairo_get_matrix(cairo_, &m);
    const AffineTransform device{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    return device.concat(AffineTransform::scaling(1 / scale_, 1 / scale_));
}

void Context::setFillColor(const Color& c)
{
    states_.back().fill = c;
}

const Color& Context::fillColor() const
{
    return states_.back().fill;
}

void Context::setStrokeColor(const Color& c)
{
    states_.back().stroke = c;
}

void Context::setLineWidth(double width)
{
    // Negative widths become 0, the hairline. Cairo's own width is left as it was then, since the
    // hairline branch of paintSourceInPath sets one for its stroke.
    states_.back().lineWidth = std::max(0.0, width);
    if (width > 0)
        cairo_set_line_width(cairo_, width);
}

void Context::setLineCap(LineCap cap)
{
    cairo_set_line_cap(cairo_, cairoCap(cap));
}

void Context::setLineJoin(LineJoin join)
{
    cairo_set_line_join(cairo_, cairoJoin(join));
}

void Context::setMiterLimit(double limit)
{
    cairo_set_miter_limit(cairo_, limit);
}

void Context::setLineDash(double phase, std::span<const double> lengths)
{
    cairo_set_dash(cairo_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void Context::setAlpha(double alpha)
{
    states_.back().alpha = std::clamp(alpha, 0.0, 1.0);
}

void Context::setBlendMode(BlendMode mode)
{
    cairo_set_operator(cairo_, cairoOperator(mode));
}

void Context::setShouldAntialias(bool antialias)
{
    cairo_set_antialias(cairo_, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Context::setShadow(Size offset, double blur, std::optional<Color> color)
{
    // Leaving out the colour still sets a shadow; clearShadow() removes one. A clear colour is
    // stored too, but drawWithShadow then casts nothing.
    states_.back().shadow = Shadow{offset, std::max(0.0, blur), color.value_or(Color::grey(0, 1.0 / 3))};
}

void Context::clearShadow()
{
    states_.back().shadow.reset();
}

// ---- path ------------------------------------------------------------------

void Context::beginPath()
{
    cairo_new_path(cairo_);
}

void Context::moveTo(Point p)
{
    cairo_move_to(cairo_, p.x, p.y);
}

void Context::addLineTo(Point p)
{
    cairo_line_to(cairo_, p.x, p.y);
}

void Context::addCurveTo(Point c1, Point c2, Point end)
{
    cairo_curve_to(cairo_, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
}

void Context::addQuadCurveTo(Point c, Point end)
{
    Path p;
    double x = 0, y = 0;
    cairo_get_current_point(cairo_, &x, &y);
    p.moveTo({x, y});
    p.addQuadCurveTo(c, end);
    // Cairo draws only cubic curves, so a scratch Path does the conversion: element 0 is the move
    // to the current point, element 1 the cubic with its two control points and its end.
    addCurveTo(p.elements()[1].points[0], p.elements()[1].points[1], p.elements()[1].points[2]);
}

void Context::addArc(Point center, double radius, double startAngle, double endAngle, ArcDirection direction)
{
    Path p;
    if (cairo_has_current_point(cairo_)) {
        double x = 0, y = 0;
        cairo_get_current_point(cairo_, &x, &y);
        // The scratch path begins at the current point so that the arc can join up with it;
        // Continue then leaves this move out.
        p.moveTo({x, y});
    }
    p.addArc(center, radius, startAngle, endAngle, direction);
    appendPath(cairo_, p, PathJoin::Continue);
}

void Context::addArcToPoint(Point p1, Point p2, double radius)
{
    Path p;
    if (!cairo_has_current_point(cairo_)) {
        moveTo(p1);
        return;
    }
    double x = 0, y = 0;
    cairo_get_current_point(cairo_, &x, &y);
    p.moveTo({x, y});
    p.addArcToPoint(p1, p2, radius);
    appendPath(cairo_, p, PathJoin::Continue);
}

void Context::addRect(const Rect& r)
{
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void Context::addEllipseInRect(const Rect& r)
{
    addPath(Path::ellipse(r));
}

void Context::addPath(const Path& path)
{
    appendPath(cairo_, path);
}

void Context::closePath()
{
    cairo_close_path(cairo_);
}

bool Context::isPathEmpty() const
{
    return !cairo_has_current_point(cairo_);
}

Path Context::currentPath() const
{
    return currentCairoPath(cairo_);
}

// ---- drawing -----------------------------------------------------------------

void Context::setSource(const Color& c)
{
    const double alpha = states_.back().alpha;
    if (c.pattern) {
        if (PatternPtr pattern = tiledPattern(*c.pattern)) {
            cairo_set_source(cairo_, pattern.get());
            return;
        }
    }
    cairo_set_source_rgba(cairo_, c.red, c.green, c.blue, c.alpha * alpha);
}

// draw runs up to three times: without a context to measure, on the mask, and on cairo_ for the
// real drawing. It must give the same shape each time and not use up what it draws from.
// shadowOnly leaves out the last run.
template <class Draw> void Context::drawWithShadow(Draw&& draw, bool shadowOnly)
{
    // `draw(cr, bounds)` draws on cr and, when bounds is given, stores the
    // user-space box of what it draws there.
    const State& state = states_.back();
    if (!state.shadow || state.shadow->color.isClear()) {
        if (!shadowOnly)
            draw(cairo_, nullptr);
        return;
    }
    const Shadow& shadow = *state.shadow;
    Rect user = Rect::null();
    draw(nullptr, &user);
    if (user.isNull() || user.isEmpty()) {
        if (!shadowOnly)
            draw(cairo_, nullptr);
        return;
    }
    const double sigma = shadow.blur * scale_ / 2;
    // Room for the blur to spread: a blur of 4 at scale 2 gives sigma 4 and a margin of 12 + 2 =
    // 14 pixels.
    const double margin = std::ceil(sigma * 3) + 2;
    const Rect device = deviceBounds(cairo_, user).insetBy(-margin, -margin).integral();
    const int w = static_cast<int>(device.width()), h = static_cast<int>(device.height());
    if (w > 0 && h > 0 && w < 16384 && h < 16384) {
        SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
        {
            CairoPtr m(cairo_create(mask.get()));
            cairo_matrix_t ctm, shift, result;
            cairo_get_matrix(cairo_, &ctm);
            cairo_matrix_init_translate(&shift, -device.minX(), -device.minY());
            // cairo_matrix_multiply applies its first operand first: user space goes to device
            // pixels and then into the mask. A shape at device x 100 with a margin of 14 has
            // device.minX() 86 and so starts at 14 in the mask.
            cairo_matrix_multiply(&result, &ctm, &shift);
            cairo_set_matrix(m.get(), &result);
            cairo_set_line_width(m.get(), cairo_get_line_width(cairo_));
            cairo_set_line_cap(m.get(), cairo_get_line_cap(cairo_));
            cairo_set_line_join(m.get(), cairo_get_line_join(cairo_));
            draw(m.get(), nullptr);
        }
        // Cairo has to finish its drawing before the bytes are changed directly, and
        // cairo_surface_mark_dirty has to tell it afterwards that they were.
        cairo_surface_flush(mask.get());
        blurAlpha(cairo_image_surface_get_data(mask.get()), w, h, cairo_image_surface_get_stride(mask.get()), sigma);
        cairo_surface_mark_dirty(mask.get());
        cairo_save(cairo_);
        // The mask is already in device pixels, and the offset must not turn or scale with the
        // drawing: 3 points down at scale 2 are 6 pixels down whatever the transform. The clip
        // still applies, so it cuts the shadow although the mask was drawn unclipped.
        cairo_identity_matrix(cairo_);
        const Color& c = shadow.color;
        cairo_set_source_rgba(cairo_, c.red, c.green, c.blue, c.alpha);
        cairo_mask_surface(cairo_, mask.get(), device.minX() + shadow.offset.width * scale_,
                           device.minY() + shadow.offset.height * scale_);
        cairo_restore(cairo_);
    }
    if (!shadowOnly)
        draw(cairo_, nullptr);
}

void Context::paintSourceInPath(bool stroke, FillRule rule)
{
    // Each run of the lambda appends this copy, since the fill, the stroke and the measuring step
    // clear the path they work on.
    CairoPathPtr path(cairo_copy_path(cairo_));
    cairo_new_path(cairo_);
    const State state = states_.back();
    const Color& color = stroke ? state.stroke : state.fill;
    const bool hairline = stroke && state.lineWidth == 0;
    drawWithShadow([&](cairo_t* cr, Rect* bounds) {
        cairo_t* target = cr ? cr : cairo_;
        cairo_append_path(target, path.get());
        cairo_set_fill_rule(target, cairoRule(rule));
        if (bounds) {
            double x0, y0, x1, y1;
            if (stroke) {
                const double width = hairline ? 1 / scale_ : cairo_get_line_width(cairo_);
                cairo_path_extents(target, &x0, &y0, &x1, &y1);
                x0 -= width * 2;
                y0 -= width * 2;
                x1 += width * 2;
                y1 += width * 2;
            } else {
                cairo_fill_extents(target, &x0, &y0, &x1, &y1);
            }
            cairo_new_path(target);
            *bounds = Rect{{x0, y0}, {x1 - x0, y1 - y0}};
            return;
        }
        // Only a pattern needs the group: setSource sets it without the context's alpha, so the
        // drawing goes to a layer that is painted back with that alpha. A plain colour has it
        // multiplied in.
        const bool group = cr == cairo_ && color.pattern && state.alpha < 1;
        if (group)
            cairo_push_group(cr);
        // On the mask only alpha counts, so black stands in for the colour: a colour alpha of 0.5
        // under a context alpha of 0.5 marks it with 0.25.
        if (cr == cairo_)
            setSource(color);
        else
            cairo_set_source_rgba(cr, 0, 0, 0, color.pattern ? state.alpha : color.alpha * state.alpha);
        if (!stroke) {
            cairo_fill(cr);
        } else if (hairline) {
            // One device pixel wide; the path is already in device space.
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            cairo_restore(cr);
        } else {
            cairo_stroke(cr);
        }
        if (group) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, state.alpha);
        }
    });
}

void Context::fillPath(FillRule rule)
{
    paintSourceInPath(false, rule);
}

void Context::strokePath()
{
    paintSourceInPath(true, FillRule::Winding);
}

void Context::drawPath(PathDrawingMode mode)
{
    const FillRule rule = (mode == PathDrawingMode::EvenOddFill || mode == PathDrawingMode::EvenOddFillStroke)
                              ? FillRule::EvenOdd
                              : FillRule::Winding;
    if (mode == PathDrawingMode::Stroke) {
        strokePath();
        return;
    }
    if (mode == PathDrawingMode::Fill || mode == PathDrawingMode::EvenOddFill) {
        fillPath(rule);
        return;
    }
    // fillPath uses up the path, so a copy is put back for the stroke. Each of the two runs
    // drawWithShadow, so the stroke's shadow falls on the fill.
    CairoPathPtr path(cairo_copy_path(cairo_));
    fillPath(rule);
    cairo_append_path(cairo_, path.get());
    strokePath();
}

void Context::clip(FillRule rule)
{
    cairo_set_fill_rule(cairo_, cairoRule(rule));
    cairo_clip(cairo_);
}

namespace {

// Keeps the caller's current path while a helper draws with its own.
class PathKeeper {
public:
    // cairo_copy_path gives user-space coordinates, and the destructor appends them through the
    // matrix of that moment, so the transform must be the same at both ends. clearRect therefore
    // declares its keeper before cairo_save, and its cairo_restore runs before the keeper ends.
    explicit PathKeeper(cairo_t* cr) : cr_(cr)
    {
        if (cairo_has_current_point(cr))
            saved_.reset(cairo_copy_path(cr));
        cairo_new_path(cr);
    }
    ~PathKeeper()
    {
        cairo_new_path(cr_);
        if (saved_)
            cairo_append_path(cr_, saved_.get());
    }
    PathKeeper(const PathKeeper&) = delete;
    PathKeeper& operator=(const PathKeeper&) = delete;

private:
    cairo_t* cr_;
    CairoPathPtr saved_;
};

} // namespace

void Context::fill(const Path& path, FillRule rule)
{
    PathKeeper keep(cairo_);
    appendPath(cairo_, path);
    fillPath(rule);
}

void Context::stroke(const Path& path)
{
    PathKeeper keep(cairo_);
    appendPath(cairo_, path);
    strokePath();
}

void Context::fillShadowOnly(const Path& path)
{
    PathKeeper keep(cairo_);
    const double alpha = states_.back().alpha;
    const Color fill = states_.back().fill;
    drawWithShadow(
        [&](cairo_t* cr, Rect* bounds) {
            cairo_t* target = cr ? cr : cairo_;
            appendPath(target, path);
            if (bounds) {
                double x0, y0, x1, y1;
                cairo_fill_extents(target, &x0, &y0, &x1, &y1);
                cairo_new_path(target);
                *bounds = Rect{{x0, y0}, {x1 - x0, y1 - y0}};
                return;
            }
            cairo_set_source_rgba(cr, 0, 0, 0, (fill.pattern ? 1 : fill.alpha) * alpha);
            cairo_fill(cr);
        },
        true);
}

void Context::fillRect(const Rect& r)
{
    fill(Path::rect(r));
}

void Context::strokeRect(const Rect& r)
{
    stroke(Path::rect(r));
}

void Context::clearRect(const Rect& r)
{
    PathKeeper keep(cairo_);
    // The operator is part of the saved state, so the caller's blend mode is back afterwards; the
    // context's alpha and shadow play no part here.
    cairo_save(cairo_);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cairo_);
    cairo_restore(cairo_);
}

void Context::fillEllipseInRect(const Rect& r)
{
    fill(Path::ellipse(r));
}

void Context::strokeEllipseInRect(const Rect& r)
{
    stroke(Path::ellipse(r));
}

void Context::strokeLineSegments(std::span<const Point> points)
{
    Path path;
    // An odd last point is left out: five points give two lines. One path for all of them means
    // that crossing lines don't darken each other when translucent, and that they share a single
    // shadow.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        path.moveTo(points[i]);
        path.addLineTo(points[i + 1]);
    }
    stroke(path);
}

void Context::clipToRect(const Rect& r)
{
    PathKeeper keep(cairo_);
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cairo_);
}

void Context::clipToPath(const Path& path, FillRule rule)
{
    PathKeeper keep(cairo_);
    appendPath(cairo_, path);
    clip(rule);
}

Rect Context::clipBoundingBox() const
{
    double x0, y0, x1, y1;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

void Context::drawOperation(const Rect& bounds, const std::function<void(_cairo*)>& op)
{
    const double alpha = states_.back().alpha;
    // op may run twice, on the mask and on cairo_, so it must draw on the cr it is given and not
    // on the context's own. Measuring only hands back the caller's bounds; if they are too small,
    // the shadow is cut off.
    drawWithShadow([&](cairo_t* cr, Rect* box) {
        if (box) {
            *box = bounds;
            return;
        }
        // The group lets overlapping parts of op fade as one picture. The alpha is applied on the
        // mask too, so a fainter drawing casts a fainter shadow.
        const bool group = alpha < 1;
        cairo_save(cr);
        if (group)
            cairo_push_group(cr);
        op(cr);
        if (group) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, alpha);
        }
        cairo_restore(cr);
    });
}

void Context::drawLinearGradient(std::span<const GradientStop> stops, Point start, Point end, GradientExtend extend)
{
    PatternPtr pattern(cairo_pattern_create_linear(start.x, start.y, end.x, end.y));
    addStops(pattern.get(), stops);
    cairo_pattern_set_extend(pattern.get(), extend == GradientExtend::None ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    // cairo_paint covers the whole clip, so the clip's box serves as the bounds. The pattern is
    // set inside the operation because Caïro ties it to the matrix in force at cairo_set_source,
    // and the mask has its own matrix.
    drawOperation(clipBoundingBox(), [&](cairo_t* cr) {
        cairo_set_source(cr, pattern.get());
        cairo_paint(cr);
    });
}

void Context::drawRadialGradient(std::span<const GradientStop> stops, Point startCenter, double startRadius,
                                 Point endCenter, double endRadius, GradientExtend extend)
{
    PatternPtr pattern(
        cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius));
    addStops(pattern.get(), stops);
    cairo_pattern_set_extend(pattern.get(), extend == GradientExtend::None ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    drawOperation(clipBoundingBox(), [&](cairo_t* cr) {
        cairo_set_source(cr, pattern.get());
        cairo_paint(cr);
    });
}

void Context::drawImage(const Image& image, const Rect& rect, std::size_t frame)
{
    PathKeeper keep(cairo_);
    drawOperation(rect.standardized(), [&](cairo_t* cr) { paintImage(cr, image, rect, frame); });
}

void Context::drawTiledImage(const Image& image, const Rect& rect)
{
    PatternPtr pattern = tiledPattern(image);
    if (!pattern)
        return;
    PathKeeper keep(cairo_);
    drawOperation(rect.standardized(), [&](cairo_t* cr) {
        // Tiles start at the user origin and not at the rectangle: with 16 point tiles, a
        // rectangle from x 20 begins 4 points into a tile.
        cairo_set_source(cr, pattern.get());
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_fill(cr);
    });
}

// ---- bitmap contexts -----------------------------------------------------------

struct BitmapContext::Surface {
    // Members are destroyed in reverse order, so the Cairo context goes before the surface it
    // draws on.
    SurfacePtr surface;
    CairoPtr cairo;
};

BitmapContext::BitmapContext(Size size, Opacity opacity, double scale)
    : surface_(std::make_unique<Surface>()), size_(size), opacity_(opacity)
{
    if (scale <= 0)
        scale = device::Device::settings().screenScale;
    // Part pixels count as whole ones (10.2 points at scale 2 are 20.4, so 21), and an empty size
    // still gets one pixel. 32767 is the largest side of a Cairo image surface; size() keeps
    // reporting the size asked for.
    const int w = std::max(1, static_cast<int>(std::ceil(std::max(0.0, size.width) * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(std::max(0.0, size.height) * scale)));
    surface_->surface.reset(cairo_image_surface_create(
        opacity == Opacity::Opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, std::min(w, 32767), std::min(h, 32767)));
    surface_->cairo.reset(cairo_create(surface_->surface.get()));
    cairo_t* cr = surface_->cairo.get();
    if (opacity == Opacity::Opaque) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    // This makes one unit a point. attach() must get the same number, as shadows, hairline bounds
    // and transform() work from it.
    cairo_scale(cr, scale, scale);
    attach(cr, scale);
}

BitmapContext::~BitmapContext() = default;

std::uint32_t BitmapContext::pixelWidth() const
{
    return static_cast<std::uint32_t>(cairo_image_surface_get_width(surface_->surface.get()));
}

std::uint32_t BitmapContext::pixelHeight() const
{
    return static_cast<std::uint32_t>(cairo_image_surface_get_height(surface_->surface.get()));
}

fd::Ref<Image> BitmapContext::makeImage() const
{
    return Image::withBitmap(bitmapFromSurface(surface_->surface.get()), scale());
}

fd::ErrorOr<std::vector<std::uint8_t>> BitmapContext::pngData() const
{
    return makeImage()->pngData();
}

fd::ErrorOr<std::vector<std::uint8_t>> BitmapContext::jpegData(double quality) const
{
    return makeImage()->jpegData(quality);
}

} // namespace tov::gfx

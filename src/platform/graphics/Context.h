// Drawing contexts over Cairo: a current path, fill and stroke with the
// usual graphics state (colours, line width, caps, joins, dashes, alpha,
// blend mode, shadow), clipping, transforms, gradients and images. Units are
// points; a context knows how many device pixels make one point.
//
// A line width of 0 draws the thinnest line the device shows (one pixel).
// Shadows are a blurred copy of what is drawn, offset in points (y down) and
// not affected by the current transform, as the phone draws them. Not done
// here: patterns other than image colours, text drawing modes other than
// fill and stroke (text draws through graphics/TextLayout.h).
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Path.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct _cairo;

namespace tov::gfx {

class Image;

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class PathDrawingMode { Fill, EvenOddFill, Stroke, FillStroke, EvenOddFillStroke };
// Porter-Duff and separable blend modes; Clear erases, Copy replaces.
enum class BlendMode { Normal, Multiply, Screen, Overlay, Darken, Lighten, Clear, Copy, SourceIn, SourceOut,
                       SourceAtop, DestinationOver, DestinationIn, DestinationOut, Xor };

struct GradientStop {
    double location = 0; // 0 to 1
    Color color;
};

// Whether a gradient paints beyond its ends with the end colours. Cairo pads
// both ends or neither: BeforeStart or AfterEnd alone pads both.
enum class GradientExtend : std::uint8_t { None = 0, BeforeStart = 1, AfterEnd = 2, Both = 3 };

enum class Opacity { Transparent, Opaque };

class Context {
public:
    // Draws on a Cairo context owned by someone else (the compositor, a
    // bitmap); `scale` is device pixels per point of its current transform.
    Context(_cairo* cairo, double scale);
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    double scale() const { return scale_; }

    // ---- graphics state ------------------------------------------------
    void save();
    void restore();
    void translate(double x, double y);
    void scaleBy(double sx, double sy);
    void rotate(double angle);
    void concat(const AffineTransform& t);
    // The current transform from user space to points of the context.
    AffineTransform transform() const;

    void setFillColor(const Color& c);
    const Color& fillColor() const;
    void setStrokeColor(const Color& c);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setMiterLimit(double limit);
    // Empty lengths draw solid lines.
    void setLineDash(double phase, std::span<const double> lengths);
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode);
    void setShouldAntialias(bool antialias);
    // Nothing (std::nullopt) turns the shadow off; without a colour, black at a third.
    void setShadow(Size offset, double blur, std::optional<Color> color = std::nullopt);
    void clearShadow();

    // ---- the current path ------------------------------------------------
    void beginPath();
    void moveTo(Point p);
    void addLineTo(Point p);
    void addCurveTo(Point c1, Point c2, Point end);
    void addQuadCurveTo(Point c, Point end);
    void addArc(Point center, double radius, double startAngle, double endAngle, ArcDirection direction);
    void addArcToPoint(Point p1, Point p2, double radius);
    void addRect(const Rect& r);
    void addEllipseInRect(const Rect& r);
    void addPath(const Path& path);
    void closePath();
    bool isPathEmpty() const;
    Path currentPath() const;

    // Each of these consumes the current path.
    void fillPath(FillRule rule = FillRule::Winding);
    void strokePath();
    void drawPath(PathDrawingMode mode);
    // Makes the clip the intersection of the clip and the path.
    void clip(FillRule rule = FillRule::Winding);

    // ---- shapes without the current path ---------------------------------
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    // Makes the rectangle transparent, whatever the blend mode.
    void clearRect(const Rect& r);
    void fillEllipseInRect(const Rect& r);
    void strokeEllipseInRect(const Rect& r);
    // Pairs of points: a line from each first point to its second.
    void strokeLineSegments(std::span<const Point> points);
    void fill(const Path& path, FillRule rule = FillRule::Winding);
    void stroke(const Path& path);
    // Only the shadow that filling the path would cast (nothing without a shadow).
    void fillShadowOnly(const Path& path);
    void clipToRect(const Rect& r);
    void clipToPath(const Path& path, FillRule rule = FillRule::Winding);
    // The clip's bounds in user space.
    Rect clipBoundingBox() const;

    // ---- gradients and images ----------------------------------------------
    // Paints the clip area (typically clipped to a shape first).
    void drawLinearGradient(std::span<const GradientStop> stops, Point start, Point end,
                            GradientExtend extend = GradientExtend::None);
    void drawRadialGradient(std::span<const GradientStop> stops, Point startCenter, double startRadius,
                            Point endCenter, double endRadius, GradientExtend extend = GradientExtend::None);
    // The image (its first frame, or `frame`) drawn into the rectangle, in its
    // orientation; a resizable image keeps its caps and stretches the middle.
    void drawImage(const Image& image, const Rect& rect, std::size_t frame = 0);
    // The image repeated from (0, 0) of user space over the rectangle.
    void drawTiledImage(const Image& image, const Rect& rect);

    // For the graphics and view layers only: the Cairo context, and a drawing
    // operation run with this context's alpha and shadow (`bounds`, in user
    // space, holds everything it draws; it may be run on a mask context too).
    _cairo* cairo() const { return cairo_; }
    void drawOperation(const Rect& bounds, const std::function<void(_cairo*)>& op);

protected:
    // For contexts that make their Cairo context themselves.
    Context();
    void attach(_cairo* cairo, double scale);

private:
    struct State;
    struct Shadow;
    template <class Draw> void drawWithShadow(Draw&& draw, bool shadowOnly = false);
    void setSource(const Color& c);
    void paintSourceInPath(bool stroke, FillRule rule);

    _cairo* cairo_ = nullptr;
    double scale_ = 1;
    std::vector<State> states_;
};

// A context over a new bitmap of `size` points at `scale` pixels per point
// (0: the screen's scale). Transparent black at the start, or opaque black
// (drawing cannot make it transparent) with Opacity::Opaque.
class BitmapContext : public Context {
public:
    BitmapContext(Size size, Opacity opacity, double scale = 0);
    ~BitmapContext() override;

    Size size() const { return size_; }
    std::uint32_t pixelWidth() const;
    std::uint32_t pixelHeight() const;
    // What has been drawn so far, as an image at the context's scale.
    fd::Ref<Image> makeImage() const;
    fd::ErrorOr<std::vector<std::uint8_t>> pngData() const;
    fd::ErrorOr<std::vector<std::uint8_t>> jpegData(double quality) const;

private:
    struct Surface;
    std::unique_ptr<Surface> surface_;
    Size size_;
    Opacity opacity_;
};

} // namespace tov::gfx

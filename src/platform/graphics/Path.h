// A vector path: sub-paths of straight and cubic segments. Arcs, ellipses
// and rounded rectangles are kept as cubic approximations, so a path can be
// transformed, measured and trimmed without a drawing library.
#pragma once

#include "graphics/Geometry.h"

#include <cstdint>
#include <vector>

namespace tov::gfx {

// Clockwise as seen on screen (y down).
enum class ArcDirection { Clockwise, CounterClockwise };
enum class FillRule { Winding, EvenOdd };

// Corners of a rectangle, as a mask.
enum class RectCorner : std::uint8_t { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, All = 15 };
constexpr RectCorner operator|(RectCorner a, RectCorner b)
{
    return static_cast<RectCorner>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(RectCorner set, RectCorner c)
{
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(c)) != 0;
}

class Path {
public:
    enum class Kind : std::uint8_t { Move, Line, Curve, Close };
    struct Element {
        Kind kind;
        Point points[3]; // Move/Line: [0]; Curve: two controls, then the end
        bool operator==(const Element&) const = default;
    };

    static Path rect(const Rect& r);
    static Path ellipse(const Rect& r);
    static Path roundedRect(const Rect& r, double radius);
    // Only the corners in the mask are rounded, each with radii (width, height).
    static Path roundedRect(const Rect& r, RectCorner corners, Size radii);

    void moveTo(Point p);
    // Without a current point a line or curve starts its own sub-path at its first point.
    void addLineTo(Point p);
    void addCurveTo(Point control1, Point control2, Point end);
    void addQuadCurveTo(Point control, Point end);
    // From the current point a line to the arc's start, then the arc.
    void addArc(Point center, double radius, double startAngle, double endAngle, ArcDirection direction);
    // The arc of `radius` tangent to the line current point -> p1 and to the
    // line p1 -> p2, with a line from the current point to where it begins;
    // a line to p1 when the three points are in a line or the radius is 0.
    void addArcToPoint(Point p1, Point p2, double radius);
    void addRect(const Rect& r);
    void addEllipseInRect(const Rect& r);
    void addPath(const Path& other);
    void closeSubpath();

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    // The current point; (0, 0) without one.
    Point currentPoint() const { return current_; }
    bool hasCurrentPoint() const { return hasCurrent_; }
    // The box of every point and control point; null for an empty path.
    Rect boundingBox() const;

    Path transformed(const AffineTransform& t) const;
    // Curves replaced by lines no further than `tolerance` from them.
    Path flattened(double tolerance = 0.1) const;
    // Total length of the flattened segments (closing lines included).
    double length() const;
    // The part between the fractions of the length from..to (0 to 1), as open
    // sub-paths; the whole path for 0..1.
    Path trimmed(double from, double to) const;
    // Whether the point lies inside the filled path.
    bool contains(Point p, FillRule rule = FillRule::Winding) const;

    bool operator==(const Path&) const = default;

private:
    void ensureStart(Point p);

    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    bool hasCurrent_ = false;
};

} // namespace tov::gfx

// Rectangle and transform arithmetic.
#include "graphics/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tov::gfx {

namespace {

// An infinite origin marks the null rectangle, which is distinct from an empty one: empty
// rectangles still have a place.
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

bool Rect::isNull() const
{
    return origin.x == kInf || origin.y == kInf;
}

Rect Rect::null()
{
    return Rect{{kInf, kInf}, {0, 0}};
}

Rect Rect::standardized() const
{
    if (isNull())
        return *this;
    return Rect{{minX(), minY()}, {width(), height()}};
}

bool Rect::contains(Point p) const
{
    // Half open: the left and top edges are inside, the right and bottom ones are not. Rectangles
    // side by side thus never both claim a point on their shared edge, and an empty one contains
    // no point.
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const
{
    if (isNull() || r.isNull())
        return false;
    // Edges may coincide here, so a rectangle contains itself.
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const
{
    // Follows the edge rule of intersection: two non-empty rectangles that merely touch do not
    // intersect.
    return !intersection(r).isNull();
}

Rect Rect::intersection(const Rect& r) const
{
    if (isNull() || r.isNull())
        return null();
    const double x0 = std::max(minX(), r.minX());
    const double y0 = std::max(minY(), r.minY());
    const double x1 = std::min(maxX(), r.maxX());
    const double y1 = std::min(maxY(), r.maxY());
    // Spans 0 to 10 and 10 to 20 meet at x0 = x1 = 10 and end as null by the second test. An empty
    // result is returned just when an input is itself empty, such as a zero-width one at 5 inside
    // 0 to 10.
    if (x1 < x0 || y1 < y0)
        return null();
    // Touching edges give an empty rectangle; only disjoint ones give null.
    if ((x1 == x0 || y1 == y0) && !(width() == 0 || height() == 0 || r.width() == 0 || r.height() == 0))
        return null();
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect Rect::united(const Rect& r) const
{
    // Null adds nothing to a union, while an empty rectangle still stretches it to its position.
    if (isNull())
        return r.standardized();
    if (r.isNull())
        return standardized();
    const double x0 = std::min(minX(), r.minX());
    const double y0 = std::min(minY(), r.minY());
    return Rect{{x0, y0}, {std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0}};
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    Rect s = standardized();
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    // A width of 10 inset by 5 leaves an empty rectangle, by 6 gives null. Negative insets grow
    // it.
    if (s.size.width < 0 || s.size.height < 0)
        return null();
    return s;
}

Rect Rect::insetBy(const EdgeInsets& insets) const
{
    // Unlike the overload above, this does not standardize or turn to null: insets of 6 on both
    // sides of a width of 10 leave -2.
    return Rect{{origin.x + insets.left, origin.y + insets.top},
                {size.width - insets.left - insets.right, size.height - insets.top - insets.bottom}};
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    return Rect{{origin.x + dx, origin.y + dy}, size};
}

Rect Rect::integral() const
{
    if (isNull())
        return *this;
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    // The size comes from the rounded edges, not from rounding the size: 0.5 to 2.2 becomes 0 to
    // 3, while its width of 1.7 rounded up to 2 would fall short.
    return Rect{{x0, y0}, {std::ceil(maxX()) - x0, std::ceil(maxY()) - y0}};
}

AffineTransform AffineTransform::rotation(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // A quarter turn takes (1, 0) to (0, 1), up to rounding.
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const
{
    // This transform applies first, then t, so order matters: a move by 10 followed by a scale of
    // 2 has tx = 20, the reverse has 10.
    return {a * t.a + b * t.c,           a * t.b + b * t.d,           c * t.a + d * t.c,
            c * t.b + d * t.d,           tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const
{
    const double det = a * d - b * c;
    // A transform that flattens the plane, such as a scale by 0, has no inverse and comes back
    // unchanged.
    if (det == 0)
        return *this;
    // A scale of 2 with tx = 10 has det = 4 and inverts to a scale of 0.5 with tx = -20 / 4 = -5.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const
{
    // The infinite origin must not reach the arithmetic, where infinity times 0 is not a number.
    if (r.isNull())
        return r;
    // All four corners are needed, since rotation can make any of them the extreme. The result is
    // the upright bounding box: a unit square turned by 45 degrees gives sides of about 1.41, so
    // turning back does not restore the original.
    const Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                        apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

} // namespace tov::gfx

// Path building, flattening, measuring and trimming.
#include "graphics/Path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tov::gfx {

namespace {

// Builds a path as a list of move, line, cubic and close elements, and answers questions about its
// shape from points derived from that list. Rectangles, ellipses, quadratics and arcs are all
// written through moveTo, addLineTo, addCurveTo and closeSubpath, which keep the current point and
// the sub-path start in step with the list. ensureStart puts a Move before a first line or curve,
// and polylines relies on that. flattened, length, trimmed and contains read the points from
// polylines; boundingBox and transformed work on the elements directly.
constexpr double kPi = std::numbers::pi;

Point lerp(Point a, Point b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

double distance(Point a, Point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Halves the curve at its midpoint until a piece counts as flat, then appends that piece's end. p0
// is not appended, so the caller must already have it in `out`. The depth limit bounds one curve
// at 65536 points.
void flattenCurve(Point p0, Point p1, Point p2, Point p3, double tolerance, std::vector<Point>& out, int depth = 0)
{
    // Flat enough when the control points lie close to the chord.
    const double dx = p3.x - p0.x;
    const double dy = p3.y - p0.y;
    // Each cross product is a control point's distance from the chord times the chord's length, so
    // the test scales the tolerance by that length instead of dividing. For a chord (0,0) to
    // (10,0) with both controls 0.04 off it, d1 and d2 are 0.4, and 0.64 <= 0.01 * 100 passes at
    // tolerance 0.1.
    const double d1 = std::fabs((p1.x - p3.x) * dy - (p1.y - p3.y) * dx);
    const double d2 = std::fabs((p2.x - p3.x) * dy - (p2.y - p3.y) * dx);
    if (depth >= 16 || (d1 + d2) * (d1 + d2) <= tolerance * tolerance * (dx * dx + dy * dy) ||
        (dx == 0 && dy == 0 && distance(p0, p1) + distance(p1, p2) <= tolerance)) {
        out.push_back(p3);
        return;
    }
    const Point p01 = lerp(p0, p1, 0.5), p12 = lerp(p1, p2, 0.5), p23 = lerp(p2, p3, 0.5);
    const Point p012 = lerp(p01, p12, 0.5), p123 = lerp(p12, p23, 0.5);
    const Point mid = lerp(p012, p123, 0.5);
    flattenCurve(p0, p01, p012, mid, tolerance, out, depth + 1);
    flattenCurve(mid, p123, p23, p3, tolerance, out, depth + 1);
}

// Polylines of the flattened path; `closed` marks sub-paths that end with a close.
struct Polyline {
    std::vector<Point> points;
    bool closed = false;
};

std::vector<Polyline> polylines(const Path& path, double tolerance)
{
    std::vector<Polyline> lines;
    Point current;
    for (const Path::Element& e : path.elements()) {
        switch (e.kind) {
        case Path::Kind::Move:
            lines.push_back({{e.points[0]}, false});
            current = e.points[0];
            break;
        case Path::Kind::Line:
            // back() needs a polyline to exist; it does because the first element of a non-empty
            // path is a Move.
            lines.back().points.push_back(e.points[0]);
            current = e.points[0];
            break;
        case Path::Kind::Curve:
            flattenCurve(current, e.points[0], e.points[1], e.points[2], tolerance, lines.back().points);
            current = e.points[2];
            break;
        case Path::Kind::Close:
            lines.back().closed = true;
            current = lines.back().points.front();
            break;
        }
    }
    return lines;
}

} // namespace

Path Path::rect(const Rect& r)
{
    Path p;
    p.addRect(r);
    return p;
}

Path Path::ellipse(const Rect& r)
{
    Path p;
    p.addEllipseInRect(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius)
{
    return roundedRect(r, RectCorner::All, Size{radius, radius});
}

Path Path::roundedRect(const Rect& rect, RectCorner corners, Size radii)
{
    const Rect r = rect.standardized();
    // Limiting each radius to half the side keeps neighbouring corners from overlapping: a 100 by
    // 40 rectangle with radii of 30 gets rx 30 and ry 20.
    const double rx = std::clamp(radii.width, 0.0, r.width() / 2);
    const double ry = std::clamp(radii.height, 0.0, r.height() / 2);
    Path p;
    if (rx <= 0 || ry <= 0) {
        p.addRect(r);
        return p;
    }
    // Quarter ellipses as single cubics (kappa), clockwise from the top left.
    constexpr double k = 0.5522847498307936;
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    auto corner = [&](RectCorner c) { return has(corners, c); };
    p.moveTo({x0 + (corner(RectCorner::TopLeft) ? rx : 0), y0});
    if (corner(RectCorner::TopRight)) {
        p.addLineTo({x1 - rx, y0});
        p.addCurveTo({x1 - rx + rx * k, y0}, {x1, y0 + ry - ry * k}, {x1, y0 + ry});
    } else {
        p.addLineTo({x1, y0});
    }
    if (corner(RectCorner::BottomRight)) {
        p.addLineTo({x1, y1 - ry});
        p.addCurveTo({x1, y1 - ry + ry * k}, {x1 - rx + rx * k, y1}, {x1 - rx, y1});
    } else {
        p.addLineTo({x1, y1});
    }
    if (corner(RectCorner::BottomLeft)) {
        p.addLineTo({x0 + rx, y1});
        p.addCurveTo({x0 + rx - rx * k, y1}, {x0, y1 - ry + ry * k}, {x0, y1 - ry});
    } else {
        p.addLineTo({x0, y1});
    }
    if (corner(RectCorner::TopLeft)) {
        p.addLineTo({x0, y0 + ry});
        p.addCurveTo({x0, y0 + ry - ry * k}, {x0 + rx - rx * k, y0}, {x0 + rx, y0});
    } else {
        p.addLineTo({x0, y0});
    }
    p.closeSubpath();
    return p;
}

void Path::ensureStart(Point p)
{
    // Without this the list could begin with a line or curve, which polylines cannot place. A
    // first addLineTo(p) therefore records a Move to p and a zero-length Line to p.
    if (!hasCurrent_)
        moveTo(p);
}

void Path::moveTo(Point p)
{
    elements_.push_back({Kind::Move, {p, {}, {}}});
    current_ = subpathStart_ = p;
    hasCurrent_ = true;
}

void Path::addLineTo(Point p)
{
    ensureStart(p);
    elements_.push_back({Kind::Line, {p, {}, {}}});
    current_ = p;
}

void Path::addCurveTo(Point c1, Point c2, Point end)
{
    ensureStart(c1);
    elements_.push_back({Kind::Curve, {c1, c2, end}});
    current_ = end;
}

void Path::addQuadCurveTo(Point c, Point end)
{
    ensureStart(c);
    // Read after ensureStart, which may have just set it. The cubic controls lie two thirds of the
    // way from each end to c, which gives exactly the same curve: (0,0), (3,3), (6,0) gets
    // controls (2,2) and (4,2).
    const Point start = current_;
    addCurveTo(lerp(start, c, 2.0 / 3), lerp(end, c, 2.0 / 3), end);
}

void Path::addArc(Point center, double radius, double startAngle, double endAngle, ArcDirection direction)
{
    radius = std::fabs(radius);
    const Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    if (hasCurrent_)
        addLineTo(start);
    else
        moveTo(start);
    if (radius == 0)
        return;
    // Sweep in the asked direction; a sweep past a full turn is one full turn.
    double sweep = endAngle - startAngle;
    // Angles are in radians and grow clockwise because y points down, so a clockwise sweep must
    // not be negative. From 0 to -pi/2 clockwise becomes 3pi/2, the long way round; equal angles
    // stay a sweep of 0.
    if (direction == ArcDirection::Clockwise) {
        if (sweep < 0)
            sweep = std::fmod(sweep, 2 * kPi) + 2 * kPi;
        sweep = std::min(sweep, 2 * kPi);
    } else {
        if (sweep > 0)
            sweep = std::fmod(sweep, 2 * kPi) - 2 * kPi;
        sweep = std::max(sweep, -2 * kPi);
    }
    // One cubic covers at most a quarter turn, since the approximation worsens with wider arcs.
    // The small subtraction keeps rounding from turning a sweep of exactly 3pi/2 into four pieces,
    // and max keeps a zero sweep from dividing by zero.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Control distance as a fraction of the radius; a quarter turn gives about 0.5523, the
    // constant used for ellipses. It takes the sign of step, so the controls point along the
    // direction of travel both ways.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = startAngle;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        addCurveTo({center.x + radius * (ca - k * sa), center.y + radius * (sa + k * ca)},
                   {center.x + radius * (cb + k * sb), center.y + radius * (sb - k * cb)},
                   {center.x + radius * cb, center.y + radius * sb});
        a = b;
    }
}

void Path::addArcToPoint(Point p1, Point p2, double radius)
{
    if (!hasCurrent_) {
        moveTo(p1);
        return;
    }
    const Point p0 = current_;
    const double ax = p0.x - p1.x, ay = p0.y - p1.y;
    const double bx = p2.x - p1.x, by = p2.y - p1.y;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    // These cases have no usable tangent circle and would divide by zero or by nearly zero below.
    // A negative radius also ends here.
    if (radius <= 0 || la == 0 || lb == 0 || std::fabs(cross) < 1e-12) {
        addLineTo(p1);
        return;
    }
    // Half the angle between the two lines; the tangent points lie `t` from p1.
    const double cosTheta = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    const double theta = std::acos(cosTheta);
    // For (0,0), (10,0), (10,10) and radius 2 the angle is 90 degrees, so t is 2, the tangent
    // points are (8,0) and (10,2), and the centre is (8,2). t is not limited to the lines'
    // lengths, so a large radius can begin the arc beyond either end.
    const double t = radius / std::tan(theta / 2);
    const Point t0{p1.x + ax / la * t, p1.y + ay / la * t};
    const Point t1{p1.x + bx / lb * t, p1.y + by / lb * t};
    // The centre lies along the bisector, radius / sin(theta / 2) from p1.
    const double ux = ax / la + bx / lb, uy = ay / la + by / lb;
    const double lu = std::hypot(ux, uy);
    const double h = radius / std::sin(theta / 2);
    const Point c{p1.x + ux / lu * h, p1.y + uy / lu * h};
    const double start = std::atan2(t0.y - c.y, t0.x - c.x);
    const double end = std::atan2(t1.y - c.y, t1.x - c.x);
    // Turning right (clockwise on screen) when the cross product of the two directions is positive.
    const double turn = (p1.x - p0.x) * (p2.y - p1.y) - (p1.y - p0.y) * (p2.x - p1.x);
    // addArc also draws the line from the current point to t0. In the example above turn is 100,
    // so the arc runs clockwise from -pi/2 to 0.
    addArc(c, radius, start, end, turn > 0 ? ArcDirection::Clockwise : ArcDirection::CounterClockwise);
}

void Path::addRect(const Rect& rect)
{
    const Rect r = rect.standardized();
    // Runs clockwise on screen, as addEllipseInRect and roundedRect do. Nested shapes thus wind
    // the same way, and the inner one is a hole under EvenOdd but not under Winding.
    moveTo({r.minX(), r.minY()});
    addLineTo({r.maxX(), r.minY()});
    addLineTo({r.maxX(), r.maxY()});
    addLineTo({r.minX(), r.maxY()});
    closeSubpath();
}

void Path::addEllipseInRect(const Rect& rect)
{
    const Rect r = rect.standardized();
    constexpr double k = 0.5522847498307936;
    const double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    moveTo({cx + rx, cy});
    addCurveTo({cx + rx, cy + ry * k}, {cx + rx * k, cy + ry}, {cx, cy + ry});
    addCurveTo({cx - rx * k, cy + ry}, {cx - rx, cy + ry * k}, {cx - rx, cy});
    addCurveTo({cx - rx, cy - ry * k}, {cx - rx * k, cy - ry}, {cx, cy - ry});
    addCurveTo({cx + rx * k, cy - ry}, {cx + rx, cy - ry * k}, {cx + rx, cy});
    closeSubpath();
}

void Path::addPath(const Path& other)
{
    for (const Element& e : other.elements_)
        elements_.push_back(e);
    // An empty path has no current point to hand over, so this path's own stays in force.
    if (other.hasCurrent_) {
        current_ = other.current_;
        subpathStart_ = other.subpathStart_;
        hasCurrent_ = true;
    }
}

void Path::closeSubpath()
{
    // A repeated close adds nothing. After a close the current point is the sub-path's start again
    // and hasCurrent_ stays true.
    if (!hasCurrent_ || elements_.empty() || elements_.back().kind == Kind::Close)
        return;
    elements_.push_back({Kind::Close, {}});
    current_ = subpathStart_;
}

Rect Path::boundingBox() const
{
    Rect box = Rect::null();
    for (const Element& e : elements_) {
        // Counts only the points the kind uses; the unused slots would otherwise pull the box
        // towards the origin.
        const int n = e.kind == Kind::Curve ? 3 : e.kind == Kind::Close ? 0 : 1;
        for (int i = 0; i < n; ++i)
            box = box.united(Rect{e.points[i], {0, 0}});
    }
    return box;
}

Path Path::transformed(const AffineTransform& t) const
{
    Path out = *this;
    for (Element& e : out.elements_) {
        for (Point& p : e.points)
            p = t.apply(p);
    }
    // These must move with the elements, or a later line or close on the result would continue
    // from the old position.
    out.current_ = t.apply(current_);
    out.subpathStart_ = t.apply(subpathStart_);
    return out;
}

Path Path::flattened(double tolerance) const
{
    Path out;
    for (const Polyline& line : polylines(*this, tolerance)) {
        out.moveTo(line.points.front());
        for (std::size_t i = 1; i < line.points.size(); ++i)
            out.addLineTo(line.points[i]);
        if (line.closed)
            out.closeSubpath();
    }
    return out;
}

double Path::length() const
{
    double total = 0;
    for (const Polyline& line : polylines(*this, 0.1)) {
        for (std::size_t i = 1; i < line.points.size(); ++i)
            total += distance(line.points[i - 1], line.points[i]);
        if (line.closed)
            total += distance(line.points.back(), line.points.front());
    }
    return total;
}

Path Path::trimmed(double from, double to) const
{
    from = std::clamp(from, 0.0, 1.0);
    to = std::clamp(to, 0.0, 1.0);
    if (from <= 0 && to >= 1)
        return *this;
    Path out;
    // length() flattens at 0.1, as the loop below does. The two tolerances must match, or the
    // fractions would be taken of a different length than the one walked.
    const double total = length();
    if (to <= from || total <= 0)
        return out;
    const double start = from * total, end = to * total;
    double walked = 0;
    for (Polyline line : polylines(*this, 0.1)) {
        // The closing edge becomes an ordinary segment, so it can be cut too and the result stays
        // open.
        if (line.closed)
            line.points.push_back(line.points.front());
        bool drawing = false;
        for (std::size_t i = 1; i < line.points.size(); ++i) {
            const Point a = line.points[i - 1], b = line.points[i];
            const double len = distance(a, b);
            const double s0 = walked, s1 = walked + len;
            // Advanced before any skip, so that distances keep counting across skipped segments
            // and sub-paths.
            walked = s1;
            if (s1 < start || s0 > end || len == 0)
                continue;
            // For a 10 by 10 rectangle trimmed from 0.125 to 0.375, start is 5 and end is 15: the
            // first edge gives (5,0) to (10,0), the second (10,0) to (10,5). The zero-length check
            // above keeps this division valid.
            const Point from0 = lerp(a, b, std::clamp((start - s0) / len, 0.0, 1.0));
            const Point to1 = lerp(a, b, std::clamp((end - s0) / len, 0.0, 1.0));
            if (!drawing) {
                out.moveTo(from0);
                drawing = true;
            }
            out.addLineTo(to1);
        }
    }
    return out;
}

bool Path::contains(Point p, FillRule rule) const
{
    int winding = 0;
    int crossings = 0;
    for (Polyline line : polylines(*this, 0.05)) {
        line.points.push_back(line.points.front()); // fills close every sub-path
        for (std::size_t i = 1; i < line.points.size(); ++i) {
            const Point a = line.points[i - 1], b = line.points[i];
            // Counts edges that cross a ray running right from p. Treating a vertex on the ray as
            // being on one fixed side counts a crossing through it once, and skips horizontal
            // edges, which would divide by zero below.
            if ((a.y <= p.y) == (b.y <= p.y))
                continue;
            const double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (x > p.x) {
                ++crossings;
                winding += b.y > a.y ? 1 : -1;
            }
        }
    }
    // Two nested shapes wound the same way give winding 2 and two crossings in the inner one:
    // inside for Winding, outside for EvenOdd.
    return rule == FillRule::EvenOdd ? (crossings % 2) == 1 : winding != 0;
}

} // namespace tov::gfx

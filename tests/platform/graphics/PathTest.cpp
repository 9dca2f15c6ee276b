// Paths: arcs, tangent arcs, rounded rectangles, measuring and trimming.
#include "graphics/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tov::gfx {
namespace {

// Builds small paths whose geometry can be worked out by hand and compares end points, lengths,
// containment and elements with those figures. Lengths involving curves get wider tolerances than
// end points. Angles are in radians and grow clockwise, with y pointing down, so the top edge of a
// rectangle has the smallest y.
constexpr double kPi = std::numbers::pi;

TEST(Path, ArcEndsWhereTheAnglesSay)
{
    struct Case {
        double start, end;
        ArcDirection direction;
        double length; // of the arc, radius 10
    };
    // An arc follows its direction round to the end angle, even when that angle is the smaller
    // one: clockwise from pi to 0 sweeps half a circle, and counter-clockwise from 0 to pi/2
    // sweeps three quarters.
    const Case cases[] = {
        {0, kPi / 2, ArcDirection::Clockwise, 10 * kPi / 2},
        {0, kPi / 2, ArcDirection::CounterClockwise, 10 * 3 * kPi / 2},
        {0, 2 * kPi, ArcDirection::Clockwise, 10 * 2 * kPi},
        {kPi, 0, ArcDirection::Clockwise, 10 * kPi},
    };
    for (const Case& c : cases) {
        Path p;
        p.addArc({50, 50}, 10, c.start, c.end, c.direction);
        EXPECT_NEAR(p.currentPoint().x, 50 + 10 * std::cos(c.end), 1e-9);
        EXPECT_NEAR(p.currentPoint().y, 50 + 10 * std::sin(c.end), 1e-9);
        EXPECT_NEAR(p.length(), c.length, c.length * 0.002) << c.start << " to " << c.end;
    }
}

TEST(Path, ArcToPointIsTangentToBothLines)
{
    Path p;
    p.moveTo({0, 0});
    // The lines meet at a right angle, so the tangent points lie one radius from the corner: (80,
    // 0) and (100, 20).
    p.addArcToPoint({100, 0}, {100, 100}, 20);
    // A line to the first tangent point, then the arc ending on the second line.
    ASSERT_GE(p.elements().size(), 3u);
    EXPECT_EQ(p.elements()[1].kind, Path::Kind::Line);
    EXPECT_NEAR(p.elements()[1].points[0].x, 80, 1e-9);
    EXPECT_NEAR(p.elements()[1].points[0].y, 0, 1e-9);
    EXPECT_NEAR(p.currentPoint().x, 100, 1e-9);
    EXPECT_NEAR(p.currentPoint().y, 20, 1e-9);
    EXPECT_NEAR(p.length(), 80 + 20 * kPi / 2, 0.05);

    // No circle touches both lines when they run straight on, so the path stops at the first point
    // and does not go on to (20, 0).
    Path straight;
    straight.moveTo({0, 0});
    straight.addArcToPoint({10, 0}, {20, 0}, 5);
    EXPECT_EQ(straight.currentPoint(), (Point{10, 0})) << "points in a line give a line";
}

TEST(Path, RoundedRectangles)
{
    const Path all = Path::roundedRect(Rect{{0, 0}, {40, 20}}, 5);
    EXPECT_EQ(all.boundingBox(), (Rect{{0, 0}, {40, 20}}));
    EXPECT_NEAR(all.length(), 2 * (30 + 10) + 2 * kPi * 5, 0.05);
    // The corner's circle has its centre at (5, 5), about 6.4 from this point and so beyond the
    // radius of 5.
    EXPECT_FALSE(all.contains({0.5, 0.5})) << "the corner is cut";
    EXPECT_TRUE(all.contains({20, 10}));
    const Path one = Path::roundedRect(Rect{{0, 0}, {40, 20}}, RectCorner::TopRight, Size{10, 10});
    EXPECT_TRUE(one.contains({0.5, 0.5}));
    EXPECT_FALSE(one.contains({39.5, 0.5}));
    EXPECT_NEAR(Path::roundedRect(Rect{{0, 0}, {10, 10}}, 50).length(), 2 * kPi * 5, 0.05)
        << "the radius is limited to half the side";
}

TEST(Path, FillRules)
{
    Path p;
    p.addRect(Rect{{0, 0}, {30, 30}});
    p.addRect(Rect{{10, 10}, {10, 10}});
    // The inner rectangle covers 10 to 20 and runs the same way round, so the winding at (15, 15)
    // is 2: not zero, but even.
    EXPECT_TRUE(p.contains({15, 15}, FillRule::Winding));
    EXPECT_FALSE(p.contains({15, 15}, FillRule::EvenOdd));
    EXPECT_TRUE(p.contains({5, 5}, FillRule::EvenOdd));
}

TEST(Path, TrimmingKeepsAFractionOfTheLength)
{
    Path line;
    line.moveTo({0, 0});
    line.addLineTo({100, 0});
    const Path half = line.trimmed(0.25, 0.75);
    ASSERT_EQ(half.elements().size(), 2u);
    EXPECT_NEAR(half.elements()[0].points[0].x, 25, 1e-9);
    EXPECT_NEAR(half.elements()[1].points[0].x, 75, 1e-9);
    // An empty range leaves no elements, not a lone move.
    EXPECT_TRUE(line.trimmed(0.5, 0.5).isEmpty());
    EXPECT_EQ(line.trimmed(0, 1), line);

    const Path circle = Path::ellipse(Rect{{0, 0}, {20, 20}});
    EXPECT_NEAR(circle.trimmed(0, 0.5).length(), kPi * 10, 0.1);
}

TEST(Path, TransformAndQuadraticCurves)
{
    Path p;
    p.moveTo({0, 0});
    p.addQuadCurveTo({10, 10}, {20, 0});
    const Path moved = p.transformed(AffineTransform::translation(5, 5));
    EXPECT_EQ(moved.currentPoint(), (Point{25, 5}));
    // The curve's peak is half way to the control point.
    const Path flat = p.flattened(0.01);
    // With end points at y 0 and the control point at 10, the middle of the curve is at 0.5 * 10 =
    // 5.
    double top = 0;
    for (const auto& e : flat.elements())
        top = std::max(top, e.points[0].y);
    EXPECT_NEAR(top, 5, 0.05);
}

} // namespace
} // namespace tov::gfx

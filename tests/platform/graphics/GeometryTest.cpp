// Rectangle and affine-transform arithmetic.
#include "graphics/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tov::gfx {
namespace {

// Runs small rectangles and transforms through the geometry types and compares the results with
// numbers worked out by hand. Rectangle results go through one helper that checks origin and size
// field by field, and transformed points are checked per coordinate. The comparisons allow a tiny
// tolerance because rotation by a fraction of pi is not exact in doubles.
constexpr double kEps = 1e-9;

void expectRect(const Rect& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.origin.x, x, kEps);
    EXPECT_NEAR(r.origin.y, y, kEps);
    EXPECT_NEAR(r.size.width, w, kEps);
    EXPECT_NEAR(r.size.height, h, kEps);
}

TEST(Geometry, RectangleOperations)
{
    const Rect a{{0, 0}, {10, 10}};
    const Rect b{{5, 5}, {10, 10}};
    expectRect(a.intersection(b), 5, 5, 5, 5);
    expectRect(a.united(b), 0, 0, 15, 15);
    EXPECT_TRUE(a.intersection(Rect{{20, 20}, {1, 1}}).isNull());
    EXPECT_FALSE(a.intersects(Rect{{10, 0}, {5, 5}})) << "touching edges do not overlap";
    expectRect(Rect::null().united(b), 5, 5, 10, 10);
    expectRect(a.insetBy(2, 3), 2, 3, 6, 4);
    EXPECT_TRUE(a.insetBy(6, 0).isNull()) << "inset past the middle";
    // The insets act as top 1, left 2, bottom 3, right 4: width 10 - 2 - 4 = 4 and height 10 - 1 -
    // 3 = 6.
    expectRect(a.insetBy(EdgeInsets{1, 2, 3, 4}), 2, 1, 4, 6);
    // Grows outward to whole numbers: x spans 0.5 to 2.7 and becomes 0 to 3, y spans 1.2 to 4.3
    // and becomes 1 to 5.
    expectRect(Rect{{0.5, 1.2}, {2.2, 3.1}}.integral(), 0, 1, 3, 4);
    expectRect(Rect{{10, 10}, {-4, -6}}.standardized(), 6, 4, 4, 6);
    EXPECT_TRUE(a.contains(Point{0, 0}));
    EXPECT_FALSE(a.contains(Point{10, 5})) << "the maximum edge is outside";
    EXPECT_TRUE(a.contains(Rect{{1, 1}, {9, 9}}));
    EXPECT_TRUE(Rect{}.isEmpty());
}

TEST(Geometry, TransformsComposeInOrder)
{
    // The receiver of concat() applies first: (1, 1) scales to (2, 3), then moves to (12, 23). The
    // reverse order would give (22, 63).
    const AffineTransform scaleThenMove = AffineTransform::scaling(2, 3).concat(AffineTransform::translation(10, 20));
    const Point p = scaleThenMove.apply(Point{1, 1});
    EXPECT_NEAR(p.x, 12, kEps);
    EXPECT_NEAR(p.y, 23, kEps);
    // translated() puts the translation before the transform.
    const Point q = AffineTransform::scaling(2, 2).translated(5, 0).apply(Point{0, 0});
    EXPECT_NEAR(q.x, 10, kEps);

    const AffineTransform turn = AffineTransform::rotation(std::numbers::pi / 2);
    const Point r = turn.apply(Point{1, 0});
    EXPECT_NEAR(r.x, 0, kEps);
    EXPECT_NEAR(r.y, 1, kEps) << "positive angles turn clockwise on screen";

    const AffineTransform t = AffineTransform::rotation(0.3).concat(AffineTransform::translation(4, -2)).scaled(2, 5);
    const Point back = t.inverted().apply(t.apply(Point{3, 7}));
    EXPECT_NEAR(back.x, 3, 1e-9);
    EXPECT_NEAR(back.y, 7, 1e-9);
    const AffineTransform singular = AffineTransform::scaling(0, 1);
    EXPECT_EQ(singular.inverted(), singular) << "not invertible: answered unchanged";

    // A quarter turn maps (x, y) to (-y, x), so the corners span x from -4 to 0 and y from 0 to
    // 10; the result is their bounding box.
    expectRect(turn.apply(Rect{{0, 0}, {10, 4}}), -4, 0, 4, 10);
}

} // namespace
} // namespace tov::gfx

// Drawing contexts: what lands in the pixels.
#include "graphics/Context.h"
#include "graphics/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

namespace tov::gfx {
namespace {

// Draws into small bitmap contexts and checks single pixels of the outcome. The helper takes a
// fresh image of the context at each call and converts it to straight alpha, so expected colours
// can be written unmultiplied and a test can go on drawing between two reads. Coordinates given to
// drawing calls are points with y growing downwards, while those given to the helper are pixels;
// most tests use scale 1, where the two agree. Samples are chosen well inside or outside a shape,
// or on a whole-pixel edge, so that antialiasing does not blur the answer.
Rgba8 at(const BitmapContext& c, std::uint32_t x, std::uint32_t y)
{
    return c.makeImage()->bitmap().withAlphaMode(AlphaMode::Straight).pixel(x, y);
}

constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kClear{0, 0, 0, 0};

TEST(Context, FillsStrokesAndClears)
{
    BitmapContext c(Size{20, 20}, Opacity::Transparent, 1);
    EXPECT_EQ(at(c, 5, 5), kClear);
    c.setFillColor(Color::rgb(1, 0, 0));
    // The rectangle covers 2 up to but not including 12, so pixel 11 is the last one painted on
    // each axis.
    c.fillRect(Rect{{2, 2}, {10, 10}});
    EXPECT_EQ(at(c, 2, 2), kRed);
    EXPECT_EQ(at(c, 11, 11), kRed);
    EXPECT_EQ(at(c, 12, 12), kClear);
    c.clearRect(Rect{{4, 4}, {2, 2}});
    EXPECT_EQ(at(c, 4, 4), kClear);
    EXPECT_EQ(at(c, 6, 6), kRed);

    // A line of width 0 is one device pixel; on a pixel centre it is exact.
    BitmapContext hair(Size{10, 10}, Opacity::Transparent, 2);
    hair.setStrokeColor(Color::black());
    hair.setLineWidth(0);
    // At scale 2, y 2.25 lies at 4.5 device pixels, the centre of row 4. The line one pixel thick
    // then covers that row exactly and leaves rows 3 and 5 empty.
    hair.moveTo({0, 2.25});
    hair.addLineTo({10, 2.25});
    hair.strokePath();
    const Bitmap pixels = hair.makeImage()->bitmap();
    EXPECT_EQ(pixels.pixel(5, 4).a, 255) << "row 4 is y 2.25 at scale 2";
    EXPECT_EQ(pixels.pixel(5, 3).a, 0);
    EXPECT_EQ(pixels.pixel(5, 5).a, 0);
}

TEST(Context, OpaqueContextsStayOpaque)
{
    BitmapContext c(Size{4, 4}, Opacity::Opaque, 1);
    // Clearing an opaque context gives opaque black, as it has no transparency to fall back to.
    // The half-transparent blue then blends with that black: 0.5 * 255 rounds to 128, and alpha
    // stays 255.
    c.clearRect(Rect{{0, 0}, {4, 4}});
    EXPECT_EQ(at(c, 1, 1), (Rgba8{0, 0, 0, 255}));
    c.setFillColor(Color::rgb(0, 0, 1, 0.5));
    c.fillRect(Rect{{0, 0}, {4, 4}});
    EXPECT_EQ(at(c, 1, 1), (Rgba8{0, 0, 128, 255}));
}

TEST(Context, StateIsSavedAndRestored)
{
    BitmapContext c(Size{20, 10}, Opacity::Transparent, 1);
    c.setFillColor(Color::rgb(1, 0, 0));
    c.save();
    c.setFillColor(Color::rgb(0, 1, 0));
    c.translate(10, 0);
    // The clip is read in the translated coordinates, so it covers device x 10 to 15. The fill
    // would reach 20 but is cut there: x 12 is painted and x 16 is not.
    c.clipToRect(Rect{{0, 0}, {5, 10}});
    c.fillRect(Rect{{0, 0}, {10, 10}});
    c.restore();
    EXPECT_EQ(at(c, 12, 5), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(at(c, 16, 5), kClear) << "clipped";
    // Shows that all three changes were undone at once: with the clip or the translation still in
    // force, nothing would land at x 2, and with the later colour it would be green.
    c.fillRect(Rect{{0, 0}, {5, 10}});
    EXPECT_EQ(at(c, 2, 5), kRed) << "colour and transform restored";
    EXPECT_EQ(c.transform(), AffineTransform::identity());
}

TEST(Context, AlphaBlendModesAndClearMode)
{
    BitmapContext c(Size{10, 10}, Opacity::Transparent, 1);
    c.setFillColor(Color::white());
    c.fillRect(Rect{{0, 0}, {10, 10}});
    // The context's alpha multiplies that of the colour, so opaque black covers the white by half
    // and leaves about 128.
    c.setAlpha(0.5);
    c.setFillColor(Color::black());
    c.fillRect(Rect{{0, 0}, {5, 10}});
    EXPECT_NEAR(at(c, 2, 2).r, 128, 1);
    c.setAlpha(1);
    c.setBlendMode(BlendMode::Clear);
    // The ellipse is a circle of radius 2.5 round (7.5, 2.5). Pixel (7, 2) lies at its middle, and
    // (7, 8) is well below it and keeps the white.
    c.fillEllipseInRect(Rect{{5, 0}, {5, 5}});
    EXPECT_EQ(at(c, 7, 2).a, 0) << "the clear mode erases under the shape";
    EXPECT_EQ(at(c, 7, 8).a, 255);
}

TEST(Context, GradientsRunBetweenTheirEnds)
{
    BitmapContext c(Size{100, 10}, Opacity::Transparent, 1);
    const GradientStop stops[] = {{0, Color::black()}, {1, Color::white()}};
    c.drawLinearGradient(stops, {0, 0}, {100, 0});
    // A pixel takes the colour at its centre: 1.5 of 100 gives about 4, 50.5 about 129 and 98.5
    // about 251. The bounds leave room for rounding.
    EXPECT_LT(at(c, 1, 5).r, 8);
    EXPECT_NEAR(at(c, 50, 5).r, 128, 4);
    EXPECT_GT(at(c, 98, 5).r, 248);

    BitmapContext r(Size{40, 40}, Opacity::Transparent, 1);
    // By default the gradient paints only within its end circle of radius 10. Pixel (1, 1) is
    // about 26 away and stays clear until the second call, which extends the ends and fills the
    // rest with the final white.
    r.drawRadialGradient(stops, {20, 20}, 0, {20, 20}, 10);
    EXPECT_LT(at(r, 20, 20).r, 32);
    EXPECT_EQ(at(r, 1, 1).a, 0) << "not extended past the end";
    r.drawRadialGradient(stops, {20, 20}, 0, {20, 20}, 10, GradientExtend::Both);
    EXPECT_EQ(at(r, 1, 1), (Rgba8{255, 255, 255, 255}));
}

TEST(Context, ShadowsFallOffsetBelowTheShape)
{
    BitmapContext c(Size{40, 40}, Opacity::Transparent, 1);
    // With no blur the shadow is the shape moved by 6 both ways, covering 11 to 21. Pixel (10, 10)
    // belongs to the shape alone, (18, 18) to the shadow alone, and (30, 30) to neither.
    c.setShadow({6, 6}, 0, Color::black());
    c.setFillColor(Color::rgb(1, 0, 0));
    c.fillRect(Rect{{5, 5}, {10, 10}});
    EXPECT_EQ(at(c, 10, 10), kRed);
    EXPECT_EQ(at(c, 18, 18), (Rgba8{0, 0, 0, 255})) << "the shadow shows beyond the shape";
    EXPECT_EQ(at(c, 30, 30).a, 0);

    BitmapContext blurred(Size{40, 40}, Opacity::Transparent, 1);
    blurred.setShadow({0, 0}, 8, Color::black());
    // The shape itself is not painted, so whatever shows is the blurred shadow. Column 8 lies just
    // outside the edge at x 10, where the shadow has faded but not vanished.
    blurred.fillShadowOnly(Path::rect(Rect{{10, 10}, {20, 20}}));
    EXPECT_GT(at(blurred, 20, 20).a, 200);
    const auto edge = at(blurred, 8, 20).a;
    EXPECT_GT(edge, 0) << "the blur spreads past the edge";
    EXPECT_LT(edge, 200);
}

TEST(Context, ImagesAreDrawnInTheirOrientation)
{
    // Two pixels side by side, red then blue.
    Bitmap pixels(2, 1);
    pixels.setPixel(0, 0, {255, 0, 0, 255});
    pixels.setPixel(1, 0, {0, 0, 255, 255});
    const auto up = Image::withBitmap(pixels, 1);
    BitmapContext c(Size{2, 1}, Opacity::Transparent, 1);
    c.drawImage(*up, Rect{{0, 0}, {2, 1}});
    EXPECT_EQ(at(c, 0, 0), kRed);
    EXPECT_EQ(at(c, 1, 0), (Rgba8{0, 0, 255, 255}));

    // The orientation turns the image when it is drawn and swaps its reported size, so the 2 x 1
    // pixels make an image of 1 x 2.
    const auto right = Image::withBitmap(pixels, 1, ImageOrientation::Right);
    EXPECT_EQ(right->size(), (Size{1, 2}));
    BitmapContext turned(Size{1, 2}, Opacity::Transparent, 1);
    turned.drawImage(*right, Rect{{0, 0}, {1, 2}});
    EXPECT_EQ(at(turned, 0, 0), kRed) << "turned clockwise, the first pixel is on top";
    EXPECT_EQ(at(turned, 0, 1), (Rgba8{0, 0, 255, 255}));
}

TEST(Context, ResizableImagesKeepTheirCaps)
{
    // 3 x 3: a red frame round a green middle; caps of one pixel.
    Bitmap pixels = Bitmap::filled(3, 3, {255, 0, 0, 255});
    pixels.setPixel(1, 1, {0, 255, 0, 255});
    // The one-pixel caps keep their size, and the single middle pixel stretches to fill the 28 x 8
    // left inside the 30 x 10 rectangle. Stretching the whole image evenly would make the side
    // borders 10 wide.
    const auto image = Image::withBitmap(pixels, 1)->resizable(EdgeInsets{1, 1, 1, 1});
    BitmapContext c(Size{30, 10}, Opacity::Transparent, 1);
    c.drawImage(*image, Rect{{0, 0}, {30, 10}});
    EXPECT_EQ(at(c, 0, 5), kRed);
    EXPECT_EQ(at(c, 29, 5), kRed);
    EXPECT_EQ(at(c, 15, 0), kRed);
    EXPECT_EQ(at(c, 15, 5), (Rgba8{0, 255, 0, 255})) << "the middle is stretched, not the frame";
}

TEST(Context, PatternColoursTileTheImage)
{
    Bitmap pixels(2, 1);
    pixels.setPixel(0, 0, {255, 0, 0, 255});
    pixels.setPixel(1, 0, {0, 255, 0, 255});
    const auto tile = Image::withBitmap(pixels, 1);
    BitmapContext c(Size{6, 2}, Opacity::Transparent, 1);
    c.setFillColor(Color::withPattern(tile));
    // The tile is 2 x 1 and repeats from the origin in both directions: x 4 falls on its first
    // column and x 5 on its second, in row 1 as in row 0.
    c.fillRect(Rect{{0, 0}, {6, 2}});
    EXPECT_EQ(at(c, 4, 1), kRed);
    EXPECT_EQ(at(c, 5, 1), (Rgba8{0, 255, 0, 255}));
}

TEST(Context, PathsArcsAndCurrentPath)
{
    BitmapContext c(Size{40, 40}, Opacity::Transparent, 1);
    c.moveTo({20, 20});
    // As a current point exists, the arc is joined to it by a line from the centre, which makes a
    // wedge. With y pointing down, clockwise from 0 to a quarter turn sweeps the lower right, and
    // the box reaches 20 + 15 = 35.
    c.addArc({20, 20}, 15, 0, std::numbers::pi / 2, ArcDirection::Clockwise);
    c.closePath();
    EXPECT_FALSE(c.isPathEmpty());
    // Taken before the fill, which empties the current path.
    const Path path = c.currentPath();
    EXPECT_NEAR(path.boundingBox().maxX(), 35, 0.01);
    c.setFillColor(Color::black());
    c.fillPath();
    EXPECT_TRUE(c.isPathEmpty()) << "filling consumes the path";
    EXPECT_EQ(at(c, 26, 26).a, 255) << "the quarter below and right of the centre";
    EXPECT_EQ(at(c, 14, 26).a, 0);

    // Shape helpers leave the current path alone.
    c.moveTo({0, 0});
    c.addLineTo({5, 0});
    c.fillRect(Rect{{0, 30}, {2, 2}});
    EXPECT_FALSE(c.isPathEmpty());
}

TEST(Context, ArcsContinueTheCurrentSubpath)
{
    // A D: a rounded corner, a line, the right half of a circle, a line
    // back; one shape.
    BitmapContext c(Size{40, 30}, Opacity::Transparent, 1);
    c.moveTo({0, 20});
    c.addLineTo({0, 10});
    // Rounds the corner at (0, 0) with radius 5: the arc leaves the vertical side at (0, 5) and
    // meets the top side at (5, 0), where the next line goes on.
    c.addArcToPoint({0, 0}, {10, 0}, 5);
    c.addLineTo({20, 0});
    // At minus a quarter turn the circle's point is (20, 0), exactly where the last line ended,
    // and the arc finishes at (20, 20). Only the joining matters here, so no extra line is
    // visible.
    c.addArc({20, 10}, 10, -std::numbers::pi / 2, std::numbers::pi / 2, ArcDirection::Clockwise);
    c.addLineTo({0, 20});
    const Path path = c.currentPath();
    // One move element means one subpath. An arc that began its own would add a second, and the
    // fill would close the two pieces separately, losing the area between them.
    EXPECT_EQ(std::count_if(path.elements().begin(), path.elements().end(),
                            [](const Path::Element& e) { return e.kind == Path::Kind::Move; }),
              1);
    c.setFillColor(Color::rgb(1, 0, 0));
    c.fillPath();
    EXPECT_EQ(at(c, 5, 10), kRed) << "the part left of the arc belongs to the shape";
    EXPECT_EQ(at(c, 27, 10), kRed);
    EXPECT_EQ(at(c, 35, 10), kClear);
}

TEST(Context, BitmapsGiveImagesAndEncodings)
{
    BitmapContext c(Size{10, 5}, Opacity::Transparent, 2);
    EXPECT_EQ(c.pixelWidth(), 20u);
    EXPECT_EQ(c.pixelHeight(), 10u);
    c.setFillColor(Color::rgb(0, 0.5, 1));
    // The rectangle is in points, and at scale 2 it covers all 20 x 10 pixels. The image keeps the
    // scale, so its size is again 10 x 5.
    c.fillRect(Rect{{0, 0}, {10, 5}});
    const auto image = c.makeImage();
    EXPECT_EQ(image->size(), (Size{10, 5}));
    EXPECT_EQ(image->scale(), 2);
    auto png = c.pngData();
    ASSERT_TRUE(png);
    auto decoded = Image::decode(*png);
    ASSERT_TRUE(decoded);
    // PNG is lossless, so the value must be exact: 0.5 * 255 rounds to 128. JPEG is lossy, and the
    // blue below is allowed to stray by 6.
    EXPECT_EQ((*decoded)->bitmap().pixel(3, 3), (Rgba8{0, 128, 255, 255}));
    auto jpeg = c.jpegData(0.9);
    ASSERT_TRUE(jpeg);
    auto fromJpeg = Image::decode(*jpeg);
    ASSERT_TRUE(fromJpeg);
    EXPECT_NEAR((*fromJpeg)->bitmap().pixel(3, 3).b, 255, 6);
}

} // namespace
} // namespace tov::gfx

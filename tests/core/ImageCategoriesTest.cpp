// Image helpers: bundle images by name, colour images, aspect scaling,
// cutting, fitting into boxes, and PNG transformation.
#include "core/image/ImageToDataTransformer.h"
#include "core/image/UIImagePImageCategory.h"
#include "core/image/VORImageUtil.h"
#include "device/Device.h"
#include "foundation/FileUtil.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tov;
using gfx::Rect;
using gfx::Size;

namespace {

// Draws small single-colour images and checks sizes, scales and sample pixels after each helper
// has worked on them. Sizes are in points, and a bitmap has points times scale pixels, so many
// checks look at both. This maker uses scale 1, where the two are equal. Bundle lookup needs real
// files and has its own fixture; the other tests work in memory.
fd::Ref<gfx::Image> imageOf(double width, double height, gfx::Rgba8 colour = {10, 20, 30, 255})
{
    return gfx::Image::filled(Size{width, height}, colour, 1);
}

TEST(UIImagePImageCategory, ScaleImageKeepsAspectAtScreenScale)
{
    struct Case {
        Size image;
        Size target;
        Size result;
    };
    // The smaller of the two ratios decides. For 100x200 into 50x50 they are 0.5 and 0.25, so the
    // result is 25x50. The last row shows that small images are enlarged: 10x30 grows by 3 to
    // 30x90.
    const Case cases[] = {
        {{100, 200}, {50, 50}, {25, 50}},
        {{200, 100}, {50, 50}, {50, 25}},
        {{100, 100}, {40, 60}, {40, 60}},
        {{10, 30}, {90, 90}, {30, 90}},
    };
    for (const Case& c : cases) {
        auto scaled = UIImagePImageCategory::scaleImage(imageOf(c.image.width, c.image.height), c.target);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.result);
        // No scale is passed in; 2 comes from the device settings in force. A result 25 points
        // wide therefore has 50 pixels.
        EXPECT_EQ(scaled->scale(), 2);
        EXPECT_EQ(scaled->bitmap().width(), static_cast<std::uint32_t>(c.result.width * 2));
    }
    EXPECT_FALSE(UIImagePImageCategory::scaleImage(nullptr, {10, 10}));
}

TEST(UIImagePImageCategory, ScaledImageIsOpaque)
{
    // Alpha 128 is about half of 255, so over black the channels 200, 100 and 50 come out near
    // 100, 50 and 25. The tolerance of 1 allows for rounding.
    auto halfClear = imageOf(4, 4, {200, 100, 50, 128});
    auto scaled = UIImagePImageCategory::scaleImage(halfClear, {4, 4});
    ASSERT_TRUE(scaled);
    const gfx::Rgba8 p = scaled->bitmap().pixel(1, 1);
    EXPECT_EQ(p.a, 255);
    EXPECT_NEAR(p.r, 100, 1);
    EXPECT_NEAR(p.g, 50, 1);
    EXPECT_NEAR(p.b, 25, 1);
}

TEST(UIImagePImageCategory, ColourImageAndCutting)
{
    auto dot = UIImagePImageCategory::imageWithColor(Color{1, 0, 0, 1});
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), (Size{1, 1}));
    EXPECT_EQ(dot->bitmap().pixel(0, 0), (gfx::Rgba8{255, 0, 0, 255}));

    auto big = gfx::Image::filled(Size{10, 10}, {1, 2, 3, 255}, 2); // 20 x 20 pixels
    // The rectangle counts pixels, not points. It spans x 15 to 25, but the bitmap ends at 20, so
    // 5 columns remain; y 5 to 9 lies inside and keeps its 4 rows.
    auto part = UIImagePImageCategory::drawWithRect(big, Rect{{15, 5}, {10, 4}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->scale(), 1);
    EXPECT_EQ(part->size(), (Size{5, 4})) << "clipped to the image's pixels";
    // Starting at 30, this rectangle misses the 20x20 pixels altogether, and an empty cut gives
    // null.
    EXPECT_FALSE(UIImagePImageCategory::drawWithRect(big, Rect{{30, 30}, {5, 5}}));
}

TEST(UIImagePImageCategory, RoundedRectImagesAndPatternColours)
{
    auto square = imageOf(10, 10, {200, 0, 0, 255});
    auto rounded = UIImagePImageCategory::createRoundedRectImage(square, Size{40, 20}, 8);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->size(), (Size{40, 20}));
    EXPECT_EQ(rounded->scale(), 1);
    // Converted to straight alpha so that colours can be compared as they were given, without
    // alpha multiplied in.
    const gfx::Bitmap pixels = rounded->bitmap().withAlphaMode(gfx::AlphaMode::Straight);
    EXPECT_EQ(pixels.pixel(0, 0).a, 0) << "the corner is cut away";
    EXPECT_EQ(pixels.pixel(20, 10), (gfx::Rgba8{200, 0, 0, 255})) << "the image stretched to the size";
    auto square2 = UIImagePImageCategory::createRoundedRectImage(square, Size{40, 20}, 0);
    EXPECT_EQ(square2->bitmap().pixel(0, 0).a, 255) << "radius 0 keeps the corners";
    EXPECT_FALSE(UIImagePImageCategory::createRoundedRectImage(nullptr, Size{4, 4}, 1));

    const Color pattern = UIImagePImageCategory::toColor(square);
    EXPECT_EQ(pattern.pattern, square);
    EXPECT_FALSE(pattern.isClear());
}

// Points the resource directory at a temporary folder holding a pair of icon files, a single-scale
// image and a file that is not an image. The folder is a member, so it outlives TearDown, which
// puts the environment back first.
class BundleImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // previous_ stays empty when the variable is unset, and TearDown then removes the variable
        // instead of setting it.
        if (const char* previous = std::getenv("TOV_RESOURCES"))
            previous_ = previous;
        setenv("TOV_RESOURCES", dir_.path().c_str(), 1);
        write("icon.png", 3, 2);
        write("icon@2x.png", 6, 4);
        write("plain.png", 5, 5);
        ASSERT_TRUE(fd::writeFileAtomically(dir_.path() / "broken.png", std::string_view("not a png")));
    }
    void TearDown() override
    {
        if (previous_.empty())
            unsetenv("TOV_RESOURCES");
        else
            setenv("TOV_RESOURCES", previous_.c_str(), 1);
        // Undoes the screen scale changed by the test, which would otherwise reach later tests in
        // the same process.
        device::Device::resetSettings();
    }
    // ASSERT macros need a void function and leave only this helper. A fatal failure during SetUp
    // still makes gtest skip the test body.
    void write(const char* name, double width, double height)
    {
        auto png = imageOf(width, height)->pngData();
        ASSERT_TRUE(png);
        ASSERT_TRUE(fd::writeFileAtomically(dir_.path() / name, std::span<const std::uint8_t>(*png)));
    }

    tov::testing::TempDir dir_;
    std::string previous_;
};

TEST_F(BundleImages, ImageWithName)
{
    // On a scale 2 screen the @2x file is chosen: its 6x4 pixels make 3x2 points. The plain image
    // has no such file and falls back to scale 1.
    auto icon = UIImagePImageCategory::imageWithName("icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->scale(), 2);
    EXPECT_EQ(icon->size(), (Size{3, 2}));
    auto plain = UIImagePImageCategory::imageWithName("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scale(), 1);
    EXPECT_EQ(plain->size(), (Size{5, 5}));
    EXPECT_FALSE(UIImagePImageCategory::imageWithName("missing"));
    // This file exists but cannot be decoded, and gives the same null as a missing one.
    EXPECT_FALSE(UIImagePImageCategory::imageWithName("broken"));

    auto settings = device::Device::settings();
    settings.screenScale = 1;
    device::Device::setSettings(settings);
    // Both icon files measure 3x2 points, so it is the scale that tells which one was loaded.
    auto onePoint = UIImagePImageCategory::imageWithName("icon");
    ASSERT_TRUE(onePoint);
    EXPECT_EQ(onePoint->scale(), 1);
    EXPECT_EQ(onePoint->size(), (Size{3, 2}));
}

TEST(VORImageUtil, FrameForImageView)
{
    struct Case {
        Size image;
        Rect box;
        Rect frame;
    };
    // Images that fit keep their size and are centred: (320 - 100) / 2 = 110 and (480 - 50) / 2 =
    // 215. Larger ones shrink by the smaller ratio: 300x1200 has 1.07 and 0.4, giving 120x480 at x
    // = 100.
    const Case cases[] = {
        {{100, 50}, {{0, 0}, {320, 480}}, {{110, 215}, {100, 50}}},
        {{640, 480}, {{0, 0}, {320, 480}}, {{0, 120}, {320, 240}}},
        {{640, 480}, {{99, 99}, {320, 480}}, {{0, 120}, {320, 240}}}, // origin not used
        {{300, 1200}, {{0, 0}, {320, 480}}, {{100, 0}, {120, 480}}},
        {{320, 480}, {{0, 0}, {320, 480}}, {{0, 0}, {320, 480}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VORImageUtil::frameForImageView(c.image, c.box), c.frame) << c.image.width << "x" << c.image.height;
}

TEST(VORImageUtil, ImageWithImageSimple)
{
    auto small = imageOf(100, 50);
    EXPECT_EQ(VORImageUtil::imageWithImageSimple(small, {320, 480}), small) << "fits: the image itself";
    struct Case {
        Size image;
        Size box;
        Size result;
    };
    const Case cases[] = {
        {{640, 480}, {320, 480}, {320, 240}},
        {{300, 1200}, {320, 480}, {120, 480}},
        {{320, 100}, {320, 480}, {320, 100}}, // as wide as the box: redrawn at its own size
    };
    for (const Case& c : cases) {
        auto out = VORImageUtil::imageWithImageSimple(imageOf(c.image.width, c.image.height), c.box);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.result);
        // Unlike scaleImage, this helper does not use the screen scale, so points and pixels
        // agree.
        EXPECT_EQ(out->scale(), 1);
    }
}

TEST(ImageToDataTransformer, PngBothWays)
{
    EXPECT_TRUE(ImageToDataTransformer::allowsReverseTransformation());
    EXPECT_EQ(ImageToDataTransformer::transformedValueClass(), "NSData");
    auto png = ImageToDataTransformer::transformedValue(imageOf(3, 2, {9, 8, 7, 255}));
    ASSERT_TRUE(png);
    EXPECT_EQ((*png)[1], 'P');
    auto back = ImageToDataTransformer::reverseTransformedValue(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{3, 2}));
    // PNG is lossless, so the colour must match exactly; (2, 1) is the last pixel of the 3x2
    // image.
    EXPECT_EQ(back->bitmap().pixel(2, 1), (gfx::Rgba8{9, 8, 7, 255}));
    EXPECT_FALSE(ImageToDataTransformer::transformedValue(nullptr));
    const std::uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(ImageToDataTransformer::reverseTransformedValue(junk));
}

} // namespace

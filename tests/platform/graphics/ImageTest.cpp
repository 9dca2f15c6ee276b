// Image objects: size in points, scale, orientation, animation, crop and scale.
#include "ImageFixtures.h"
#include "graphics/Image.h"

#include <gtest/gtest.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

// Checks that Image derives its size in points from pixels, scale and orientation, and that
// operations on an animation reach all its frames. Images are made from bitmaps, frame lists, a
// flat colour or encoded bytes; withScale, cropped and scaledToPixels each return another image
// and leave the one they are called on usable. Decoding returns either an image or an error with a
// domain and code.
TEST(Image, SizeInPointsFollowsScaleAndOrientation)
{
    auto image = Image::withBitmap(gradient(100, 50), 2);
    // 100 by 50 pixels at scale 2 are 50 by 25 points.
    EXPECT_EQ(image->size(), (Size{50, 25}));
    EXPECT_FALSE(image->isAnimated());
    EXPECT_EQ(image->frames().size(), 1u);
    // The four Left and Right cases are quarter turns and swap width and height; Up and Down,
    // mirrored or not, keep them.
    const std::pair<ImageOrientation, Size> cases[] = {
        {ImageOrientation::Up, {100, 50}},          {ImageOrientation::Down, {100, 50}},
        {ImageOrientation::Left, {50, 100}},        {ImageOrientation::Right, {50, 100}},
        {ImageOrientation::UpMirrored, {100, 50}},  {ImageOrientation::LeftMirrored, {50, 100}},
        {ImageOrientation::RightMirrored, {50, 100}}, {ImageOrientation::DownMirrored, {100, 50}},
    };
    for (auto [orientation, size] : cases) {
        auto turned = image->withScale(1, orientation);
        EXPECT_EQ(turned->size(), size);
        EXPECT_EQ(turned->orientation(), orientation);
        // The bitmap is shared, not copied.
        EXPECT_EQ(turned->frames().front(), image->frames().front());
    }
}

TEST(Image, AnimationDurations)
{
    std::vector<Image::Frame> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(std::make_shared<const Bitmap>(Bitmap::filled(4, 4, {static_cast<std::uint8_t>(i), 0, 0, 255})));
    auto even = Image::animated(frames, 0.9);
    EXPECT_TRUE(even->isAnimated());
    EXPECT_DOUBLE_EQ(even->duration(), 0.9);
    // A single total is shared evenly: 0.9 seconds over three frames is 0.3 each.
    EXPECT_DOUBLE_EQ(even->frameDurations()[1], 0.3);
    auto each = Image::animated(frames, std::vector<double>{0.1, 0.2, 0.3}, 2);
    // With a duration per frame the total is their sum, 0.1 + 0.2 + 0.3, and 4 pixels at scale 2
    // give 2 points.
    EXPECT_DOUBLE_EQ(each->duration(), 0.6);
    EXPECT_EQ(each->size(), (Size{2, 2}));
    // One frame made as an animation still counts as animated.
    EXPECT_TRUE(Image::animated({frames[0]}, 0.1)->isAnimated());
}

TEST(Image, FilledCoversTheSizeAtTheScale)
{
    auto image = Image::filled({10, 5}, {0, 128, 255, 255}, 2);
    EXPECT_EQ(image->bitmap().width(), 20u);
    EXPECT_EQ(image->bitmap().height(), 10u);
    EXPECT_EQ(image->size(), (Size{10, 5}));
    EXPECT_EQ(image->bitmap().pixel(19, 9), (Rgba8{0, 128, 255, 255}));
}

TEST(Image, CropAndScaleEveryFrame)
{
    std::vector<Image::Frame> frames = {std::make_shared<const Bitmap>(gradient(100, 50)),
                                        std::make_shared<const Bitmap>(gradient(100, 50, 128))};
    auto animation = Image::animated(frames, 1.0);
    auto part = animation->cropped({{25, 0}, {50, 50}});
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->isAnimated());
    ASSERT_EQ(part->frames().size(), 2u);
    EXPECT_EQ(part->frames()[1]->width(), 50u);
    // The crop starts at x = 25, so its first pixel is column 25 of the same source frame.
    EXPECT_EQ(part->frames()[1]->pixel(0, 0), frames[1]->pixel(25, 0));
    EXPECT_DOUBLE_EQ(part->duration(), 1.0);
    // The frames are 100 wide, so a rectangle from x = 200 misses them entirely and gives null
    // rather than an empty image.
    EXPECT_EQ(animation->cropped({{200, 0}, {10, 10}}), nullptr);

    auto small = animation->scaledToPixels(50, 25);
    EXPECT_EQ(small->frames()[0]->width(), 50u);
    EXPECT_EQ(small->frames()[1]->height(), 25u);
    // The second frame was made with alpha 128, and scaling must keep it.
    EXPECT_EQ(small->frames()[1]->pixel(0, 0).a, 128);
}

TEST(Image, DecodeGivesStillImagesAndErrors)
{
    const Bitmap source = gradient(20, 10);
    auto png = Image::withBitmap(source)->pngData();
    ASSERT_TRUE(png);
    auto image = Image::decode(*png, 2);
    ASSERT_TRUE(image);
    // PNG is lossless, so the pixels must match exactly; the scale comes from the decode call and
    // turns 20 by 10 pixels into 10 by 5 points.
    EXPECT_EQ((*image)->bitmap(), source);
    EXPECT_EQ((*image)->size(), (Size{10, 5}));

    const std::vector<std::uint8_t> garbage = {'G', 'a', 'r', 'b', 'a', 'g', 'e'};
    auto bad = Image::decode(garbage);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().domain(), kImageErrorDomain);
    EXPECT_EQ(bad.error().code(), static_cast<long>(ImageError::UnknownFormat));
    auto empty = Image::decode({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), static_cast<long>(ImageError::Empty));
}

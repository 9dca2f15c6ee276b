// The incremental source: status, properties and partial images as data arrives.
#include "ImageFixtures.h"
#include "graphics/ImageSource.h"

#include <gtest/gtest.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

// Feeds encoded pictures to an ImageSource and checks what it can report for the bytes it holds. A
// source starts in ReadingHeader, and updateData moves it on as the prefix grows or is declared
// Final; status, properties, count and image then answer for that moment. The later tests hand
// over all their data at once, through updateData or the constructor, to check the status of odd
// input and the frames of a GIF.
TEST(ImageSource, GrowingPngGoesFromHeaderToComplete)
{
    const Bitmap source = textured(48, 96);
    auto png = encodePngForTest(source);
    ImageSource feed;
    EXPECT_EQ(feed.status(), SourceStatus::ReadingHeader);
    EXPECT_EQ(feed.count(), 0u);

    std::uint32_t lastHeight = 0;
    bool sawPartial = false;
    // Each step passes the whole prefix from byte 0, not just the new bytes. Ten bytes hold the
    // 8-byte PNG signature but no size yet.
    for (std::size_t have = 10; have < png.size(); have += png.size() / 7) {
        feed.updateData({png.data(), have}, DataCompleteness::Partial);
        // The size is readable from 24 bytes on: 8 of signature, 4 of chunk length, 4 of chunk
        // type, then 4 each of width and height.
        if (have < 24) {
            EXPECT_EQ(feed.status(), SourceStatus::ReadingHeader);
            EXPECT_FALSE(feed.properties(0));
            continue;
        }
        EXPECT_EQ(feed.status(), SourceStatus::Incomplete);
        auto p = feed.properties(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->pixelWidth, 48u);
        EXPECT_EQ(p->pixelHeight, 96u);
        EXPECT_EQ(feed.count(), 1u);
        // A known size does not promise pixels, so a null image is allowed here; sawPartial makes
        // sure that some prefix gave one.
        if (auto partial = feed.image(0)) {
            sawPartial = true;
            EXPECT_GE(partial->bitmap().height(), lastHeight);
            EXPECT_EQ(partial->bitmap().width(), 48u);
            lastHeight = partial->bitmap().height();
        }
    }
    EXPECT_TRUE(sawPartial);
    feed.updateData(png, DataCompleteness::Final);
    EXPECT_EQ(feed.status(), SourceStatus::Complete);
    ASSERT_TRUE(feed.image(0));
    EXPECT_EQ(feed.image(0)->bitmap(), source);
    EXPECT_EQ(feed.format(), ImageFormat::PNG);
}

TEST(ImageSource, StatusOfOddData)
{
    const Bytes png = encodePngForTest(textured(32, 32));
    const Bytes garbage(100, 'x');
    struct Case {
        const char* name;
        Bytes data;
        DataCompleteness completeness;
        SourceStatus expected;
    };
    // The 12-byte prefix is the signature and one length field: Partial waits for more, while
    // Final makes the same bytes InvalidData.
    const Case cases[] = {
        {"nothing yet", {}, DataCompleteness::Partial, SourceStatus::ReadingHeader},
        {"unknown bytes", garbage, DataCompleteness::Partial, SourceStatus::UnknownType},
        {"unknown and final", garbage, DataCompleteness::Final, SourceStatus::UnknownType},
        {"signature only, more to come", Bytes(png.begin(), png.begin() + 12), DataCompleteness::Partial,
         SourceStatus::ReadingHeader},
        {"signature only, final", Bytes(png.begin(), png.begin() + 12), DataCompleteness::Final,
         SourceStatus::InvalidData},
        {"cut short but final", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() * 2 / 3)), DataCompleteness::Final, SourceStatus::Incomplete},
        {"whole", png, DataCompleteness::Final, SourceStatus::Complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSource source;
        source.updateData(c.data, c.completeness);
        EXPECT_EQ(source.status(), c.expected);
    }
    EXPECT_EQ(ImageSource(garbage).image(0), nullptr);
}

TEST(ImageSource, GifFramesAndDelays)
{
    const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::vector<GifFrame> frames;
    for (int i = 0; i < 3; ++i) {
        GifFrame f;
        f.width = 2;
        f.height = 2;
        // Frame i is filled with palette entry i (red, green, blue), so only frame 0 has a red
        // value of 255.
        f.indices.assign(4, static_cast<std::uint8_t>(i));
        f.delayCentiseconds = (i + 1) * 10;
        frames.push_back(f);
    }
    ImageSource source(writeGif(2, 2, palette, frames));
    EXPECT_EQ(source.format(), ImageFormat::GIF);
    EXPECT_EQ(source.status(), SourceStatus::Complete);
    ASSERT_EQ(source.count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto p = source.properties(i);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->gifDelayTime);
        // Delays go in as 10, 20 and 30 centiseconds and come out in seconds.
        EXPECT_DOUBLE_EQ(*p->gifDelayTime, 0.1 * static_cast<double>(i + 1));
        EXPECT_EQ(p->pixelWidth, 2u);
        auto image = source.image(i);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitmap().pixel(1, 1).r, i == 0 ? 255 : 0);
    }
    EXPECT_FALSE(source.properties(3));
    EXPECT_EQ(source.image(3), nullptr);
}

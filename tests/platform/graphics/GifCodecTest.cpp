// GIF: animation delays, compositing by disposal method, transparency,
// interlacing, truncated data and hostile sizes.
#include "ImageFixtures.h"
#include "graphics/GifCodec.h"

#include <gtest/gtest.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

namespace {

// Palette: 0 black, 1 red, 2 green, 3 blue.
const std::vector<std::uint8_t> kPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
constexpr Rgba8 kPaletteRed{255, 0, 0, 255};
constexpr Rgba8 kPaletteGreen{0, 255, 0, 255};
constexpr Rgba8 kPaletteBlue{0, 0, 255, 255};
constexpr Rgba8 kPaletteClear{0, 0, 0, 0};

// Builds a frame filled with one palette index. With the default delay and disposal, and the
// transparent index left at -1, writeGif() emits no control block for it, which is how the test
// without delays gets its input.
GifFrame solid(int left, int top, int width, int height, std::uint8_t index, int delay = -1, int disposal = 0)
{
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices.assign(static_cast<std::size_t>(width * height), index);
    f.delayCentiseconds = delay;
    f.disposal = disposal;
    return f;
}

} // namespace

TEST(GifCodec, FramesCarryTheirDelays)
{
    // Delays are written in hundredths of a second and read back in seconds, so 10 becomes 0.1.
    // Each frame covers the whole screen, so no colour from an earlier frame can show through.
    const Bytes gif = writeGif(4, 4, kPalette, {solid(0, 0, 4, 4, 1, 10), solid(0, 0, 4, 4, 2, 20), solid(0, 0, 4, 4, 3, 30)});
    auto header = readGifHeader(gif);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 4u);
    auto decoded = decodeGif(gif, FrameSelection::All);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->partial);
    ASSERT_EQ(decoded->frames.size(), 3u);
    const double delays[] = {0.1, 0.2, 0.3};
    const Rgba8 colours[] = {kPaletteRed, kPaletteGreen, kPaletteBlue};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(decoded->frames[i].delay, delays[i]);
        EXPECT_TRUE(decoded->frames[i].hasDelay);
        EXPECT_EQ(decoded->frames[i].bitmap, Bitmap::filled(4, 4, colours[i]));
    }
    auto first = decodeGif(gif, FrameSelection::First);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frames.size(), 1u);

    // Neither frame has a control block here, so a missing delay must be told apart from a stored
    // one through hasDelay, while the delay itself reads as 0.
    auto noDelays = decodeGif(writeGif(2, 2, kPalette, {solid(0, 0, 2, 2, 1), solid(0, 0, 2, 2, 2)}),
                              FrameSelection::All);
    ASSERT_TRUE(noDelays);
    EXPECT_FALSE(noDelays->frames[0].hasDelay);
    EXPECT_EQ(noDelays->frames[1].delay, 0.0);
}

TEST(GifCodec, CompositingFollowsTheDisposalMethods)
{
    // A red background frame, then a 2x2 blue patch at (1, 1) with the disposal
    // under test, then a 1x1 green dot at (0, 0) that shows what was left.
    struct Case {
        const char* name;
        int disposal;
        Rgba8 underPatchAfter; // (1, 1) in the third frame
    };
    const Case cases[] = {
        {"unspecified leaves it", 0, kPaletteBlue},
        {"do not dispose leaves it", 1, kPaletteBlue},
        {"background clears it", 2, kPaletteClear},
        {"previous restores red", 3, kPaletteRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifFrame patch = solid(1, 1, 2, 2, 3, 5, c.disposal);
        // A frame's disposal takes effect only when the following frame is drawn, so the second
        // bitmap looks the same in all four cases and only the third tells them apart. The dot
        // stays clear of the patch, which covers (1, 1) to (2, 2), so it cannot hide the outcome.
        const Bytes gif = writeGif(4, 4, kPalette, {solid(0, 0, 4, 4, 1, 5), patch, solid(0, 0, 1, 1, 2, 5)});
        auto decoded = decodeGif(gif, FrameSelection::All);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames.size(), 3u);
        const Bitmap& second = decoded->frames[1].bitmap;
        EXPECT_EQ(second.pixel(1, 1), kPaletteBlue);
        EXPECT_EQ(second.pixel(2, 2), kPaletteBlue);
        EXPECT_EQ(second.pixel(0, 0), kPaletteRed);
        EXPECT_EQ(second.pixel(3, 3), kPaletteRed);
        const Bitmap& third = decoded->frames[2].bitmap;
        EXPECT_EQ(third.pixel(0, 0), kPaletteGreen);
        EXPECT_EQ(third.pixel(1, 1), c.underPatchAfter);
        EXPECT_EQ(third.pixel(2, 2), c.underPatchAfter);
        EXPECT_EQ(third.pixel(3, 3), kPaletteRed);
    }
}

TEST(GifCodec, TransparentIndexShowsWhatIsBelowAndTheCanvasStartsClear)
{
    GifFrame dots = solid(0, 0, 3, 1, 0, 5);
    // Replaces the uniform fill: the middle pixel uses index 0, which the next line makes
    // transparent, so it must show the red of the frame below instead of palette black.
    dots.indices = {2, 0, 2};
    dots.transparentIndex = 0;
    // The screen is two rows high but both frames cover only row 0, so row 1 is never painted and
    // must keep the initial clear colour.
    const Bytes gif = writeGif(3, 2, kPalette, {solid(0, 0, 3, 1, 1, 5), dots});
    auto decoded = decodeGif(gif, FrameSelection::All);
    ASSERT_TRUE(decoded);
    const Bitmap& first = decoded->frames[0].bitmap;
    EXPECT_EQ(first.pixel(0, 1), kPaletteClear); // outside the first frame
    const Bitmap& second = decoded->frames[1].bitmap;
    EXPECT_EQ(second.pixel(0, 0), kPaletteGreen);
    EXPECT_EQ(second.pixel(1, 0), kPaletteRed);
    EXPECT_EQ(second.pixel(2, 0), kPaletteGreen);
}

TEST(GifCodec, FramesOutsideTheScreenAreClipped)
{
    // The frame spans 2 to 6 on both axes of a 4x4 screen, so only the 2x2 corner from (2, 2) to
    // (3, 3) can be visible.
    const Bytes gif = writeGif(4, 4, kPalette, {solid(2, 2, 5, 5, 3, 5)});
    auto decoded = decodeGif(gif, FrameSelection::All);
    ASSERT_TRUE(decoded);
    const Bitmap& b = decoded->frames[0].bitmap;
    EXPECT_EQ(b.width(), 4u);
    EXPECT_EQ(b.pixel(3, 3), kPaletteBlue);
    EXPECT_EQ(b.pixel(1, 1), kPaletteClear);
}

TEST(GifCodec, InterlacedFramesMatchSequentialOnes)
{
    GifFrame stripes = solid(0, 0, 5, 19, 0, 5);
    // Neighbouring rows differ, so a row put in the wrong neighbouring place shows. A height of 19
    // is no multiple of 8, which gives the four interlace passes uneven lengths of 3, 2, 5 and 9
    // rows.
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 5; ++x)
            stripes.indices[static_cast<std::size_t>(y * 5 + x)] = static_cast<std::uint8_t>((y + x) % 4);
    GifFrame interlaced = stripes;
    interlaced.interlaced = true;
    auto plain = decodeGif(writeGif(5, 19, kPalette, {stripes}), FrameSelection::All);
    auto woven = decodeGif(writeGif(5, 19, kPalette, {interlaced}), FrameSelection::All);
    ASSERT_TRUE(plain && woven);
    EXPECT_EQ(plain->frames[0].bitmap, woven->frames[0].bitmap);
    // Guards against both decodes being wrong in the same way: at (1, 2) the index is (2 + 1) % 4
    // = 3, blue.
    EXPECT_EQ(plain->frames[0].bitmap.pixel(1, 2), kPaletteBlue);
}

TEST(GifCodec, TruncatedDataKeepsTheFramesDecoded)
{
    std::vector<GifFrame> frames;
    for (int i = 0; i < 3; ++i) {
        GifFrame f = solid(0, 0, 64, 64, static_cast<std::uint8_t>(i + 1), 10);
        // Random indices, so that each frame's data spans many sub-blocks.
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(i);
        // A linear congruential generator with a fixed seed per frame, so every run writes the
        // same bytes. Unsigned overflow wraps by definition, and the index is taken from bits 16
        // and 17 because the lowest bits of such a generator repeat after very few steps.
        for (auto& index : f.indices) {
            seed = seed * 1103515245u + 12345u;
            index = static_cast<std::uint8_t>((seed >> 16) % 4);
        }
        frames.push_back(f);
    }
    const Bytes whole = writeGif(64, 64, kPalette, frames);
    auto all = decodeGif(whole, FrameSelection::All);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->frames.size(), 3u);

    // The three frames compress to about the same size, so five sixths of the file ends roughly
    // halfway through the third one.
    auto twoAndAHalf = decodeGif({whole.data(), whole.size() * 5 / 6}, FrameSelection::All);
    ASSERT_TRUE(twoAndAHalf);
    EXPECT_TRUE(twoAndAHalf->partial);
    // The incomplete frame still counts, so callers get three frames and learn of the damage from
    // the partial flag.
    ASSERT_EQ(twoAndAHalf->frames.size(), 3u);
    EXPECT_EQ(twoAndAHalf->frames[1].bitmap, all->frames[1].bitmap);
    // The broken frame has its first rows and nothing of the frame's lower part.
    const Bitmap& broken = twoAndAHalf->frames[2].bitmap;
    EXPECT_EQ(broken.pixel(0, 0), all->frames[2].bitmap.pixel(0, 0));
    EXPECT_NE(broken, all->frames[2].bitmap);

    // The last byte is the GIF trailer. All image data is present without it, yet the result must
    // still be marked partial.
    auto noTrailer = decodeGif({whole.data(), whole.size() - 1}, FrameSelection::All);
    ASSERT_TRUE(noTrailer);
    EXPECT_EQ(noTrailer->frames.size(), 3u);
    EXPECT_TRUE(noTrailer->partial);

    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor. With no frame to keep,
    // the decoder must report an error instead of an empty partial result.
    auto screenOnly = decodeGif({whole.data(), 13}, FrameSelection::All);
    ASSERT_FALSE(screenOnly);
    EXPECT_EQ(screenOnly.error().code(), static_cast<long>(ImageError::Truncated));
}

TEST(GifCodec, HostileSizesAreRefused)
{
    // Overwrites the screen width and height, stored little-endian at bytes 6 to 9. The bytes are
    // taken by value, so the same small file can be altered again for the next case.
    auto withScreen = [](Bytes gif, std::uint16_t w, std::uint16_t h) {
        gif[6] = static_cast<std::uint8_t>(w);
        gif[7] = static_cast<std::uint8_t>(w >> 8);
        gif[8] = static_cast<std::uint8_t>(h);
        gif[9] = static_cast<std::uint8_t>(h >> 8);
        return gif;
    };
    const Bytes small = writeGif(4, 4, kPalette, {solid(0, 0, 4, 4, 1, 5)});
    // The header claims over four billion pixels while the file holds one 4x4 frame, so the
    // refusal has to come from the declared size.
    auto huge = decodeGif(withScreen(small, 65535, 65535), FrameSelection::All);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code(), static_cast<long>(ImageError::TooLarge));
    auto empty = decodeGif(withScreen(small, 0, 4), FrameSelection::All);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), static_cast<long>(ImageError::Malformed));
    // Many frames together pass the cap even when each fits.
    std::vector<GifFrame> many(20, solid(0, 0, 4, 4, 1, 1));
    const Bytes long_ = writeGif(4, 4, kPalette, many);
    // The cap becomes 160 pixels. Twenty frames of 16 pixels need 320 and are refused, while the
    // first frame alone fits.
    setMaxDecodedPixels(16 * 10);
    auto refused = decodeGif(long_, FrameSelection::All);
    auto firstOnly = decodeGif(long_, FrameSelection::First);
    // The limit outlives this call and affects later decodes. It is raised again before the
    // assertions because a failing ASSERT returns from the test at once and would leave the small
    // cap in place for other tests.
    setMaxDecodedPixels(std::uint64_t{64} * 1024 * 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), static_cast<long>(ImageError::TooLarge));
    EXPECT_TRUE(firstOnly);
}

// Bytes to images for the web image loader: GIF detection, frame timing, the
// scale a key names, scaling with cropping, forced decoding, partial images
// and the decoded-pixel cap.
#include "http/webimage/WebImageDecoding.h"

#include "platform/graphics/ImageFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include "device/Device.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "graphics/ImageSource.h"
#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"

#include <gtest/gtest.h>

using namespace tov;
using gfx::test::Bytes;

namespace {

// Small pictures with known pixels, sizes and delays are built in memory, encoded where bytes are
// needed, and passed to the decoding functions, whose results are compared by pixel, frame, scale
// or pointer. Equal pointers show that an image or bitmap was shared and not copied. The pixel
// cap, the device settings and the resource directory are state outside the tests, so a test that
// changes one puts it back before the next runs. Expected pixel positions are in canvas pixels,
// which are points multiplied by the image's scale.
constexpr gfx::Rgba8 kRed{255, 0, 0, 255};
constexpr gfx::Rgba8 kBlue{0, 0, 255, 255};
// Also what a pixel nothing was drawn on is expected to hold, in a cleared frame as in the missing
// rows of a partial image.
constexpr gfx::Rgba8 kClear{0, 0, 0, 0};

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Frames of 4 x 2 in palette colour 0 (red) or 1 (blue), with delays in centiseconds.
Bytes gifOfFrames(const std::vector<int>& delays)
{
    // A frame covers the whole 4 x 2 canvas with 8 palette indices, so frame 0 is red, frame 1
    // blue and frame 2 red again. An empty list of delays would give no frames.
    std::vector<gfx::test::GifFrame> frames;
    for (std::size_t i = 0; i < delays.size(); ++i)
        frames.push_back({0, 0, 4, 2, std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i % 2)), delays[i]});
    return gfx::test::writeGif(4, 2, {255, 0, 0, 0, 0, 255}, frames);
}

Bytes pngOf(const gfx::Bitmap& bitmap)
{
    return gfx::test::writePng(bitmap, {});
}

// A bitmap red on its left half and blue on its right half.
gfx::Bitmap halves(std::uint32_t width, std::uint32_t height)
{
    gfx::Bitmap b = gfx::Bitmap::filled(width, height, kRed);
    // Blue starts at column width / 2: for a width of 50 that is columns 25 to 49. With an odd
    // width the spare column would be blue.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = width / 2; x < width; ++x)
            b.setPixel(x, y, kBlue);
    return b;
}

// Restores the decoded-pixel cap after a test lowers it.
class PixelCap {
public:
    // The old cap is read in the initialiser, which runs before the body sets the new one; the
    // other way round the destructor would restore the lowered value. Nested caps unwind
    // correctly, since the inner one is destroyed first.
    explicit PixelCap(std::uint64_t pixels) : saved_(gfx::maxDecodedPixels()) { gfx::setMaxDecodedPixels(pixels); }
    ~PixelCap() { gfx::setMaxDecodedPixels(saved_); }

private:
    std::uint64_t saved_;
};

} // namespace

TEST(WebImageDecoding, GifMeansGif8NotALeadingG)
{
    // Four characters decide: "GIF8" alone passes without a version, while the three of "GIF" do
    // not. Input shorter than the signature, down to none, must answer false.
    const std::pair<std::string_view, bool> cases[] = {
        {"GIF89a", true}, {"GIF87a", true}, {"GIF8", true}, {"G", false},
        {"GIF", false},   {"Gxyz", false},  {"", false},    {"\x89PNG\r\n\x1a\n", false},
    };
    for (const auto& [data, gif] : cases)
        EXPECT_EQ(wi_isGIF(bytes(data)), gif) << data;
    // Not a GIF, so no animation path; not an image at all.
    EXPECT_EQ(wi_imageWithData(bytes("Gxyz not an image")), nullptr);
    // This one does pass the signature check, so the null comes from the decoder finding no frames
    // behind the signature.
    EXPECT_EQ(wi_imageWithData(bytes("GIF89a broken")), nullptr);
}

TEST(WebImageDecoding, ContentTypeComesFromTheBytes)
{
    const gfx::Bitmap small = gfx::test::gradient(4, 4);
    // The last three entries expect an empty type: a cut signature, text and no bytes at all are
    // unknown, not errors.
    const std::pair<Bytes, std::string_view> cases[] = {
        {pngOf(small), "image/png"},
        {gfx::test::writeJpeg(small, {}), "image/jpeg"},
        {gifOfFrames({10}), "image/gif"},
        {bytes("GIF"), ""},
        {bytes("<html>"), ""},
        {{}, ""},
    };
    for (const auto& [data, type] : cases)
        EXPECT_EQ(wi_contentTypeForImageData(data), type);
}

TEST(WebImageDecoding, AcceptNamesOnlyTypesThatDecode)
{
    const gfx::Bitmap small = gfx::test::gradient(4, 4);
    const Bytes samples[] = {pngOf(small), gfx::test::writeJpeg(small, {}), gifOfFrames({10})};
    // Both sets are built independently, so a type offered without a decodable sample fails the
    // comparison just as a decodable type left out does. Order and repeats in the list do not
    // matter.
    std::set<std::string> decodable;
    for (const Bytes& sample : samples) {
        ASSERT_NE(wi_imageWithData(sample), nullptr);
        decodable.insert(std::string(wi_contentTypeForImageData(sample)));
    }
    std::set<std::string> accepted;
    std::string_view rest = wi_acceptedImageTypes();
    while (!rest.empty()) {
        // With "a,b" the first round takes "a" and leaves "b"; the second finds no comma, takes
        // the whole rest and ends the loop. A space after a comma would stay in the name and break
        // the match.
        const auto comma = rest.find(',');
        accepted.insert(std::string(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    EXPECT_EQ(accepted, decodable);
}

TEST(WebImageDecoding, GifFramesAndDurations)
{
    struct Case {
        std::vector<int> delays; // centiseconds, -1 for a frame without one
        bool animated;
        std::size_t frames;
        double duration;
    };
    // The 0.1 s a frame stands in only when the delays add up to nothing: {0, 0} gives 2 x 0.1 =
    // 0.2. In {-1, 50} the missing delay adds 0 and the total stays 0.5, not 0.6.
    const Case cases[] = {
        {{10, 20, 30}, true, 3, 0.6}, {{-1, -1, -1}, true, 3, 0.3},                        // no delays: 0.1 s a frame
        {{0, 0}, true, 2, 0.2},       {{-1, 50}, true, 2, 0.5},     {{40}, false, 1, 0.0}, // one frame: a still image
    };
    for (const Case& c : cases) {
        const auto image = wi_imageWithData(gifOfFrames(c.delays));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->isAnimated(), c.animated) << c.frames;
        EXPECT_EQ(image->frames().size(), c.frames);
        // The durations are sums of decimal fractions that binary floating point cannot hold
        // exactly, hence the tolerance.
        EXPECT_NEAR(image->duration(), c.duration, 1e-9) << c.frames;
        if (c.animated) {
            // A GIF's bytes name no scale, so the animation takes the screen's current one.
            EXPECT_EQ(image->scale(), device::Device::settings().screenScale);
            // Frames alternate red and blue: each one is assembled whole.
            EXPECT_EQ(image->frames()[1]->pixel(3, 1), kBlue);
        }
    }
    EXPECT_EQ(wi_animatedGIFWithData({}), nullptr);
}

TEST(WebImageDecoding, ScaleByKey)
{
    const std::pair<std::string_view, double> cases[] = {
        {"a/b@2x.png", 2.0},
        {"http://host/a/b@2x.jpeg", 2.0},
        {"http://host/a/b@2x.jpg", 2.0},
        {"图片图片@2x.png", 2.0}, // counted in UTF-16 units
        {"a/b@2x.png?x=1", 1.0},  // "@2x." not before a final extension
        {"abcdef@2x.jp", 1.0},    // followed by 2 characters
        {"abcdef@2x.webpx", 1.0}, // followed by 5
        {"@2x.", 1.0},            // shorter than 8
        {"@2x.png", 1.0},         // 7 characters
        {"http://host/b.png", 1.0},
        {"", 1.0},
    };
    for (const auto& [key, scale] : cases)
        EXPECT_EQ(webImageScaleForKey(key), scale) << key;

    // An orientation other than the default shows whether it survives the change of scale.
    const auto still = gfx::Image::withBitmap(gfx::test::gradient(8, 4), 1, gfx::ImageOrientation::Left);
    const auto scaled = imageScaledForKey("a/b@2x.png", still);
    EXPECT_EQ(scaled->scale(), 2.0);
    EXPECT_EQ(scaled->orientation(), gfx::ImageOrientation::Left);
    EXPECT_EQ(scaled->frames().front(), still->frames().front()); // the same bitmap

    const auto animation = wi_imageWithData(gifOfFrames({10, 30}));
    // Decoding gave this animation the screen's scale, and the key names none, so the result goes
    // to 1. Frames and delays are carried over as they are.
    const auto scaledAnimation = WebImageScaledForKey("http://h/x.gif", animation);
    EXPECT_TRUE(scaledAnimation->isAnimated());
    EXPECT_EQ(scaledAnimation->scale(), 1.0);
    EXPECT_EQ(scaledAnimation->frames(), animation->frames());
    EXPECT_EQ(scaledAnimation->frameDurations(), animation->frameDurations());
}

TEST(WebImageDecoding, ScaleAndCropCoversTheSizeCentred)
{
    // Images at scale 1 drawn into a context at the screen's scale (2).
    struct Case {
        std::uint32_t width, height; // source pixels
        gfx::Size target;
        // Canvas pixels expected red and blue.
        std::pair<std::uint32_t, std::uint32_t> red, blue;
    };
    // The larger of the two size factors is used, so the target is covered and the excess cut
    // evenly. In the first case that is max(50/100, 50/50) = 1; the colour edge at source x = 50
    // lands on point 50 - 25 = 25, canvas pixel 50, so 40 is red and 60 blue. In the third it is
    // max(4, 2) = 4; the edge lands on point 20, pixel 40 of 80, and rows 0 and 39 are the first
    // and last.
    const Case cases[] = {
        // 100 x 50 to 50 x 50: drawn 100 x 50 at x = -25; the middle half shows.
        {100, 50, {50, 50}, {40, 50}, {60, 50}},
        // 50 x 100 to 50 x 50: drawn 50 x 100 at y = -25; left red, right blue.
        {50, 100, {50, 50}, {10, 99}, {90, 0}},
        // 10 x 10 to 40 x 20: width factor larger, drawn 40 x 40 at y = -10.
        {10, 10, {40, 20}, {30, 0}, {50, 39}},
    };
    for (const Case& c : cases) {
        // One frame with a duration is still an animation here, unlike a GIF of one frame, which
        // decodes to a still image.
        const auto source = gfx::Image::animated({std::make_shared<const gfx::Bitmap>(halves(c.width, c.height))}, 0.5);
        const auto result = wi_animatedImageByScalingAndCroppingToSize(source, c.target);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->size(), c.target);
        EXPECT_EQ(result->scale(), 2.0);
        EXPECT_TRUE(result->isAnimated());
        EXPECT_DOUBLE_EQ(result->duration(), 0.5);
        // The expected colours are written with straight alpha, so the drawn frame is converted
        // before its pixels are compared.
        const gfx::Bitmap frame = result->bitmap().withAlphaMode(gfx::AlphaMode::Straight);
        EXPECT_EQ(frame.pixel(c.red.first, c.red.second), kRed) << c.width << "x" << c.height;
        EXPECT_EQ(frame.pixel(c.blue.first, c.blue.second), kBlue) << c.width << "x" << c.height;
    }
}

TEST(WebImageDecoding, ScaleAndCropClearsEachFrame)
{
    // The second frame is transparent: drawn over the first without clearing
    // it would show red.
    const auto source = gfx::Image::animated({std::make_shared<const gfx::Bitmap>(gfx::Bitmap::filled(20, 10, kRed)),
                                              std::make_shared<const gfx::Bitmap>(gfx::Bitmap(20, 10))},
                                             std::vector<double>{0.1, 0.3});
    // The factor is max(10/20, 10/10) = 1, so the frames are drawn 20 x 10 at x = -5. At scale 2
    // the canvas is 20 x 20 pixels and (10, 10) lies at its centre, well inside the drawn area.
    const auto result = wi_animatedImageByScalingAndCroppingToSize(source, {10, 10});
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->frames().size(), 2u);
    EXPECT_EQ(result->frames()[0]->pixel(10, 10), kRed);
    EXPECT_EQ(result->frames()[1]->pixel(10, 10), kClear);
    EXPECT_TRUE(result->frames()[1]->hasTransparency());
    // The delays stay with their own frames and are not evened out to 0.2 each.
    EXPECT_EQ(result->frameDurations(), (std::vector<double>{0.1, 0.3}));
}

TEST(WebImageDecoding, ScaleAndCropAnswersTheImageItselfForItsSizeOrZero)
{
    const auto source = gfx::Image::withBitmap(gfx::test::gradient(30, 20));
    // The comparison is of pointers: when there is nothing to scale, no new image is made. A zero
    // target counts as no request, so no canvas of zero pixels is drawn.
    EXPECT_EQ(wi_animatedImageByScalingAndCroppingToSize(source, {30, 20}), source);
    EXPECT_EQ(wi_animatedImageByScalingAndCroppingToSize(source, {0, 0}), source);
    // A still image stays still.
    const auto result = wi_animatedImageByScalingAndCroppingToSize(source, {15, 15});
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->isAnimated());
    EXPECT_EQ(result->size(), (gfx::Size{15, 15}));
}

TEST(WebImageDecoding, ForceDecodePremultipliesAndKeepsScaleAndOrientation)
{
    // Alpha 128 makes premultiplying visible: red becomes 255 * 128 / 255 = 128 and green 100 *
    // 128 / 255 = 50.2, stored as 50. Opaque colours would look the same in both modes.
    const auto still =
        gfx::Image::withBitmap(gfx::Bitmap::filled(3, 2, {255, 100, 0, 128}), 2, gfx::ImageOrientation::Down);
    const auto decoded = decodedImageWithImage(still);
    ASSERT_NE(decoded, nullptr);
    EXPECT_NE(decoded, still);
    EXPECT_EQ(decoded->bitmap().alphaMode(), gfx::AlphaMode::Premultiplied);
    EXPECT_EQ(decoded->bitmap().pixel(2, 1), (gfx::Rgba8{128, 50, 0, 128}));
    EXPECT_EQ(decoded->scale(), 2.0);
    EXPECT_EQ(decoded->orientation(), gfx::ImageOrientation::Down);

    const auto animation = wi_imageWithData(gifOfFrames({10, 10}));
    // An animation comes back as the same object, so its frames are not flattened into one bitmap.
    EXPECT_EQ(decodedImageWithImage(animation), animation);
}

TEST(WebImageDecoding, EveryDecodeStaysUnderThePixelCap)
{
    // The sources are built before the cap is lowered, so that a null further down comes from the
    // function under test and not from its input.
    const Bytes png = pngOf(gfx::test::gradient(40, 40));
    const Bytes gif = gifOfFrames({10, 10, 10}); // 3 frames of 8 pixels
    const auto big = gfx::Image::withBitmap(gfx::test::gradient(40, 40));
    const auto animation = gfx::Image::animated({std::make_shared<const gfx::Bitmap>(gfx::test::gradient(40, 40))}, 1);
    {
        // One pixel fewer than the 1600 of the 40 x 40 pictures, to check the boundary itself.
        PixelCap cap(40 * 40 - 1);
        EXPECT_EQ(wi_imageWithData(png), nullptr);
        EXPECT_EQ(decodedImageWithImage(big), nullptr);
        // 10 x 10 points at scale 2 fit; 30 x 30 do not.
        EXPECT_NE(wi_animatedImageByScalingAndCroppingToSize(animation, {10, 10}), nullptr);
        // The canvas counts, not the source: 10 x 10 points make 20 x 20 = 400 pixels and fit
        // under 1599, while 30 x 30 points make 60 x 60 = 3600.
        EXPECT_EQ(wi_animatedImageByScalingAndCroppingToSize(animation, {30, 30}), nullptr);
        gfx::ImageSource source;
        // Half the file already includes the PNG header with the 40 x 40 size, so the size is
        // known when the partial image is refused.
        source.updateData(std::span(png).first(png.size() / 2), gfx::DataCompleteness::Partial);
        EXPECT_EQ(wi_partialImage(source, "k"), nullptr);
    }
    {
        // A cap of 23 lets one frame of 8 pixels through but not the three, which make 24.
        PixelCap cap(8 * 3 - 1); // all frames together count
        EXPECT_EQ(wi_imageWithData(gif), nullptr);
    }
    // With the caps gone the same bytes decode, which shows that the nulls above came from the cap
    // and not from the data.
    EXPECT_NE(wi_imageWithData(png), nullptr);
    EXPECT_NE(wi_imageWithData(gif), nullptr);
}

TEST(WebImageDecoding, PartialImageIsTheFullSizeWithTheRowsSoFar)
{
    const gfx::Bitmap picture = gfx::test::textured(64, 48);
    const Bytes png = pngOf(picture);
    gfx::ImageSource source;
    // A PNG starts with 8 signature bytes, then 4 of length, 4 of chunk type and 4 of width.
    // Twenty bytes therefore stop just before the height.
    source.updateData(std::span(png).first(20), gfx::DataCompleteness::Partial);
    EXPECT_EQ(wi_partialImage(source, "k"), nullptr); // no size yet

    source.updateData(std::span(png).first(png.size() / 2), gfx::DataCompleteness::Partial);
    // The key is passed along for its scale: "@2x." here gives 2, though the pixels remain 64 x
    // 48.
    const auto partial = wi_partialImage(source, "http://h/p@2x.png");
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->bitmap().width(), 64u);
    EXPECT_EQ(partial->bitmap().height(), 48u);
    EXPECT_EQ(partial->scale(), 2.0);
    EXPECT_EQ(partial->bitmap().alphaMode(), gfx::AlphaMode::Premultiplied);
    EXPECT_EQ(partial->bitmap().pixel(0, 0), picture.pixel(0, 0));
    // The last pixel belongs to rows still to come. They are left clear at their place, so the
    // picture does not change size as more data arrives.
    EXPECT_EQ(partial->bitmap().pixel(63, 47), kClear); // not arrived yet
}

TEST(WebImageDecoding, BundleGifPrefersTheRetinaResourceOnARetinaScreen)
{
    tov::testing::TempDir resources;
    tov::testing::ScopedEnvironment env;
    // The lookup by name is directed to the temporary directory, so the files written below are
    // the ones to be found.
    env.set("TOV_RESOURCES", resources.path().string());
    // A failed ASSERT inside this lambda returns from the lambda alone; the test goes on and then
    // fails on the frame counts.
    const auto write = [&](const std::string& name, const Bytes& data) {
        ASSERT_TRUE(fd::writeFileAtomically(resources.path() / name, std::span(data)));
    };
    // The two files differ in their number of frames, which tells the cases below which one was
    // loaded.
    write("spin@2x.gif", gifOfFrames({10, 10, 10}));
    write("spin.gif", gifOfFrames({10, 10}));
    write("dot.png", pngOf(gfx::test::gradient(2, 2)));

    struct Case {
        double screenScale;
        std::string_view name;
        std::size_t frames; // 0: nothing
    };
    // At scale 2 "spin" finds the @2x file with 3 frames and at scale 1 the plain one with 2.
    // "dot" has no GIF and falls back to the PNG, a single frame; a name without a file gives
    // null, counted as 0.
    const Case cases[] = {{2, "spin", 3}, {1, "spin", 2}, {2, "dot", 1}, {2, "missing", 0}};
    for (const Case& c : cases) {
        auto settings = device::Device::settings();
        settings.screenScale = c.screenScale;
        device::Device::setSettings(settings);
        const auto image = wi_animatedGIFNamed(c.name);
        EXPECT_EQ(image ? image->frames().size() : 0, c.frames) << c.name << " at " << c.screenScale;
    }
    // The settings are shared by the whole process; left at scale 2 or 1 they would reach later
    // tests that read the screen's scale.
    device::Device::resetSettings();
}

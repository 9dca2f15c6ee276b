// Comparing with golden PNGs.
#include "support/graphics/GoldenImage.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tov::testing {

namespace {

// The golden is either rewritten from the image, with no comparison, or decoded and compared with
// it: first the sizes, then each pixel's worst channel, then the share of pixels beyond the
// tolerance. Pictures for a failure go through this helper, which makes missing folders first and
// reports whether the stream took the bytes.
bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

::testing::AssertionResult matchesGolden(const gfx::Image& image, const std::string& golden, GoldenTolerance tolerance)
{
    const std::filesystem::path goldenPath = std::filesystem::path(TOV_SOURCE_DIR) / "tests" / golden;
    // Both sides are brought to straight alpha, so that the channels compared below mean the same
    // in each.
    const gfx::Bitmap actual = image.bitmap().withAlphaMode(gfx::AlphaMode::Straight);
    const char* update = std::getenv("TOV_UPDATE_GOLDENS");
    // Only the exact value "1" rewrites goldens; any other value still compares.
    if (update && std::string(update) == "1") {
        auto png = image.pngData();
        if (!png || !writeBytes(goldenPath, *png))
            return ::testing::AssertionFailure() << "could not write " << goldenPath;
        return ::testing::AssertionSuccess() << "wrote " << goldenPath;
    }
    std::ifstream in(goldenPath, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden " << goldenPath << " (TOV_UPDATE_GOLDENS=1 writes it)";
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = gfx::Image::decode(bytes);
    if (!decoded)
        return ::testing::AssertionFailure() << "unreadable golden " << goldenPath;
    const gfx::Bitmap expected = (*decoded)->bitmap().withAlphaMode(gfx::AlphaMode::Straight);

    const std::filesystem::path out = std::filesystem::path(TOV_BINARY_DIR) / "test-output";
    const std::string stem = std::filesystem::path(golden).stem().string();
    auto keepActual = [&] {
        if (auto png = image.pngData())
            writeBytes(out / (stem + ".actual.png"), *png);
    };
    // Must come before the loop, which reads the golden at the actual picture's coordinates.
    if (expected.width() != actual.width() || expected.height() != actual.height()) {
        keepActual();
        return ::testing::AssertionFailure() << golden << ": size " << actual.width() << "x" << actual.height()
                                             << ", golden " << expected.width() << "x" << expected.height()
                                             << "; actual in " << (out / (stem + ".actual.png"));
    }
    gfx::Bitmap diff(actual.width(), actual.height());
    std::size_t differing = 0;
    int worst = 0;
    for (std::uint32_t y = 0; y < actual.height(); ++y) {
        for (std::uint32_t x = 0; x < actual.width(); ++x) {
            const gfx::Rgba8 a = actual.pixel(x, y), e = expected.pixel(x, y);
            // The largest of the four channel differences decides. With the default tolerance of
            // 24, a red of 100 against 130 gives 30 and the pixel differs, even if the other
            // channels are equal; a difference of exactly 24 passes.
            const int d = std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b), std::abs(a.a - e.a)});
            worst = std::max(worst, d);
            if (d > tolerance.channel) {
                ++differing;
                diff.setPixel(x, y, {255, 0, 0, 255});
            } else {
                // A pale grey copy of the golden, from 160 for black to 255 / 4 + 160 = 223 for
                // white, so that red pixels stand out and the picture can still be recognised.
                const auto grey = static_cast<std::uint8_t>((e.r + e.g + e.b) / 3 / 4 + 160);
                diff.setPixel(x, y, {grey, grey, grey, 255});
            }
        }
    }
    // Multiplied as doubles, so a large picture cannot overflow 32 bits. At the default share of
    // 0.002, a picture of 100x50 passes with 10 differing pixels (10 / 5000) and fails with 11.
    const double share = static_cast<double>(differing) / (static_cast<double>(actual.width()) * actual.height());
    if (share <= tolerance.differingShare)
        return ::testing::AssertionSuccess();
    keepActual();
    if (auto png = gfx::Image::withBitmap(std::move(diff))->pngData())
        writeBytes(out / (stem + ".diff.png"), *png);
    return ::testing::AssertionFailure() << golden << ": " << differing << " pixels differ (worst channel difference "
                                         << worst << "); actual and difference in " << out;
}

} // namespace tov::testing

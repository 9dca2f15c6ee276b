/*
 * Writes a few generated pictures and one file that is no picture into the served folder, then
 * runs nginx over them. The member nginx_ calls writePictures() to fill the folder, and url()
 * builds addresses from the port nginx_ reports.
 */
#include "support/ImageServer.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"

namespace tov::testing {

namespace {

// Only slow.png is limited in speed, so the other pictures arrive at full speed.
constexpr std::string_view kServer = R"(
server {
    listen 127.0.0.1:{{PORT0}};
    root {{DIR}}/www;
    location = /slow.png { limit_rate 8k; }
}
)";

void writePictures(const std::filesystem::path& dir)
{
    const auto www = dir / "www";
    std::filesystem::create_directories(www);
    auto wide = gfx::Image::filled(gfx::Size{400, 300}, gfx::Rgba8{200, 0, 0, 255}, 1)->pngData().value();
    (void)fd::writeFileAtomically(www / "wide.png", std::span<const std::uint8_t>(wide));
    // Noise does not compress: some 120 kB, which take seconds at the limited rate.
    gfx::Bitmap noise(200, 200);
    // The fixed start value gives the same noise on every run. The top byte is taken because the
    // low bits of such a generator repeat after a few steps.
    std::uint32_t state = 1;
    for (auto& byte : noise.pixels()) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    auto slow = gfx::Image::withBitmap(std::move(noise))->pngData().value();
    (void)fd::writeFileAtomically(www / "slow.png", std::span<const std::uint8_t>(slow));
    auto small = gfx::Image::filled(gfx::Size{40, 20}, gfx::Rgba8{0, 90, 200, 255}, 1)->jpegData(0.9).value();
    (void)fd::writeFileAtomically(www / "small.jpg", std::span<const std::uint8_t>(small));
    (void)fd::writeFileAtomically(www / "text.png", std::string_view("these bytes are no picture"));
}

} // namespace

// Built once, on the first call, even when several threads call together.
ImageServer& ImageServer::shared()
{
    static ImageServer server;
    return server;
}

ImageServer::ImageServer() : nginx_(kServer, 1, writePictures) {}

std::string ImageServer::url(std::string_view name) const
{
    return "http://127.0.0.1:" + std::to_string(nginx_.port(0)) + "/" + std::string(name);
}

} // namespace tov::testing

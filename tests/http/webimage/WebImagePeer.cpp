// Making the test images and starting nginx over them.
#include "http/webimage/WebImagePeer.h"

#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"
#include "network/BodyLimit.h"
#include "platform/graphics/ImageFixtures.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tov::webimage_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the image files in memory, lets nginx serve that one folder under several paths, and
// reads back from its log what was requested. The constructor fills files_ before it creates the
// server, because the callback given to NginxServer writes those bytes to disk. The URL helpers
// differ in port and path prefix, and acceptsFor and both forms of requestsFor rest on the same
// access.log. ImagePeerSuite creates one peer per suite and sets the body cap with it, then undoes
// both.
Bytes jpegOf(const gfx::Bitmap& bitmap)
{
    auto jpeg = gfx::encodeJpeg(bitmap, 0.9);
    return jpeg ? *jpeg : Bytes();
}

// A JPEG whose frame header claims 50,000 x 50,000 pixels.
Bytes hugeJpeg()
{
    Bytes jpeg = jpegOf(gfx::test::gradient(16, 16));
    // The last byte written below is at i + 8, so the bound keeps the patch inside the buffer, and
    // an empty result from jpegOf skips the loop.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        // FF C0 starts a baseline frame header and FF C2 a progressive one.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Two marker bytes, two length bytes and one precision byte come first, so the height
            // is at i + 5 and the width at i + 7, each two bytes with the high one first. 50000 is
            // 0xC350, stored as C3 50. The coded data still describes 16 x 16 pixels.
            for (std::size_t at : {i + 5, i + 7}) {
                jpeg[at] = 50000 >> 8;
                jpeg[at + 1] = 50000 & 0xFF;
            }
            break;
        }
    }
    return jpeg;
}

// Three 8 x 8 frames of different colours, 0.1 s each.
Bytes animatedGif()
{
    std::vector<gfx::test::GifFrame> frames;
    for (std::uint8_t colour = 0; colour < 3; ++colour) {
        gfx::test::GifFrame frame;
        frame.width = 8;
        frame.height = 8;
        // 64 indices fill the 8 x 8 frame with one palette entry: 0 is red, 1 green and 2 blue.
        // The fourth entry, white, is not used.
        frame.indices.assign(64, colour);
        frame.delayCentiseconds = 10;
        frames.push_back(frame);
    }
    return gfx::test::writeGif(8, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, frames);
}

} // namespace

ImagePeer::ImagePeer()
{
    auto png = gfx::encodePng(gfx::test::gradient(40, 30, 128));
    // missing.jpg is left out on purpose of the table, so nginx answers it with 404.
    files_ = {
        {"photo.jpg", jpegOf(gfx::test::gradient(64, 48))},
        {"alpha.png", png ? *png : Bytes()},
        {"progressive.jpg", gfx::test::writeJpeg(gfx::test::textured(640, 480), {95, true, false, 0})},
        // Large enough that a throttled download of it lasts while a second caller joins.
        {"join.jpg", gfx::test::writeJpeg(gfx::test::textured(400, 300), {95, false, false, 0})},
        {"anim.gif", animatedGif()},
        {"empty.jpg", Bytes()},
        {"huge.jpg", hugeJpeg()},
        {"over-cap.jpg", Bytes(kBodyCap + 1000, 0xAB)},
    };
    // The first server logs each request as its target, a space and the Accept header, the format
    // acceptsFor splits. "root" appends the whole request path, so /img/ needs a folder of that
    // name, while "alias" replaces the prefix and lets the other locations share the same files.
    // The second server's 444 is nginx's own code for closing the connection without a response.
    nginx_ = std::make_unique<testing::NginxServer>(
        "log_format seen '$request_uri $http_accept';\n"
        "server {\n"
        "  listen 127.0.0.1:{{PORT0}};\n"
        "  access_log {{DIR}}/access.log seen;\n"
        "  types { image/jpeg jpg; image/png png; image/gif gif; }\n"
        "  location /img/ { root {{DIR}}/www; }\n"
        "  location /slow/ { alias {{DIR}}/www/img/; limit_rate 16k; }\n"
        "  location /gzip/ { alias {{DIR}}/www/img/; gzip on; gzip_min_length 0; gzip_types *; }\n"
        "  location /cached/ { alias {{DIR}}/www/img/; add_header Cache-Control \"max-age=3600\"; }\n"
        "}\n"
        "server { listen 127.0.0.1:{{PORT1}}; return 444; }\n",
        2, [this](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir / "www" / "img");
            for (const auto& [name, data] : files_)
                std::ofstream(dir / "www" / "img" / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        });
}

std::string ImagePeer::url(std::string_view name) const
{
    return "http://127.0.0.1:" + std::to_string(nginx_->port(0)) + "/img/" + std::string(name);
}

std::string ImagePeer::slowURL(std::string_view name) const
{
    return "http://127.0.0.1:" + std::to_string(nginx_->port(0)) + "/slow/" + std::string(name);
}

std::string ImagePeer::cachedURL(std::string_view name) const
{
    return "http://127.0.0.1:" + std::to_string(nginx_->port(0)) + "/cached/" + std::string(name);
}

std::string ImagePeer::gzipURL(std::string_view name) const
{
    return "http://127.0.0.1:" + std::to_string(nginx_->port(0)) + "/gzip/" + std::string(name);
}

std::string ImagePeer::silentURL() const
{
    // Port 1 is the server that returns 444 for any path, so the file named here is never sent.
    return "http://127.0.0.1:" + std::to_string(nginx_->port(1)) + "/img/photo.jpg";
}

std::vector<std::string> ImagePeer::acceptsFor(std::string_view target) const
{
    std::vector<std::string> accepts;
    // The log is opened anew on each call, so lines added since the last one are seen.
    std::ifstream log(nginx_->directory() / "access.log");
    std::string line;
    while (std::getline(log, line)) {
        // Splits at the first space and compares the whole target, query included:
        // "/img/photo.jpg" does not match a line for "/img/photo.jpg?p1".
        const auto space = line.find(' ');
        if (line.substr(0, space) == target)
            accepts.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return accepts;
}

std::size_t ImagePeer::requestsFor(std::string_view target, std::size_t expected) const
{
    // When the limit passes, the count reached so far is returned, and the caller's comparison
    // reports the shortfall. An expected count of 0 does not wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t logged = requestsFor(target);
    while (logged < expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        logged = requestsFor(target);
    }
    return logged;
}

const std::vector<std::uint8_t>& ImagePeer::bytes(std::string_view name) const
{
    for (const auto& [file, data] : files_)
        if (file == name)
            return data;
    // Static, so that the reference returned for an unknown name stays valid after the call.
    static const Bytes none;
    return none;
}

ImagePeer* ImagePeerSuite::peer_ = nullptr;

void ImagePeerSuite::SetUpTestSuite()
{
    peer_ = new ImagePeer();
    net::setMaximumBodyLength(ImagePeer::kBodyCap);
}

void ImagePeerSuite::TearDownTestSuite()
{
    delete peer_;
    peer_ = nullptr;
    // Removes the cap, so it does not carry over to other suites in the same process.
    net::setMaximumBodyLength(std::nullopt);
}

void wakeMainLoop()
{
    // The block does nothing; its arrival makes a waiting main loop turn and look at its condition
    // again.
    dispatch::Queue::main()->async([] {});
}

} // namespace tov::webimage_test

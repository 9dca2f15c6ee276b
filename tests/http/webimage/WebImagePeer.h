// The image server of the web image tests: Debian's nginx serving images
// made here with our own codecs (JPEG, PNG with alpha, progressive JPEG,
// animated GIF), a zero-byte file, a JPEG whose header claims 50,000 x
// 50,000 pixels, a body over the download cap, a missing file, a throttled
// path and a path with Cache-Control. It logs each request's path and
// "Accept" header so tests can count downloads.
#pragma once

#include "support/NginxServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tov::webimage_test {

class ImagePeer {
public:
    // Download cap the tests set; "over-cap.jpg" is larger.
    static constexpr std::uint64_t kBodyCap = 256 * 1024;

    ImagePeer();
    bool isRunning() const { return nginx_->isRunning(); }
    std::string errorLog() const { return nginx_->errorLog(); }

    // "http://127.0.0.1:PORT/img/NAME": photo.jpg, alpha.png, progressive.jpg,
    // anim.gif, empty.jpg, huge.jpg, over-cap.jpg, missing.jpg.
    std::string url(std::string_view name) const;
    // The same files sent at about 16 KB a second (progressive.jpg takes a few seconds).
    std::string slowURL(std::string_view name) const;
    // The same files with "Cache-Control: max-age=3600".
    std::string cachedURL(std::string_view name) const;
    // The same files gzip-encoded, so sent without a length.
    std::string gzipURL(std::string_view name) const;
    // A server that closes each connection without a reply.
    std::string silentURL() const;

    // Requests for `target` (path and query) so far: the "Accept" each carried.
    std::vector<std::string> acceptsFor(std::string_view target) const;
    std::size_t requestsFor(std::string_view target) const { return acceptsFor(target).size(); }
    // nginx logs a request once its answer went out, which may be after the
    // client has read it all: waits (ten seconds at most) until `expected`
    // requests for `target` are logged, then counts them.
    std::size_t requestsFor(std::string_view target, std::size_t expected) const;

    const std::vector<std::uint8_t>& bytes(std::string_view name) const;

private:
    std::unique_ptr<testing::NginxServer> nginx_;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_;
};

// A suite over one image server, started once, with the download cap set.
class ImagePeerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { ASSERT_TRUE(peer_->isRunning()) << peer_->errorLog(); }

    static ImagePeer* peer_;
};

// Reports come on other queues; a main loop waiting for them looks again.
void wakeMainLoop();

} // namespace tov::webimage_test

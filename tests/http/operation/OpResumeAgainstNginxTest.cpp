// Pausing a download once 1000 bytes are in and resuming it against nginx:
// with the same file nginx answers the range (206) and the result is the
// whole file; with the file replaced "If-Range" fails, nginx sends the new
// file whole (200), and the operation starts over.
#include "dispatch/OperationQueue.h"
#include "foundation/FileUtil.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "network/HTTPURLResponse.h"
#include "support/NginxServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>

using namespace tov;

namespace opresume_test {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace opresume_test

TEST(OpHTTPRequestOperation, PausedAfterAThousandBytesAndResumedAgainstNginx)
{
    const std::string first = opresume_test::randomBytes(256 * 1024, 1);
    const std::string replaced = opresume_test::randomBytes(200 * 1024, 2);
    struct Case {
        bool replaceFile;
        long resumedStatus;
        const std::string* expected;
    };
    const Case cases[] = {{false, 206, &first}, {true, 200, &replaced}};
    for (const Case& c : cases) {
        // Slow enough that the pause lands while the body is still coming.
        tov::testing::NginxServer nginx(
            "server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; location / { limit_rate 256k; } }", 1,
            [&](const std::filesystem::path& dir) {
                std::filesystem::create_directories(dir / "www");
                (void)fd::writeFileAtomically(dir / "www" / "big.bin", first);
            });
        ASSERT_TRUE(nginx.isRunning()) << nginx.errorLog();
        auto op = std::make_shared<OpHTTPRequestOperation>(
            net::URLRequest("http://127.0.0.1:" + std::to_string(nginx.port(0)) + "/big.bin"));
        auto paused = std::make_shared<std::promise<void>>();
        // Bytes already read may still arrive after the pause: pause once.
        auto pausing = std::make_shared<std::atomic<bool>>(false);
        op->setDownloadProgressBlock([op = op.get(), paused, pausing](std::uint64_t, std::int64_t total, std::int64_t) {
            if (total >= 1000 && !pausing->exchange(true)) {
                op->pause();
                paused->set_value();
            }
        });
        auto queue = dispatch::OperationQueue::make("ops");
        queue->addOperation(op);
        ASSERT_EQ(paused->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(op->isPaused());
        auto range = op->request().valueForHTTPHeaderField("Range");
        ASSERT_TRUE(range);
        EXPECT_TRUE(range->starts_with("bytes=")) << *range;
        EXPECT_TRUE(op->request().valueForHTTPHeaderField("If-Range"));
        if (c.replaceFile) {
            // A new modification time and size: a new ETag.
            ASSERT_TRUE(fd::writeFileAtomically(nginx.directory() / "www" / "big.bin", replaced));
            std::filesystem::last_write_time(nginx.directory() / "www" / "big.bin",
                                             std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
        }
        op->setDownloadProgressBlock(nullptr);
        auto done = std::make_shared<std::promise<void>>();
        op->setCompletionBlock([done] { done->set_value(); });
        op->resume();
        ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_FALSE(op->error()) << op->error()->description();
        ASSERT_TRUE(op->response());
        EXPECT_EQ(op->response()->statusCode(), c.resumedStatus);
        auto data = op->responseData();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), c.expected->size());
        // Compared as text: the bytes are unsigned, the expected chars signed.
        EXPECT_TRUE(std::string(data->begin(), data->end()) == *c.expected) << "resumed with " << *range;
    }
}

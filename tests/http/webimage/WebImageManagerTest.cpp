// The image manager against nginx: where an image was found (memory, disk,
// network), refreshing a cached image, failures and the failed-URL set on a
// virtual clock, the order of answers, cancellation and the running list.
#include "http/webimage/WebImageManager.h"
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "graphics/Image.h"
#include "http/webimage/WebImageCache.h"
#include "http/webimage/WebImagePeer.h"
#include "network/URLError.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::webimage_test::ImagePeer;
using tov::webimage_test::wakeMainLoop;

namespace webimage_manager_test {

// Sends real requests through a WebImageManager to the suite's nginx and checks what callers are
// told and what the cache, the failed-URL set and the running list hold afterwards. A test passes
// Answers::block() to downloadWithURL; the block appends one Answer per call, and waitFor runs the
// main loop until enough have come. Request counts from the server's log then tell a cached answer
// from a fresh download. The blocks write into locals of the test, so a test waits for its
// requests or cancels them before it ends.
struct Answer {
    fd::Ref<gfx::Image> image;
    std::optional<fd::Error> error;
    WebImageCacheType cacheType = WebImageCacheType::None;
    bool finished = false;
    bool onMain = false;
};

// Every completion of one request, each on the main thread.
struct Answers {
    std::vector<Answer> list;

    // The block holds a plain pointer to this object, so the Answers must stay where it is until
    // the request has finished or been cancelled. The thread is sampled inside the call, which
    // makes onMain describe the delivery and not the later check.
    WebImageCompletedWithFinishedBlock block()
    {
        return [this](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>& error, WebImageCacheType type,
                      bool finished) {
            list.push_back({image, error, type, finished, dispatch::RunLoop::isMainThread()});
        };
    }
    // A surplus answer also satisfies the wait. Tests that forbid one run the loop again and then
    // compare the size of the list.
    bool waitFor(std::size_t count)
    {
        return tov::testing::runMainLoopUntil([&] { return list.size() >= count; });
    }
};

// Zero stands for "no error" as well as for an error whose code is 0.
long codeOf(const Answer& answer)
{
    return answer.error ? answer.error->code() : 0;
}

} // namespace webimage_manager_test

using webimage_manager_test::Answers;

class WebImageManagerSuite : public tov::webimage_test::ImagePeerSuite {
protected:
    // Members are built in this order and destroyed in reverse: the home exists before the cache
    // and outlives it, and the manager is given a finished cache. Each test gets new ones, while
    // the image server and its log are shared by the whole suite; the query strings on many URLs
    // keep their request counts apart.
    tov::testing::TestHome home_;
    fd::Ref<WebImageCache> cache_ = WebImageCache::initWithNamespace("manager-test");
    fd::Ref<WebImageManager> manager_ = std::make_shared<WebImageManager>(cache_);

    // Relies on the I/O queue running its blocks in order: the empty block returns after the
    // writes queued ahead of it, so a file check that follows does not race with them.
    void flushDisk()
    {
        cache_->ioQueue()->sync([] {});
    }
};

TEST_F(WebImageManagerSuite, FoundInMemoryOnDiskOrDownloaded)
{
    const std::string url = peer_->url("photo.jpg");
    struct Step {
        const char* name;
        std::function<void()> before;
        WebImageCacheType cacheType;
        // True when the completion runs inside downloadWithURL itself, before the caller has the
        // operation in hand.
        bool answersBeforeReturning;
    };
    // The order matters, as each step uses what the one before left behind: the download fills
    // memory and disk, the second step finds the memory copy, and the third drops that copy so
    // that the file on disk must answer.
    const Step steps[] = {
        {"downloaded", [] {}, WebImageCacheType::None, false},
        {"memory", [] {}, WebImageCacheType::Memory, true},
        {"disk", [&] { cache_->clearMemory(); }, WebImageCacheType::Disk, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        Answers answers;
        auto operation = manager_->downloadWithURL(url, 0, {}, answers.block());
        ASSERT_TRUE(operation);
        // Checked before the main loop gets a chance to run, so an answer counted here was given
        // during the call.
        EXPECT_EQ(answers.list.size(), step.answersBeforeReturning ? 1u : 0u);
        ASSERT_TRUE(answers.waitFor(1));
        const auto& answer = answers.list[0];
        ASSERT_TRUE(answer.image);
        EXPECT_EQ(answer.image->bitmap().width(), 64u);
        EXPECT_EQ(answer.cacheType, step.cacheType);
        EXPECT_TRUE(answer.finished);
        EXPECT_TRUE(answer.onMain);
        flushDisk();
        EXPECT_TRUE(std::filesystem::exists(cache_->defaultCachePathForKey(url)));
        // After the disk step this shows that a disk hit puts the image back into memory, since
        // clearMemory() had removed it.
        EXPECT_TRUE(cache_->imageFromMemoryCacheForKey(url));
        // The operation may leave the running list after its answer has been delivered, so this
        // waits for that instead of checking once.
        EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return !manager_->isRunning(); }));
    }
    // Three steps but one logged request: the memory and disk answers did not go to the server.
    EXPECT_EQ(peer_->requestsFor("/img/photo.jpg", 1u), 1u);

    // Memory only: nothing reaches the disk.
    const std::string memoryOnly = peer_->url("alpha.png") + "?memory";
    Answers answers;
    manager_->downloadWithURL(memoryOnly, WebImageCacheMemoryOnly, {}, answers.block());
    ASSERT_TRUE(answers.waitFor(1));
    ASSERT_TRUE(answers.list[0].image);
    // Without the flush, a missing file could just mean that a write was still waiting in the
    // queue.
    flushDisk();
    EXPECT_TRUE(cache_->imageFromMemoryCacheForKey(memoryOnly));
    EXPECT_FALSE(std::filesystem::exists(cache_->defaultCachePathForKey(memoryOnly)));
}

TEST_F(WebImageManagerSuite, RefreshingACachedImageAnswersTwice)
{
    // The server allows caching for an hour; there is no URL cache, so the refresh loads again.
    const std::string url = peer_->cachedURL("photo.jpg");
    Answers first;
    manager_->downloadWithURL(url, 0, {}, first.block());
    ASSERT_TRUE(first.waitFor(1));
    Answers refreshed;
    manager_->downloadWithURL(url, WebImageRefreshCached, {}, refreshed.block());
    // The cached copy is handed over first and the newly loaded one second, so a caller using this
    // option must expect two calls.
    ASSERT_TRUE(refreshed.waitFor(2));
    EXPECT_EQ(refreshed.list[0].cacheType, WebImageCacheType::Memory);
    EXPECT_EQ(refreshed.list[1].cacheType, WebImageCacheType::None);
    EXPECT_TRUE(refreshed.list[0].image && refreshed.list[1].image);
    // Compares the references, not the pixels: both images come from the same file, but the second
    // must be a newly decoded object.
    EXPECT_NE(refreshed.list[0].image, refreshed.list[1].image);
    EXPECT_EQ(peer_->requestsFor("/cached/photo.jpg", 2u), 2u);
    // The condition is never true and the time limit is zero, so this just lets the loop handle
    // what is already waiting. A third answer would then show in the size below.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_EQ(refreshed.list.size(), 2u);
}

TEST_F(WebImageManagerSuite, FailuresAreRememberedUntilTheyExpire)
{
    // Lets the test reach the end of the failure lifetime with advance() instead of waiting for
    // it.
    dispatch::VirtualClock clock;
    struct Case {
        std::string name;
        // The HTTP status where the server refused, 0 where a body came but was empty, undecodable
        // or over the cap, and the network error's own code where the connection dropped.
        long code;
        // Whether the URL must be in failedURLs() afterwards. A lost connection may pass, so it is
        // not held against the URL.
        bool remembered;
    };
    const Case cases[] = {
        {"missing.jpg", 404, true},
        {"empty.jpg", 0, true},
        {"huge.jpg", 0, true},
        {"over-cap.jpg", 0, true},
        {"", static_cast<long>(net::URLErrorCode::NetworkConnectionLost), false},
    };
    for (const Case& c : cases) {
        // An empty name selects the server that closes connections without a reply.
        const std::string url = c.name.empty() ? peer_->silentURL() : peer_->url(c.name);
        SCOPED_TRACE(url);
        Answers answers;
        manager_->downloadWithURL(url, 0, {}, answers.block());
        ASSERT_TRUE(answers.waitFor(1));
        tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
        ASSERT_EQ(answers.list.size(), 1u);
        EXPECT_FALSE(answers.list[0].image);
        EXPECT_EQ(webimage_manager_test::codeOf(answers.list[0]), c.code);
        EXPECT_TRUE(answers.list[0].finished);
        const auto failed = manager_->failedURLs();
        EXPECT_EQ(std::find(failed.begin(), failed.end(), url) != failed.end(), c.remembered);
    }
    // Makes one request and returns its error code. ASSERT_TRUE cannot be used in a lambda that
    // returns a value, so a failed wait carries on and the empty list is tested before list[0] is
    // read.
    auto again = [&](const std::string& url, WebImageOptions options) {
        Answers answers;
        manager_->downloadWithURL(url, options, {}, answers.block());
        EXPECT_TRUE(answers.waitFor(1));
        return answers.list.empty() ? 0 : webimage_manager_test::codeOf(answers.list[0]);
    };
    const std::string missing = peer_->url("missing.jpg");
    // A remembered URL is refused with -1100 and no request: the log still holds the single one
    // from the loop above.
    EXPECT_EQ(again(missing, 0), -1100);
    EXPECT_EQ(peer_->requestsFor("/img/missing.jpg", 1u), 1u);
    // This option goes past the failed set, so the server is asked again and its own 404 comes
    // back.
    EXPECT_EQ(again(missing, WebImageRetryFailed), 404);
    EXPECT_EQ(peer_->requestsFor("/img/missing.jpg", 2u), 2u);
    // Tests both sides of the limit: one unit short of the lifetime the URL is still refused, and
    // at exactly the lifetime it is loaded again, giving the third request.
    clock.advance(WebImageManager::kFailedURLLifetime - 1);
    EXPECT_EQ(again(missing, 0), -1100);
    clock.advance(1);
    EXPECT_EQ(again(missing, 0), 404);
    EXPECT_EQ(peer_->requestsFor("/img/missing.jpg", 3u), 3u);
    // A passing failure is tried again at once.
    EXPECT_EQ(again(peer_->silentURL(), 0), static_cast<long>(net::URLErrorCode::NetworkConnectionLost));
}

TEST_F(WebImageManagerSuite, NoUsableURLOrNoCompletion)
{
    Answers text;
    manager_->downloadWithURL(std::string("not a url"), 0, {}, text.block());
    Answers value;
    // A Value that holds a number is no URL and fails like unusable text, whereas a Value holding
    // a string is used as the URL.
    manager_->downloadWithURL(fd::Value(std::int64_t{42}), 0, {}, value.block());
    Answers asText;
    manager_->downloadWithURL(fd::Value(peer_->url("alpha.png") + "?value"), 0, {}, asText.block());
    EXPECT_TRUE(text.list.empty()); // posted, not answered inside the call
    ASSERT_TRUE(text.waitFor(1) && value.waitFor(1) && asText.waitFor(1));
    EXPECT_EQ(webimage_manager_test::codeOf(text.list[0]), -1100);
    EXPECT_EQ(webimage_manager_test::codeOf(value.list[0]), -1100);
    EXPECT_TRUE(asText.list[0].image);
    // Without a completion the caller still gets an operation object, but nothing is started: the
    // running list stays empty and the log has no such request.
    auto operation = manager_->downloadWithURL(peer_->url("photo.jpg") + "?silent", 0, {}, {});
    EXPECT_TRUE(operation);
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_EQ(peer_->requestsFor("/img/photo.jpg?silent"), 0u);
}

TEST_F(WebImageManagerSuite, AnswersComeInOrderAndCancelledRequestsLeave)
{
    // Two callers of one download hear it in the order they asked. The file
    // takes seconds at the slow path's rate, so the second caller surely
    // finds the first download running (a small file could be done already).
    const std::string url = peer_->slowURL("progressive.jpg") + "?order";
    std::vector<int> order;
    // Takes who by value, so each block keeps its own number, and order by reference, so both
    // append to the same list.
    auto note = [&](int who) {
        return [&order, who](const fd::Ref<gfx::Image>&, const std::optional<fd::Error>&, WebImageCacheType, bool) {
            order.push_back(who);
        };
    };
    manager_->downloadWithURL(url, 0, {}, note(1));
    manager_->downloadWithURL(url, 0, {}, note(2));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return order.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // One logged request for two callers shows that the second joined the first one's download.
    EXPECT_EQ(peer_->requestsFor("/slow/progressive.jpg?order", 1u), 1u);

    // A cancelled request leaves the running list at once and hears nothing.
    Answers cancelled;
    // Atomic because progress may be reported on another queue while the main thread reads the
    // value in its wait.
    std::atomic<std::uint32_t> received{0};
    auto slow = manager_->downloadWithURL(
        peer_->slowURL("progressive.jpg") + "?cancel", 0,
        [&received](std::uint32_t got, std::int64_t) {
            received = got;
            // Changing the number does not by itself wake the main loop; the posted block makes it
            // test the condition again.
            wakeMainLoop();
        },
        cancelled.block());
    EXPECT_TRUE(manager_->isRunning());
    // Waits for the first bytes, so that the cancel meets a transfer already under way.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return received > 0; }));
    slow->cancel();
    EXPECT_TRUE(slow->isCancelled());
    // The loop is not run between cancel() and this check, so the operation must have left the
    // list during the call.
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_TRUE(manager_->runningOperations().empty());

    // cancelAll empties the list.
    Answers a;
    Answers b;
    manager_->downloadWithURL(peer_->slowURL("progressive.jpg") + "?all1", 0, {}, a.block());
    manager_->downloadWithURL(peer_->slowURL("progressive.jpg") + "?all2", 0, {}, b.block());
    EXPECT_EQ(manager_->runningOperations().size(), 2u);
    manager_->cancelAll();
    EXPECT_FALSE(manager_->isRunning());
    // Gives late answers a full second to turn up, for the single cancel above as well as for
    // cancelAll.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(cancelled.list.empty());
    EXPECT_TRUE(a.list.empty() && b.list.empty());
}

TEST_F(WebImageManagerSuite, TheDelegateMayForbidOrTransformAndAFilterNamesTheKey)
{
    struct Delegate : WebImageManagerDelegate {
        // Written on the thread that transforms and read by the test on the main thread, hence
        // atomic.
        std::atomic<bool> transformedOffMain{false};
        bool shouldDownloadImageForURL(WebImageManager&, const std::string& url) override
        {
            return url.find("forbidden") == std::string::npos;
        }
        bool transformsDownloadedImages() const override { return true; }
        fd::Ref<gfx::Image> transformDownloadedImage(WebImageManager&, const fd::Ref<gfx::Image>& image,
                                                     const std::string&) override
        {
            transformedOffMain = !dispatch::RunLoop::isMainThread();
            return image->scaledToPixels(8, 8);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    manager_->setDelegate(delegate);
    // Cuts the URL at its first '?'. Without one, find gives npos and substr returns the whole
    // URL. The filter shapes the cache key alone: the delegate still sees the query, which is how
    // "?forbidden" is recognised below.
    manager_->setCacheKeyFilter([](const std::string& url) { return url.substr(0, url.find('?')); });
    EXPECT_EQ(manager_->cacheKeyForURL("http://h/a.png?x=1"), "http://h/a.png");

    Answers forbidden;
    manager_->downloadWithURL(peer_->url("photo.jpg") + "?forbidden", 0, {}, forbidden.block());
    ASSERT_TRUE(forbidden.waitFor(1));
    // A refusal by the delegate is still answered, with neither image nor error, so a caller
    // cannot take a missing error to mean success.
    EXPECT_FALSE(forbidden.list[0].image);
    EXPECT_FALSE(forbidden.list[0].error);
    EXPECT_EQ(peer_->requestsFor("/img/photo.jpg?forbidden"), 0u);

    Answers transformed;
    manager_->downloadWithURL(peer_->url("alpha.png") + "?transform", 0, {}, transformed.block());
    ASSERT_TRUE(transformed.waitFor(1));
    ASSERT_TRUE(transformed.list[0].image);
    // alpha.png is 40 pixels wide as served, so a width of 8 proves that the caller received the
    // transformed image.
    EXPECT_EQ(transformed.list[0].image->bitmap().width(), 8u);
    EXPECT_TRUE(delegate->transformedOffMain);
    // Stored under the filtered key, as transformed.
    auto stored = cache_->imageFromMemoryCacheForKey(peer_->url("alpha.png"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bitmap().width(), 8u);
}

// The image download operation and the downloader against nginx: final
// reports for every kind of answer, partial images, the idle time-out on a
// virtual clock, cancellation, joined callers, the start order and headers.
#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "http/webimage/WebImageDecoding.h"
#include "http/webimage/WebImageDownloader.h"
#include "http/webimage/WebImageDownloaderOperation.h"
#include "http/webimage/WebImagePeer.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

#include <future>

using namespace tov;
using tov::webimage_test::ImagePeer;
using tov::webimage_test::wakeMainLoop;

namespace webimage_download_test {

// Downloads run on other threads while a test pumps the main loop, and two recorders gather what
// they tell: Reports takes the blocks of one caller, StartOrder the start and stop notifications.
// Their callbacks write under a mutex, and those a test may wait for wake the main loop, so that
// its condition is checked again. Tests of a single operation put it on a queue themselves; the
// others go through a downloader, which joins callers of the same URL and orders the waiting
// downloads. The blocks keep plain pointers to their recorder, which must therefore outlive the
// download. Many URLs carry a query of their own to keep one test's requests apart from another's.
struct Final {
    fd::Ref<gfx::Image> image;
    WebImageData data;
    std::optional<fd::Error> error;
};

// What one download reported, from whichever thread.
struct Reports {
    std::mutex mutex;
    std::vector<std::int64_t> expected; // the expected size of each progress report
    // The running total as last reported, not the size of the latest piece.
    std::uint32_t received = 0;
    int partials = 0;
    // Both flags stay set once raised, so one stray partial image is still visible after the
    // download.
    bool partialOffMain = false;
    bool partialAfterFinal = false;
    std::vector<Final> finals;
    int cancels = 0;

    // The returned block captures this object by pointer. Moving or destroying it while a download
    // may still report would leave the block with a dangling pointer.
    WebImageDownloaderProgressBlock progress()
    {
        return [this](std::uint32_t got, std::int64_t size) {
            std::lock_guard lock(mutex);
            expected.push_back(size);
            received = got;
            wakeMainLoop();
        };
    }
    WebImageDownloaderCompletedBlock completed()
    {
        return [this](const fd::Ref<gfx::Image>& image, const WebImageData& data, const std::optional<fd::Error>& error,
                      bool finished) {
            std::lock_guard lock(mutex);
            // A call that is not finished carries a partial image. It is counted and the block
            // returns without a wake-up, since the tests wait for bytes or final reports.
            if (!finished) {
                ++partials;
                partialOffMain = partialOffMain || !dispatch::RunLoop::isMainThread();
                // This works because the final report is stored under the same mutex: a partial
                // image arriving later finds the list no longer empty.
                partialAfterFinal = partialAfterFinal || !finals.empty();
                return;
            }
            finals.push_back({image, data, error});
            wakeMainLoop();
        };
    }
    WebImageNoParamsBlock cancelled()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++cancels;
        };
    }
    // Takes the mutex itself, so it must not be called by a thread that already holds it;
    // std::mutex is not recursive. Code under the lock reads the list directly.
    std::size_t finalCount()
    {
        std::lock_guard lock(mutex);
        return finals.size();
    }
    std::uint32_t receivedBytes()
    {
        std::lock_guard lock(mutex);
        return received;
    }
};

// Only builds the operation; nothing is fetched until the caller puts it on a queue. The cache
// policy keeps a stored copy from answering in place of the server.
fd::Ref<WebImageDownloaderOperation> operation(const std::string& url, WebImageDownloaderOptions options,
                                               Reports& reports, WebImageDownloaderDealedBlock dealed = {})
{
    return std::make_shared<WebImageDownloaderOperation>(
        net::URLRequest(url, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 15), options, reports.progress(),
        reports.completed(), reports.cancelled(), std::move(dealed));
}

// Asks for at least the count, so a surplus report does not make the wait run out. Tests that need
// exactly one check the list afterwards.
bool waitForFinal(Reports& reports, std::size_t count = 1)
{
    return tov::testing::runMainLoopUntil([&] { return reports.finalCount() >= count; });
}

// False without an error. Domain and code are both needed, since code 0 appears in two domains
// among the cases.
bool isError(const std::optional<fd::Error>& error, std::string_view domain, long code)
{
    return error && error->domain() == domain && error->code() == code;
}

// The URLs of the downloads in the order they started.
struct StartOrder {
    std::mutex mutex;
    std::vector<std::string> urls;
    int stopsWithObject = 0;
    // Declared after the mutex and the fields they write to, the subscriptions are set up when
    // those already exist and are destroyed before them.
    fd::Subscription start = fd::NotificationCenter::defaultCenter().subscribe(
        WebImageDownloadStartNotification, fd::Value(), [this](const fd::Notification& n) {
            // A notification whose object is no download operation is still recorded, as "?", so
            // the number of starts stays right.
            auto op = std::dynamic_pointer_cast<WebImageDownloaderOperation>(n.object.object());
            std::lock_guard lock(mutex);
            urls.push_back(op ? op->request().url() : "?");
            wakeMainLoop();
        });
    fd::Subscription stop = fd::NotificationCenter::defaultCenter().subscribe(
        WebImageDownloadStopNotification, fd::Value(), [this](const fd::Notification& n) {
            std::lock_guard lock(mutex);
            // The tests tell two kinds of stop apart by the object: one that comes with an object
            // is counted as a cancelled download, one with nil as a normal end.
            stopsWithObject += n.object.isNil() ? 0 : 1;
        });
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return urls;
    }
    int cancelledStops()
    {
        std::lock_guard lock(mutex);
        return stopsWithObject;
    }
};

} // namespace webimage_download_test

using webimage_download_test::Reports;

class WebImageDownload : public tov::webimage_test::ImagePeerSuite {
protected:
    // For operations run directly; a downloader is not involved here, so neither its joining nor
    // its order plays a part.
    fd::Ref<dispatch::OperationQueue> queue_ = dispatch::OperationQueue::make("test.downloads");
};

TEST_F(WebImageDownload, EachAnswerGivesOneFinalReport)
{
    struct Case {
        std::string url;
        int width; // 0: no image
        bool animated;
        const char* domain;
        long code;
    };
    // An HTTP failure puts the status itself in the URL error domain. An empty body and the two
    // refused for size use the image domain with code 0, and a server that closes without
    // answering counts as a lost connection. The domain is null for the successes, where it is not
    // read.
    const Case cases[] = {
        {peer_->url("photo.jpg"), 64, false, nullptr, 0},
        {peer_->url("alpha.png"), 40, false, nullptr, 0},
        {peer_->url("anim.gif"), 8, true, nullptr, 0},
        {peer_->url("missing.jpg"), 0, false, net::kURLErrorDomain, 404},
        {peer_->url("empty.jpg"), 0, false, kWebImageErrorDomain, 0},
        {peer_->url("huge.jpg"), 0, false, kWebImageErrorDomain, 0},
        {peer_->url("over-cap.jpg"), 0, false, kWebImageErrorDomain, 0},
        {peer_->silentURL(), 0, false, net::kURLErrorDomain,
         static_cast<long>(net::URLErrorCode::NetworkConnectionLost)},
        {"not a url", 0, false, net::kURLErrorDomain, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Reports reports;
        // Made before the operation is queued, so that no notification of this case is missed.
        webimage_download_test::StartOrder notes;
        auto op = webimage_download_test::operation(c.url, 0, reports);
        queue_->addOperation(op);
        ASSERT_TRUE(webimage_download_test::waitForFinal(reports));
        // The final report can arrive before the operation has changed its state, so the flags are
        // checked only after this wait.
        op->waitUntilFinished(10);
        EXPECT_TRUE(op->isFinished());
        EXPECT_FALSE(op->isExecuting());
        // Held to the end of the round, which is why the lists are read directly here.
        std::lock_guard lock(reports.mutex);
        ASSERT_EQ(reports.finals.size(), 1u);
        const auto& final = reports.finals[0];
        if (c.width) {
            ASSERT_TRUE(final.image);
            EXPECT_FALSE(final.error);
            EXPECT_EQ(final.image->bitmap().width(), static_cast<std::uint32_t>(c.width));
            EXPECT_EQ(final.image->isAnimated(), c.animated);
            if (c.animated) {
                EXPECT_EQ(final.image->frames().size(), 3u);
            } else {
                // An animation is left out of this check because forced decoding returns it
                // unchanged.
                EXPECT_EQ(final.image->bitmap().alphaMode(), gfx::AlphaMode::Premultiplied); // force-decoded
            }
            ASSERT_TRUE(final.data);
            // The name after the last slash finds the served file: ".../photo.jpg" gives
            // "photo.jpg". The caller gets the bytes as sent, even when the image was decoded
            // anew.
            EXPECT_EQ(*final.data, peer_->bytes(c.url.substr(c.url.rfind('/') + 1)));
        } else {
            EXPECT_FALSE(final.image);
            EXPECT_FALSE(final.data);
            EXPECT_TRUE(webimage_download_test::isError(final.error, c.domain, c.code))
                << (final.error ? final.error->description() : "no error");
        }
        // A refused body never got as far as sizing a buffer by its length.
        for (std::int64_t expected : reports.expected)
            EXPECT_LE(expected, static_cast<std::int64_t>(ImagePeer::kBodyCap));
        if (c.code == 404) {
            EXPECT_EQ(reports.expected, (std::vector<std::int64_t>{-1})); // no report with the expected size
        }
        // The cancel block belongs to cancelling alone; a download that fails must not call it.
        EXPECT_EQ(reports.cancels, 0);
        EXPECT_EQ(notes.cancelledStops(), 0);
    }
}

TEST_F(WebImageDownload, PartialImagesOnTheMainQueueOnlyWithAKnownLength)
{
    struct Case {
        std::string url;
        bool partials;         // with a length: partial images, each on the main queue
        std::int64_t expected; // the expected size of every report after the first
    };
    // The length of the whole file, which every progress report after the first should name when
    // the server sends a length.
    const auto size = static_cast<std::int64_t>(peer_->bytes("progressive.jpg").size());
    const Case cases[] = {
        {peer_->slowURL("progressive.jpg"), true, size},
        {peer_->gzipURL("progressive.jpg"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Reports reports;
        queue_->addOperation(webimage_download_test::operation(c.url, WebImageDownloaderProgressiveDownload, reports));
        ASSERT_TRUE(webimage_download_test::waitForFinal(reports));
        std::lock_guard lock(reports.mutex);
        // Compares two truth values, so the zipped answer must give no partial image at all and
        // the other at least one.
        EXPECT_EQ(reports.partials > 0, c.partials);
        EXPECT_FALSE(reports.partialOffMain);
        EXPECT_FALSE(reports.partialAfterFinal);
        ASSERT_TRUE(reports.finals[0].image);
        EXPECT_EQ(reports.finals[0].image->bitmap().width(), 640u);
        // Holds for the zipped answer too: the data handed over is the unpacked file.
        EXPECT_EQ(*reports.finals[0].data, peer_->bytes("progressive.jpg"));
        ASSERT_GE(reports.expected.size(), 3u);
        // The first report is made before the length is known, hence -1. After it the value is the
        // file's size, or 0 for the zipped answer, whose length on arrival is unknown.
        EXPECT_EQ(reports.expected[0], -1);
        for (std::size_t i = 1; i < reports.expected.size(); ++i)
            EXPECT_EQ(reports.expected[i], c.expected);
    }
}

TEST_F(WebImageDownload, PartialImagesNeverWaitForTheMainThread)
{
    // The main thread takes nothing until the download is over: partial
    // images must not hold it up, and none is shown after the final report.
    Reports reports;
    // A promise cannot be copied but a std::function must be, so the block holds it through a
    // shared pointer.
    auto finalSeen = std::make_shared<std::promise<void>>();
    auto inner = reports.completed();
    auto op = std::make_shared<WebImageDownloaderOperation>(
        net::URLRequest(peer_->slowURL("progressive.jpg") + "?blocked"), WebImageDownloaderProgressiveDownload,
        reports.progress(),
        [inner, finalSeen](const fd::Ref<gfx::Image>& image, const WebImageData& data,
                           const std::optional<fd::Error>& error, bool finished) {
            inner(image, data, error, finished);
            // Setting a promise twice throws, so this also relies on there being a single finished
            // report.
            if (finished)
                finalSeen->set_value();
        },
        nullptr);
    queue_->addOperation(op);
    // Blocks the main thread on purpose instead of pumping its loop. Whatever the download sends
    // to the main queue stays there until the line below.
    ASSERT_EQ(finalSeen->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // With a false condition and no time to wait, this just lets the main queue run what has piled
    // up. The partial images among it must be dropped, as the final report is already out.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.partials, 0);
    ASSERT_TRUE(reports.finals[0].image);
    EXPECT_GT(reports.expected.size(), 3u); // it came in many pieces
}

TEST_F(WebImageDownload, TheTimeOutCountsFromTheLastBytes)
{
    dispatch::VirtualClock clock;
    const double began = clock.now();
    // Throttled: runs well past 10 s of program time, never 10 s without bytes.
    Reports slow;
    queue_->addOperation(webimage_download_test::operation(peer_->slowURL("progressive.jpg"), 0, slow));
    std::uint32_t seen = 0;
    // Each round waits for new bytes and then moves the clock by 4 s. No gap reaches 10 s, but
    // three rounds make 12, so a limit counted from the start of the download would end it.
    while (slow.finalCount() == 0) {
        // The second condition ends the wait when the final report comes without further bytes;
        // otherwise the last round would wait in vain.
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return slow.receivedBytes() != seen || slow.finalCount(); }));
        seen = slow.receivedBytes();
        clock.advance(4);
    }
    // Makes sure the loop ran long enough to tell the two ways of counting apart.
    EXPECT_GT(clock.now() - began, 10);
    {
        std::lock_guard lock(slow.mutex);
        EXPECT_TRUE(slow.finals[0].image) << (slow.finals[0].error ? slow.finals[0].error->description() : "");
    }

    // A peer that stops after the first bytes: timed out 10 s after them.
    tov::testing::LoopbackServer stalled;
    // The header promises 5000 bytes and 100 are sent, so the operation keeps waiting for the
    // other 4900.
    stalled.push({tov::testing::LoopbackServer::Action::Reply,
                  "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'x'), false});
    Reports stuck;
    queue_->addOperation(webimage_download_test::operation(stalled.url("/stall.jpg"), 0, stuck));
    // The clock may move only once the bytes have been taken in, because the countdown is measured
    // from them.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return stuck.receivedBytes() == 100; }));
    // After 9.5 s the limit is not reached; one more second makes 10.5 and passes it.
    clock.advance(9.5);
    EXPECT_EQ(stuck.finalCount(), 0u);
    clock.advance(1);
    ASSERT_TRUE(webimage_download_test::waitForFinal(stuck));
    std::lock_guard lock(stuck.mutex);
    EXPECT_TRUE(webimage_download_test::isError(stuck.finals[0].error, net::kURLErrorDomain, -1001));
    // The error must name the address that failed, so a caller with several downloads can tell
    // which it was.
    EXPECT_EQ(stuck.finals[0].error->userInfo()[net::kURLErrorFailingURLStringKey].stringValue(),
              stalled.url("/stall.jpg"));
}

TEST_F(WebImageDownload, CancelledOperationsReportNothing)
{
    webimage_download_test::StartOrder notes;
    // Before it starts: finished without running.
    Reports early;
    auto before = webimage_download_test::operation(peer_->url("photo.jpg"), 0, early);
    // Cancelled twice, here and below, to show that the cancel block still runs once.
    before->cancel();
    before->cancel();
    // A cancelled operation still goes through the queue, and must end up finished there;
    // otherwise the wait on it would run its full time.
    queue_->addOperation(before);
    before->waitUntilFinished(10);
    EXPECT_TRUE(before->isFinished());

    // While bytes come.
    Reports running;
    auto during = webimage_download_test::operation(peer_->slowURL("progressive.jpg"), 0, running);
    queue_->addOperation(during);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return running.receivedBytes() > 0; }));
    during->cancel();
    // Checked with no wait in between: cancelling a running operation finishes it before the call
    // returns.
    EXPECT_TRUE(during->isFinished());
    EXPECT_FALSE(during->isExecuting());
    const auto reportsAtCancel = running.expected.size();
    during->cancel();
    // The rest of the body would take seconds; nothing of it is told.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(running.expected.size(), reportsAtCancel);
    EXPECT_EQ(early.cancels, 1);
    EXPECT_EQ(running.cancels, 1);
    EXPECT_EQ(early.finalCount() + running.finalCount(), 0u);
    EXPECT_EQ(notes.cancelledStops(), 1); // only the running one had a connection
    // The operation cancelled beforehand never announced a start.
    EXPECT_EQ(notes.seen().size(), 1u);
}

TEST_F(WebImageDownload, ADealedBlockReplacesTheBytes)
{
    Reports reports;
    const auto& png = peer_->bytes("alpha.png");
    // The block receives the decoded photo, 64 wide, and returns the bytes of another picture.
    // Those are decoded in turn, so the final image is 40 wide and the data is the PNG.
    auto op = webimage_download_test::operation(peer_->url("photo.jpg"), 0, reports,
                                                [&](const fd::Ref<gfx::Image>& image, const WebImageData&) {
                                                    EXPECT_EQ(image->bitmap().width(), 64u);
                                                    return std::make_shared<const std::vector<std::uint8_t>>(png);
                                                });
    queue_->addOperation(op);
    ASSERT_TRUE(webimage_download_test::waitForFinal(reports));
    std::lock_guard lock(reports.mutex);
    ASSERT_TRUE(reports.finals[0].image);
    EXPECT_EQ(reports.finals[0].image->bitmap().width(), 40u);
    EXPECT_EQ(*reports.finals[0].data, png);
}

TEST_F(WebImageDownload, JoinedCallersShareOneDownload)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    const std::string url = peer_->slowURL("join.jpg");
    Reports first;
    Reports second;
    std::vector<int> order;
    std::mutex orderMutex;
    // Wraps a caller's block so that it notes its number first. The number and the inner block are
    // captured by value, because the parameters are gone by the time the download reports.
    auto completedInOrder = [&](Reports& reports, int who) {
        return [&, who, inner = reports.completed()](const fd::Ref<gfx::Image>& i, const WebImageData& d,
                                                     const std::optional<fd::Error>& e, bool f) {
            {
                // Released before the inner block runs, so the two mutexes are not held together.
                std::lock_guard lock(orderMutex);
                order.push_back(who);
            }
            inner(i, d, e, f);
        };
    };
    auto a = downloader->downloadImageWithURL(url, 0, first.progress(), completedInOrder(first, 1));
    auto b = downloader->downloadImageWithURL(url, 0, second.progress(), completedInOrder(second, 2));
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // Both calls are kept in one list under the URL, one entry a caller, although a single
    // download serves them.
    EXPECT_EQ(downloader->callbacksForURL(url).size(), 2u);
    // Waiting for the second is enough: the callers are told in the order they joined, so the
    // first already has its report.
    ASSERT_TRUE(webimage_download_test::waitForFinal(second));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The list is gone by the time the last caller is told, which lets a later request start
    // afresh.
    EXPECT_TRUE(downloader->callbacksForURL(url).empty());
    {
        std::scoped_lock lock(first.mutex, second.mutex);
        ASSERT_TRUE(first.finals[0].image);
        // Equal pointers: the picture is decoded once and the result shared.
        EXPECT_EQ(first.finals[0].image, second.finals[0].image);
        EXPECT_EQ(first.finals[0].data, second.finals[0].data);
        // The second may join after the first report: it hears the rest.
        ASSERT_LE(second.expected.size(), first.expected.size());
        // Compared from the back, since what the second hears must be the tail of what the first
        // heard. If the first has {-1, n, n} and the second {n, n}, the last two agree and the
        // check holds.
        EXPECT_TRUE(std::equal(second.expected.rbegin(), second.expected.rend(), first.expected.rbegin()));
    }
    EXPECT_EQ(peer_->requestsFor("/slow/join.jpg", 1u), 1u);

    // Once the list is gone a new request downloads again.
    Reports third;
    downloader->downloadImageWithURL(url, 0, {}, third.completed());
    ASSERT_TRUE(webimage_download_test::waitForFinal(third));
    EXPECT_EQ(peer_->requestsFor("/slow/join.jpg", 2u), 2u);
}

TEST_F(WebImageDownload, ACallersCancelDropsOnlyItsOwnBlocks)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    webimage_download_test::StartOrder notes;
    const std::string url = peer_->slowURL("progressive.jpg") + "?joined";
    // In spite of the names, it is the caller with "stays" that cancels and the one with "leaves"
    // that gets the picture.
    Reports stays;
    Reports leaves;
    auto a = downloader->downloadImageWithURL(url, 0, stays.progress(), stays.completed());
    auto b = downloader->downloadImageWithURL(url, 0, leaves.progress(), leaves.completed());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return stays.receivedBytes() > 0; }));
    a->cancel(); // the first caller goes; the download goes on for the other
    ASSERT_TRUE(webimage_download_test::waitForFinal(leaves));
    EXPECT_EQ(stays.finalCount(), 0u);
    // No stop with an object was posted, so the shared operation itself was not cancelled.
    EXPECT_EQ(notes.cancelledStops(), 0);

    // When the last caller cancels, the download stops.
    const std::string other = peer_->slowURL("progressive.jpg") + "?both";
    Reports c;
    Reports d;
    auto hc = downloader->downloadImageWithURL(other, 0, c.progress(), c.completed());
    auto hd = downloader->downloadImageWithURL(other, 0, d.progress(), d.completed());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return c.receivedBytes() > 0; }));
    hc->cancel();
    EXPECT_EQ(notes.cancelledStops(), 0);
    hd->cancel();
    // The second cancel leaves no caller. The stop is announced before the call returns, so
    // nothing has to be awaited.
    EXPECT_EQ(notes.cancelledStops(), 1);
    EXPECT_TRUE(downloader->callbacksForURL(other).empty());
    // The condition cannot become true; the second is there for a late report to show itself.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(c.finalCount() + d.finalCount(), 0u);
}

TEST_F(WebImageDownload, LastInFirstOutStartsTheNewestWaitingDownload)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    downloader->setExecutionOrder(WebImageDownloaderLIFOExecutionOrder);
    // The order test depends on this limit: two slow downloads fill both places and whatever
    // follows has to wait.
    EXPECT_EQ(downloader->maxConcurrentDownloads(), 2);
    webimage_download_test::StartOrder notes;
    std::vector<std::unique_ptr<Reports>> reports;
    auto load = [&](const std::string& url) {
        // The blocks keep the address of their Reports, so each lives in its own allocation; a
        // growing vector moves the pointers and not the objects.
        reports.push_back(std::make_unique<Reports>());
        downloader->downloadImageWithURL(url, 0, {}, reports.back()->completed());
    };
    load(peer_->slowURL("progressive.jpg") + "?A");
    // A must have started before B is added, and B before the rest. Otherwise newest first could
    // change the first two places and leave a slot free for C.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return notes.seen().size() == 1; }));
    load(peer_->slowURL("progressive.jpg") + "?B");
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return notes.seen().size() == 2; }));
    for (const char* name : {"?C", "?D", "?E"})
        load(peer_->url("photo.jpg") + name);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] {
        return std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r->finalCount() == 1; });
    }));
    const auto started = notes.seen();
    ASSERT_EQ(started.size(), 5u);
    // C, D and E were queued in that order, so the places that come free go to E, then D, then C.
    EXPECT_EQ(started[2], peer_->url("photo.jpg") + "?E");
    EXPECT_EQ(started[3], peer_->url("photo.jpg") + "?D");
    EXPECT_EQ(started[4], peer_->url("photo.jpg") + "?C");
}

TEST_F(WebImageDownload, NoURLAnswersAtOnceWithNothing)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    int calls = 0;
    // Starts as true so that the check below fails unless the block really passed false.
    bool finishedFlag = true;
    auto handle = downloader->downloadImageWithURL("", 0, {},
                                                   [&](const fd::Ref<gfx::Image>& image, const WebImageData&,
                                                       const std::optional<fd::Error>& error, bool finished) {
                                                       ++calls;
                                                       finishedFlag = finished;
                                                       EXPECT_FALSE(image);
                                                       EXPECT_FALSE(error);
                                                   });
    EXPECT_FALSE(handle);
    // The main loop is not pumped before this, so the block must have run inside the call. With no
    // image and no error, the false flag and the empty handle are the signs that nothing was
    // started.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(finishedFlag);
}

TEST_F(WebImageDownload, HeadersAndLimitsApplyToLaterRequests)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    // The field is asked for in lower case and set below as "Accept": header names are compared
    // without regard to case.
    EXPECT_EQ(downloader->valueForHTTPHeaderField("accept"), std::string(wi_acceptedImageTypes()));
    downloader->setMaxConcurrentDownloads(3);
    EXPECT_EQ(downloader->maxConcurrentDownloads(), 3);
    struct Case {
        std::optional<std::string> accept;
        const char* query;
        std::string logged;
    };
    // An absent value removes the field, so the second request goes out with the transport's
    // default. The queries let the log lines of the three requests be told apart.
    const Case cases[] = {
        {std::string(wi_acceptedImageTypes()), "?h1", std::string(wi_acceptedImageTypes())},
        {std::nullopt, "?h2", "*/*"}, // the transport's own default
        {"image/png", "?h3", "image/png"},
    };
    for (const Case& c : cases) {
        // The header is changed before the request it should apply to is made, and the answer is
        // awaited before the next change.
        downloader->setValue(c.accept, "Accept");
        Reports reports;
        downloader->downloadImageWithURL(peer_->url("alpha.png") + c.query, 0, {}, reports.completed());
        ASSERT_TRUE(webimage_download_test::waitForFinal(reports));
    }
    // nginx logs a request after its answer went out: wait for the lines.
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] {
        for (const Case& c : cases) {
            if (peer_->acceptsFor(std::string("/img/alpha.png") + c.query).empty())
                return false;
        }
        return true;
    }));
    // Compares with a list of one, so a request sent twice would fail as well as a wrong header.
    for (const Case& c : cases)
        EXPECT_EQ(peer_->acceptsFor(std::string("/img/alpha.png") + c.query), std::vector<std::string>{c.logged});
}

TEST_F(WebImageDownload, ACancelFromAnotherThreadMidDownloadIsFollowedByNoReport)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> lateReports{0};
    std::atomic<std::uint32_t> received{0};
    std::promise<void> underWay;
    // Several reports can pass the threshold. The exchange lets the first one through alone, as a
    // second set_value would throw.
    std::atomic<bool> signalled{false};
    auto handle = downloader->downloadImageWithURL(
        peer_->slowURL("progressive.jpg") + "?threads", WebImageDownloaderProgressiveDownload,
        [&](std::uint32_t got, std::int64_t) {
            // Adds 1 for a report that begins after cancel has returned. A report already running
            // while cancel is being called is allowed.
            lateReports += cancelReturned ? 1 : 0;
            received = got;
            if (got > 4000 && !signalled.exchange(true))
                underWay.set_value();
        },
        [&](const fd::Ref<gfx::Image>&, const WebImageData&, const std::optional<fd::Error>&, bool) {
            lateReports += cancelReturned ? 1 : 0;
        });
    auto future = underWay.get_future();
    // Polls the future without waiting, so the main loop keeps running; blocking on it would hold
    // up the partial images meant to be in progress.
    ASSERT_TRUE(tov::testing::runMainLoopUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    std::thread canceller([&] {
        handle->cancel();
        // Set only after cancel has come back, since the promise of no further reports starts
        // there.
        cancelReturned = true;
        wakeMainLoop();
    });
    // Partial images keep coming to the main queue meanwhile.
    tov::testing::runMainLoopUntil([&] { return cancelReturned.load(); });
    canceller.join();
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(lateReports, 0);
    // Fewer bytes than the file has: the download was cut short and had not simply ended before
    // the cancel.
    EXPECT_LT(received, peer_->bytes("progressive.jpg").size());
}

// The prefetcher against nginx: how many loads are in flight, the counts the
// block gets, an empty list, and a new list replacing one under way.
#include "http/webimage/WebImagePrefetcher.h"
#include "http/webimage/WebImageDownloader.h"
#include "http/webimage/WebImagePeer.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;

// Gives a prefetcher lists of URLs and checks it from three sides: its counters, the block it
// calls, and the requests nginx logged. prefetchURLs starts the first loads and returns, and the
// main loop then has to run for the list to finish. Each test has its own prefetcher, so the
// counters start fresh.
class WebImagePrefetcherSuite : public tov::webimage_test::ImagePeerSuite {
protected:
    tov::testing::TestHome home_;
    fd::Ref<WebImagePrefetcher> prefetcher_ = std::make_shared<WebImagePrefetcher>();
};

TEST_F(WebImagePrefetcherSuite, ThreeInFlightAndOneReportForTheList)
{
    EXPECT_EQ(prefetcher_->options(), WebImageLowPriority);
    EXPECT_EQ(prefetcher_->maxConcurrentDownloads(), 3u);
    EXPECT_EQ(prefetcher_->manager()->imageDownloader()->maxConcurrentDownloads(), 3);
    // With a manager of its own, the prefetcher can cancel its loads without touching those of the
    // shared manager.
    EXPECT_NE(prefetcher_->manager(), WebImageManager::sharedManager());
    // The queries make five distinct URLs out of four files, so photo.jpg is loaded and counted
    // twice.
    const std::vector<std::string> urls = {
        peer_->url("photo.jpg") + "?p1", peer_->url("alpha.png") + "?p2", peer_->url("missing.jpg") + "?p3",
        peer_->url("anim.gif") + "?p4",  peer_->url("photo.jpg") + "?p5",
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    prefetcher_->prefetchURLs(
        urls, [&](std::uint32_t finished, std::uint32_t skipped) { calls.emplace_back(finished, skipped); });
    // Read before the loop runs: three of the five loads have been requested, and the other two
    // must wait for a free place.
    EXPECT_EQ(prefetcher_->requestedCount(), 3u);
    EXPECT_EQ(prefetcher_->prefetchURLs(), urls);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !calls.empty(); }));
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    // One call for the whole list. Finished counts all five, the failed one included, and skipped
    // counts the one that brought no image, missing.jpg.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 1}}));
    EXPECT_EQ(prefetcher_->finishedCount(), 5u);
    EXPECT_EQ(prefetcher_->skippedCount(), 1u);
    // Cutting from "/img/" drops the scheme, host and port and leaves the target as the log has
    // it.
    for (const auto& url : urls)
        EXPECT_EQ(peer_->requestsFor(url.substr(url.find("/img/")), 1u), 1u) << url;
}

TEST_F(WebImagePrefetcherSuite, AnEmptyListStartsNothing)
{
    bool called = false;
    prefetcher_->prefetchURLs({}, [&](std::uint32_t, std::uint32_t) { called = true; });
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    // An empty list is not reported as finished with zero counts: the block is not called at all.
    EXPECT_FALSE(called);
    EXPECT_EQ(prefetcher_->requestedCount(), 0u);
    EXPECT_FALSE(prefetcher_->manager()->isRunning());
}

TEST_F(WebImagePrefetcherSuite, ANewListCancelsTheOneUnderWay)
{
    bool firstCalled = false;
    // The throttled path keeps both loads running when the second list arrives.
    prefetcher_->prefetchURLs({peer_->slowURL("progressive.jpg") + "?l1", peer_->slowURL("progressive.jpg") + "?l2"},
                              [&](std::uint32_t, std::uint32_t) { firstCalled = true; });
    EXPECT_EQ(prefetcher_->requestedCount(), 2u);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> second;
    prefetcher_->prefetchURLs({peer_->url("photo.jpg") + "?l3"}, [&](std::uint32_t finished, std::uint32_t skipped) {
        second.emplace(finished, skipped);
    });
    // The count starts over with the new list: 1, not 3.
    EXPECT_EQ(prefetcher_->requestedCount(), 1u);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
    // Allows a second for a late report from the replaced list, which must not come.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(firstCalled);
}

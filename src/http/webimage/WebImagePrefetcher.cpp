// Prefetching: at most maxConcurrentDownloads URLs in flight, each finished
// one starting the next, one report at the end.
#include "http/webimage/WebImagePrefetcher.h"

#include "dispatch/Clock.h"
#include "foundation/Log.h"
#include "http/webimage/WebImageDownloader.h"

namespace tov {

// Loads a list of URLs through a manager of its own, whose images go to the shared cache, where
// the shared manager finds them later. prefetchURLs starts the first few, and finishedOne counts
// each final answer, starts the next URL and reports once all are in. The counters belong to the
// current list, and list_ numbers it: cancelPrefetching raises the number, so late answers to an
// old list are ignored. The counters have no lock.
const fd::Ref<WebImagePrefetcher>& WebImagePrefetcher::sharedImagePrefetcher()
{
    static const fd::Ref<WebImagePrefetcher> shared = std::make_shared<WebImagePrefetcher>();
    return shared;
}

WebImagePrefetcher::WebImagePrefetcher() : manager_(std::make_shared<WebImageManager>())
{
    // Applies to this manager's own downloader, so downloads of other managers keep their limit.
    setMaxConcurrentDownloads(3);
}

std::uint32_t WebImagePrefetcher::maxConcurrentDownloads() const
{
    return static_cast<std::uint32_t>(manager_->imageDownloader()->maxConcurrentDownloads());
}

void WebImagePrefetcher::setMaxConcurrentDownloads(std::uint32_t count)
{
    manager_->imageDownloader()->setMaxConcurrentDownloads(static_cast<int>(count));
}

void WebImagePrefetcher::prefetchURLs(std::vector<std::string> urls, CompletionBlock completion)
{
    // Must come before the new list is stored, since it clears the URLs and counters and moves to
    // a new list number.
    cancelPrefetching();
    startedTime_ = dispatch::Clock::now();
    prefetchURLs_ = std::move(urls);
    completionBlock_ = std::move(completion);
    const std::uint32_t limit = maxConcurrentDownloads();
    for (std::size_t i = 0; i < prefetchURLs_.size() && i < limit; ++i)
        startPrefetchingAtIndex(i);
}

void WebImagePrefetcher::startPrefetchingAtIndex(std::size_t index)
{
    if (index >= prefetchURLs_.size())
        return;
    // Counted before the request is made, because a memory hit on the main thread answers before
    // downloadWithURL returns, and finishedOne reads this count to choose the next index.
    ++requestedCount_;
    auto self = std::static_pointer_cast<WebImagePrefetcher>(shared_from_this());
    const std::uint64_t list = list_;
    (void)manager_->downloadWithURL(prefetchURLs_[index], options_, {},
                                    [self, list](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>&,
                                                 WebImageCacheType, bool finished) {
                                        // Partial images are passed over, so that they do not
                                        // count as finished URLs.
                                        if (finished)
                                            self->finishedOne(list, image != nullptr);
                                    });
}

// On the main thread.
void WebImagePrefetcher::finishedOne(std::uint64_t list, bool gotImage)
{
    if (list != list_)
        return; // an answer of a cancelled list
    ++finishedCount_;
    if (gotImage) {
        fd::logDebug("Prefetched %u out of %zu", finishedCount_, prefetchURLs_.size());
    } else {
        fd::logDebug("Prefetched %u out of %zu (Failed)", finishedCount_, prefetchURLs_.size());
        ++skippedCount_;
    }
    // requestedCount_ is also the index of the next URL. With five URLs and three started, posted
    // answers one and two start indexes 3 and 4, three and four only count, and the fifth makes
    // both counts 5 and ends the list.
    if (requestedCount_ < prefetchURLs_.size()) {
        startPrefetchingAtIndex(requestedCount_);
        return;
    }
    if (finishedCount_ != requestedCount_)
        return;
    reportStatus();
    // Taken out before the call, so the completion may start a new prefetch and set its own block
    // without this one overwriting it. The finished count includes failures: five URLs with one
    // failed give (5, 1).
    auto completion = std::move(completionBlock_);
    completionBlock_ = nullptr;
    if (completion)
        completion(finishedCount_, skippedCount_);
}

void WebImagePrefetcher::cancelPrefetching()
{
    // Raised before cancelAll, because cancelled requests can still answer and must not count
    // towards the next list.
    ++list_;
    prefetchURLs_.clear();
    requestedCount_ = 0;
    skippedCount_ = 0;
    finishedCount_ = 0;
    manager_->cancelAll();
}

void WebImagePrefetcher::reportStatus() const
{
    // Relies on the list still being in place, so it has to run before the completion, which may
    // replace it.
    const auto total = static_cast<std::uint32_t>(prefetchURLs_.size());
    fd::logDebug("Finished prefetching (%u successful, %u skipped, timeElasped %.2f)", total - skippedCount_, skippedCount_,
            dispatch::Clock::now() - startedTime_);
}

} // namespace tov

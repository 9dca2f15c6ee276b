// The image manager: cache lookups, downloads, storing, the failed-URL set
// and the main-queue delivery of every answer.
#include "http/webimage/WebImageManager.h"

#include "dispatch/Clock.h"
#include "dispatch/Operation.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/URL.h"
#include "graphics/Image.h"
#include "http/webimage/WebImageDownloader.h"
#include "network/URLError.h"

#include <algorithm>

namespace tov {

namespace {

// Failures of the way there, not of the image: worth trying again at once.
bool isPassingFailure(const fd::Error& error)
{
    // Codes are compared only within the URL error domain, because the same number in another
    // domain, such as kWebImageErrorDomain, would mean something else. Such an error counts as
    // lasting.
    if (error.domain() != net::kURLErrorDomain)
        return false;
    switch (error.code()) {
    case -999:  // cancelled
    case -1001: // timed out
    case -1003: // host not found
    case -1004: // cannot connect
    case -1005: // connection lost
    case -1006: // DNS lookup failed
    case -1009: // not connected to the Internet
    case -1018: // roaming off
    case -1020: // data not allowed
        return true;
    // Everything not listed, for example -1100, is put down to the URL itself, and noteFailure
    // will remember it.
    default: return false;
    }
}

// The two option sets number their bits differently, so each bit is carried over by name.
// WebImageLowPriority is 2 here but 1 for the downloader. WebImageRetryFailed and
// WebImageCacheMemoryOnly have no counterpart and are dropped, as the manager acts on them itself.
WebImageDownloaderOptions downloaderOptions(WebImageOptions options, bool cached)
{
    WebImageDownloaderOptions out = 0;
    if (options & WebImageLowPriority)
        out |= WebImageDownloaderLowPriority;
    if (options & WebImageProgressiveDownload)
        out |= WebImageDownloaderProgressiveDownload;
    if (options & WebImageRefreshCached)
        out |= WebImageDownloaderUseNSURLCache;
    // With a cached image already in the caller's hands, partial images would replace a whole
    // picture with an incomplete one, so the progressive bit is taken out again. Progressive plus
    // refresh (8 | 16) gives 2 | 4 = 6 without a cached image, and 4 | 8 = 12 with one.
    if (cached && (options & WebImageRefreshCached)) {
        out &= ~WebImageDownloaderProgressiveDownload;
        out |= WebImageDownloaderIgnoreCachedResponse;
    }
    return out;
}

// Posted to the main queue; run at once only when allowed and already there.
void onMain(dispatch::Block block, bool mayRunHere = false)
{
    // Callers that leave mayRunHere false are posted even from the main thread, so their block
    // cannot run before the current call has returned.
    if (mayRunHere && dispatch::RunLoop::isMainThread()) {
        block();
        return;
    }
    dispatch::Queue::main()->async(std::move(block));
}

} // namespace

// What one request carries from the cache lookup to the download reports. The callbacks share it
// by pointer, so it lives as long as one of them may still run.
struct WebImageManager::Request {
    fd::Ref<WebImageCombinedOperation> operation;
    std::string url;
    std::string key;
    WebImageOptions options = 0;
    WebImageDownloaderProgressBlock progress;
    WebImageCompletedWithFinishedBlock completed;
    WebImageDownloaderDealedBlock dealed;
    // Written by cacheAnswered before the download starts and read by downloadReported, possibly
    // on another queue. Setting it after the start would let an early report see the old value.
    bool hadCachedImage = false;
};

// ---- WebImageCombinedOperation ------------------------------------------

void WebImageCombinedOperation::cancel()
{
    // Everything to be run is moved out under the lock and called after it. The cancel block may
    // wait for a download report on another thread, and that report takes mutex_ in isCancelled(),
    // so calling it with the lock held could deadlock. Because the members are moved out, a second
    // cancel() finds nothing left to run.
    fd::Ref<dispatch::Operation> cacheOperation;
    WebImageNoParamsBlock cancelBlock;
    WebImageNoParamsBlock leave;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cacheOperation = std::move(cacheOperation_);
        cancelBlock = std::move(cancelBlock_);
        leave = std::move(leaveRunning_);
    }
    if (cacheOperation)
        cacheOperation->cancel();
    if (cancelBlock)
        cancelBlock();
    if (leave)
        leave();
}

bool WebImageCombinedOperation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// The download may start just as another thread cancels. Checking cancelled_ and storing the block
// under one lock leaves no gap: either cancel() finds the block, or this call sees the flag and
// runs it, outside the lock.
void WebImageCombinedOperation::setCancelBlock(WebImageNoParamsBlock block)
{
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            cancelBlock_ = std::move(block);
            return;
        }
    }
    if (block)
        block();
}

// Closes the same gap for the cache lookup: a lookup handed over after cancel() is cancelled here
// instead of being kept. A null operation is accepted.
void WebImageCombinedOperation::setCacheOperation(fd::Ref<dispatch::Operation> operation)
{
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            cacheOperation_ = std::move(operation);
            return;
        }
    }
    if (operation)
        operation->cancel();
}

// Null once cancel() has taken the lookup out.
fd::Ref<dispatch::Operation> WebImageCombinedOperation::cacheOperation() const
{
    std::lock_guard lock(mutex_);
    return cacheOperation_;
}

// ---- WebImageManager ------------------------------------------------------

const fd::Ref<WebImageManager>& WebImageManager::sharedManager()
{
    // The manager must be owned by a shared pointer, since requests call shared_from_this() to
    // keep it alive until they are answered.
    static const fd::Ref<WebImageManager> shared = std::make_shared<WebImageManager>();
    return shared;
}

fd::Ref<WebImageCache> WebImageManager::createCache()
{
    return WebImageCache::sharedImageCache();
}

WebImageManager::WebImageManager() : WebImageManager(createCache()) {}

// The cache may be shared between managers but the downloader is not, so settings made on this
// downloader leave other managers' downloads alone.
WebImageManager::WebImageManager(fd::Ref<WebImageCache> cache)
    : imageCache_(std::move(cache)), imageDownloader_(std::make_shared<WebImageDownloader>())
{}

WebImageManager::~WebImageManager() = default;

void WebImageManager::setDelegate(std::weak_ptr<WebImageManagerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void WebImageManager::setCacheKeyFilter(std::function<std::string(const std::string&)> filter)
{
    std::lock_guard lock(mutex_);
    cacheKeyFilter_ = std::move(filter);
}

std::string WebImageManager::cacheKeyForURL(const std::string& url) const
{
    // The filter is copied and called outside the lock, so it may take its time or call back into
    // the manager without deadlocking on mutex_.
    std::function<std::string(const std::string&)> filter;
    {
        std::lock_guard lock(mutex_);
        filter = cacheKeyFilter_;
    }
    if (filter)
        return filter(url);
    auto parsed = fd::URL::parse(url);
    return parsed ? parsed->absoluteString() : url;
}

fd::Ref<WebImageCombinedOperation> WebImageManager::downloadWithURL(const fd::Value& url, WebImageOptions options,
                                                                    WebImageDownloaderProgressBlock progress,
                                                                    WebImageCompletedWithFinishedBlock completed)
{
    // Anything but text becomes an empty string, which the overload below turns away with the same
    // error as an unusable URL.
    return downloadWithURL(url.isText() ? url.stringValue() : std::string(), options, std::move(progress),
                           std::move(completed));
}

void WebImageManager::downloadWithURL(const std::string& url, WebImageCompletedWithFinishedBlock completed)
{
    (void)sharedManager()->downloadWithURL(url, WebImageRetryFailed | WebImageLowPriority, {}, std::move(completed));
}

fd::Ref<WebImageCombinedOperation> WebImageManager::downloadWithURL(const std::string& url, WebImageOptions options,
                                                                    WebImageDownloaderProgressBlock progress,
                                                                    WebImageCompletedWithFinishedBlock completed,
                                                                    WebImageDownloaderDealedBlock dealed)
{
    auto operation = std::make_shared<WebImageCombinedOperation>();
    auto parsed = fd::URL::parse(url);
    const bool usable = parsed && !url.empty();
    // These requests are answered without touching the cache, so a URL that failed lately is
    // refused even if an image for it is stored. The returned operation never enters the running
    // list, and cancelling it does not stop the posted answer.
    if (!usable || !completed || (hasFailed(url) && !(options & WebImageRetryFailed))) {
        if (completed)
            onMain([completed, url] {
                completed(nullptr, net::urlError(net::URLErrorCode::FileDoesNotExist, url), WebImageCacheType::None,
                          true);
            });
        return operation;
    }
    auto request = std::make_shared<Request>();
    request->operation = operation;
    request->url = parsed->absoluteString();
    // The key is made from the text as given, so a filter sees the caller's own spelling, while
    // the download, the delegate and the failed set use the absolute text.
    request->key = cacheKeyForURL(url);
    request->options = options;
    request->progress = std::move(progress);
    request->completed = std::move(completed);
    request->dealed = std::move(dealed);
    {
        // The operation must be listed before the cache is asked. A memory hit answers inside
        // queryDiskCacheForKey, and its leaveRunning() would find nothing to remove, leaving the
        // operation listed for good if it were added afterwards.
        std::lock_guard lock(runningMutex_);
        runningOperations_.push_back(operation);
    }
    std::weak_ptr<WebImageManager> weak = std::static_pointer_cast<WebImageManager>(shared_from_this());
    // A plain pointer used only for comparison. A counted reference in leaveRunning_ would make
    // the operation own itself, and the weak manager reference keeps an operation held by a caller
    // from prolonging the manager's life.
    const WebImageCombinedOperation* identity = operation.get();
    {
        std::lock_guard lock(operation->mutex_);
        operation->leaveRunning_ = [weak, identity] {
            if (auto self = weak.lock())
                self->leaveRunning(identity);
        };
    }
    auto self = std::static_pointer_cast<WebImageManager>(shared_from_this());
    // The callback holds the manager and the request until the lookup answers. On a memory hit it
    // has already run by the time setCacheOperation is called.
    operation->setCacheOperation(imageCache_->queryDiskCacheForKey(
        request->key, [self, request](const fd::Ref<gfx::Image>& image, WebImageCacheType type) {
            self->cacheAnswered(request, image, type);
        }));
    return operation;
}

// On the caller's thread for a memory hit, on the main thread after a disk lookup.
void WebImageManager::cacheAnswered(const std::shared_ptr<Request>& request, const fd::Ref<gfx::Image>& image,
                                    WebImageCacheType cacheType)
{
    auto operation = request->operation;
    // Cancelled during the lookup: the request ends here without calling the completion.
    if (operation->isCancelled()) {
        leaveRunning(operation.get());
        return;
    }
    std::shared_ptr<WebImageManagerDelegate> delegate;
    {
        // Only the lock on the weak pointer is taken under mutex_. The strong reference then keeps
        // the delegate alive through the call below, which runs unlocked so that the delegate may
        // use the manager.
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    const bool refresh = request->options & WebImageRefreshCached;
    auto completed = request->completed;
    // The delegate is asked only when a download is wanted, that is, with no image or with a
    // refresh. If it refuses, control falls to the end of the method: a refresh still delivers the
    // cached image, and a miss delivers a null image without an error.
    if ((!image || refresh) && (!delegate || delegate->shouldDownloadImageForURL(*this, request->url))) {
        // A refresh delivers the cached image first, marked finished, and a new image from the
        // download comes as a second finished answer. The completion must therefore cope with
        // being called twice.
        if (image)
            onMain([completed, image, cacheType] { completed(image, std::nullopt, cacheType, true); }, true);
        request->hadCachedImage = image != nullptr;
        auto self = std::static_pointer_cast<WebImageManager>(shared_from_this());
        auto handle = imageDownloader_->downloadImageWithURL(
            request->url, downloaderOptions(request->options, image != nullptr), request->progress,
            [self, request](const fd::Ref<gfx::Image>& downloaded, const WebImageData& data,
                            const std::optional<fd::Error>& error,
                            bool finished) { self->downloadReported(request, downloaded, data, error, finished); },
            request->dealed);
        // If the operation was cancelled while the download was being started, setCancelBlock runs
        // this at once, so the download does not go on unowned.
        operation->setCancelBlock([handle] {
            if (handle)
                handle->cancel();
        });
        return;
    }
    onMain(
        [completed, image, cacheType] {
            if (image)
                completed(image, std::nullopt, cacheType, true);
            else
                completed(nullptr, std::nullopt, WebImageCacheType::None, true);
        },
        true);
    leaveRunning(operation.get());
}

// On the download operation's queue (partial images: the main queue).
void WebImageManager::downloadReported(const std::shared_ptr<Request>& request, const fd::Ref<gfx::Image>& downloaded,
                                       const WebImageData& data, const std::optional<fd::Error>& error, bool finished)
{
    auto operation = request->operation;
    auto completed = request->completed;
    auto self = std::static_pointer_cast<WebImageManager>(shared_from_this());
    // A finished operation leaves the running list before its answer is
    // posted, so whoever hears the answer finds the manager idle.
    auto finish = [self, operation, finished] {
        if (finished)
            self->leaveRunning(operation.get());
    };
    // Reached when the flag is already set but the download has not yet been stopped. The
    // completion still gets an answer, with neither image nor error.
    if (operation->isCancelled()) {
        finish();
        onMain([completed, finished] { completed(nullptr, std::nullopt, WebImageCacheType::None, finished); });
        return;
    }
    if (error) {
        // Only a final error can put the URL in the failed set.
        if (finished)
            noteFailure(request->url, *error);
        finish();
        onMain([completed, error, finished] { completed(nullptr, error, WebImageCacheType::None, finished); });
        return;
    }
    const bool toDisk = !(request->options & WebImageCacheMemoryOnly);
    // A refresh that brings neither image nor error has nothing newer to show. No second answer is
    // posted, since cacheAnswered has delivered the cached image.
    if ((request->options & WebImageRefreshCached) && request->hadCachedImage && !downloaded) {
        finish(); // the caller has the cached image already
        return;
    }
    std::shared_ptr<WebImageManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    // Animated images skip the transform and are stored and delivered as they came. Transforming
    // happens on a global queue, so a slow delegate holds up neither the download's queue nor the
    // main thread.
    if (downloaded && !downloaded->isAnimated() && delegate && delegate->transformsDownloadedImages()) {
        dispatch::Queue::global(dispatch::QueuePriority::High)
            ->async([self, request, delegate, downloaded, data, finished, toDisk, completed, finish] {
                auto transformed = delegate->transformDownloadedImage(*self, downloaded, request->url);
                // Partial images are transformed for display but never stored. A null result is
                // not stored either, and is delivered as a null image without an error.
                if (transformed && finished) {
                    // The downloaded bytes describe the untransformed picture, so they go to the
                    // cache only when the delegate returned the very same object. Otherwise an
                    // empty span is passed, or the stored bytes would not match the image.
                    const bool same = transformed == downloaded;
                    self->imageCache_->storeImage(transformed,
                                                  same && data ? std::span(*data) : std::span<const std::uint8_t>(),
                                                  request->key, toDisk);
                }
                // Left until after the transform and the store, so the manager counts as running
                // while either is going on.
                finish();
                onMain([completed, transformed, finished] {
                    completed(transformed, std::nullopt, WebImageCacheType::None, finished);
                });
            });
        return;
    }
    // Stored before the answer is posted, so a request after it finds the image.
    if (downloaded && finished)
        imageCache_->storeImage(downloaded, data ? std::span(*data) : std::span<const std::uint8_t>(), request->key,
                                toDisk);
    finish();
    onMain(
        [completed, downloaded, finished] { completed(downloaded, std::nullopt, WebImageCacheType::None, finished); });
}

void WebImageManager::leaveRunning(const WebImageCombinedOperation* operation)
{
    fd::Ref<WebImageCombinedOperation> leaving; // released outside the lock
    std::lock_guard lock(runningMutex_);
    auto it = std::find_if(runningOperations_.begin(), runningOperations_.end(),
                           [operation](const auto& running) { return running.get() == operation; });
    // Not finding it is normal: cancel() and a late report may both remove the same operation, and
    // cancelAll() empties the list beforehand.
    if (it == runningOperations_.end())
        return;
    leaving = std::move(*it);
    runningOperations_.erase(it);
}

void WebImageManager::cancelAll()
{
    std::vector<fd::Ref<WebImageCombinedOperation>> running;
    {
        std::lock_guard lock(runningMutex_);
        // Swapping makes the manager idle at once and limits the loop to the requests present now.
        // One added while the loop runs is not cancelled.
        running.swap(runningOperations_);
    }
    // Outside the lock: cancelling waits out reports, which leave this list.
    for (const auto& operation : running)
        operation->cancel();
}

bool WebImageManager::isRunning() const
{
    std::lock_guard lock(runningMutex_);
    return !runningOperations_.empty();
}

std::vector<fd::Ref<WebImageCombinedOperation>> WebImageManager::runningOperations() const
{
    // A copy, so the caller can walk it while operations come and go.
    std::lock_guard lock(runningMutex_);
    return runningOperations_;
}

bool WebImageManager::hasFailed(const std::string& url) const
{
    auto parsed = fd::URL::parse(url);
    if (!parsed)
        return false;
    // Looked up by absolute text, the form noteFailure is given. An entry blocks only while its
    // time lies ahead: a failure at 1000 s refuses requests until 1300 s, and at exactly 1300 s
    // the URL is tried again.
    std::lock_guard lock(failedMutex_);
    auto it = failedURLs_.find(parsed->absoluteString());
    return it != failedURLs_.end() && it->second > dispatch::Clock::nowNanos();
}

void WebImageManager::noteFailure(const std::string& url, const fd::Error& error)
{
    if (isPassingFailure(error))
        return;
    const dispatch::Nanos now = dispatch::Clock::nowNanos();
    std::lock_guard lock(failedMutex_);
    // Expired entries are dropped only here, before the size is checked, so that they do not push
    // out one still in force. The test is the exact opposite of the one in hasFailed.
    std::erase_if(failedURLs_, [now](const auto& entry) { return entry.second <= now; });
    // A URL already in the map is overwritten below without growing it, so nothing has to make
    // room. A new one arriving at 256 entries removes one first, which keeps the size at 256.
    if (failedURLs_.size() >= kMaxFailedURLs && !failedURLs_.contains(url)) {
        // Full: the entry closest to expiry goes first.
        auto oldest = std::min_element(failedURLs_.begin(), failedURLs_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        failedURLs_.erase(oldest);
    }
    failedURLs_[url] = dispatch::addNanos(now, dispatch::toNanos(kFailedURLLifetime));
}

std::vector<std::string> WebImageManager::failedURLs() const
{
    const dispatch::Nanos now = dispatch::Clock::nowNanos();
    std::vector<std::string> urls;
    std::lock_guard lock(failedMutex_);
    // Expired entries stay in the map until the next failure is noted, so they are filtered out
    // here.
    for (const auto& [url, until] : failedURLs_)
        if (until > now)
            urls.push_back(url);
    return urls;
}

} // namespace tov

// The image downloader: requests built from its headers, one operation per
// URL, the table of waiting callers behind a barrier queue, and the order
// in which queued downloads start.
#include "http/webimage/WebImageDownloader.h"

#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "http/webimage/WebImageDecoding.h"

#include <algorithm>

namespace tov {

// One caller's share of a download: cancelling drops only its blocks; the
// last one out stops the download.
class WebImageDownloader::Handle : public WebImageOperation {
public:
    // The URL finds the entry in URLCallbacks_ and the caller id picks one set of blocks in it, so
    // two requests for the same URL can be cancelled apart.
    Handle(std::weak_ptr<WebImageDownloader> downloader, std::string url, std::uint64_t caller)
        : downloader_(std::move(downloader)), url_(std::move(url)), caller_(caller)
    {}
    void cancel() override
    {
        // The weak reference lets a handle outlive the downloader; cancelling it then does
        // nothing.
        if (auto downloader = downloader_.lock())
            downloader->dropCaller(url_, caller_);
    }

private:
    std::weak_ptr<WebImageDownloader> downloader_;
    std::string url_;
    std::uint64_t caller_;
};

const fd::Ref<WebImageDownloader>& WebImageDownloader::sharedDownloader()
{
    static const fd::Ref<WebImageDownloader> shared = std::make_shared<WebImageDownloader>();
    return shared;
}

WebImageDownloader::WebImageDownloader()
    : downloadQueue_(dispatch::OperationQueue::make("com.quillmoss.WebImageDownloader")),
      barrierQueue_(dispatch::Queue::concurrent("com.quillmoss.WebImageDownloaderBarrierQueue")),
      HTTPHeaders_{{"Accept", std::string(wi_acceptedImageTypes())}}
{
    downloadQueue_->setMaxConcurrentOperationCount(2);
}

WebImageDownloader::~WebImageDownloader()
{
    // Weak references to this object no longer lock by now, so the blocks built in makeOperation
    // return at once and the waiting callers hear nothing of this cancellation.
    downloadQueue_->cancelAllOperations();
}

int WebImageDownloader::maxConcurrentDownloads() const
{
    return static_cast<int>(downloadQueue_->maxConcurrentOperationCount());
}

void WebImageDownloader::setMaxConcurrentDownloads(int count)
{
    downloadQueue_->setMaxConcurrentOperationCount(count);
}

WebImageDownloaderExecutionOrder WebImageDownloader::executionOrder() const
{
    std::lock_guard lock(mutex_);
    return executionOrder_;
}

void WebImageDownloader::setExecutionOrder(WebImageDownloaderExecutionOrder order)
{
    std::lock_guard lock(mutex_);
    executionOrder_ = order;
}

// Affects only requests built afterwards: makeOperation copies the fields into each request under
// the same mutex.
void WebImageDownloader::setValue(std::optional<std::string> value, std::string_view field)
{
    std::lock_guard lock(mutex_);
    auto* existing = net::findHeaderField(HTTPHeaders_, field);
    if (!value) {
        // findHeaderField gives a pointer into the vector, so its distance from data() is the
        // index to erase; the third field gives 2.
        if (existing)
            HTTPHeaders_.erase(HTTPHeaders_.begin() + (existing - HTTPHeaders_.data()));
        return;
    }
    if (existing) {
        existing->second = std::move(*value);
        return;
    }
    HTTPHeaders_.emplace_back(std::string(field), std::move(*value));
}

std::optional<std::string> WebImageDownloader::valueForHTTPHeaderField(std::string_view field) const
{
    std::lock_guard lock(mutex_);
    return net::headerValue(HTTPHeaders_, field);
}

// Only the first caller's options and dealed block reach the operation; a caller joining a pending
// URL adds its progress and completion blocks and nothing else. The downloader must be owned by a
// shared_ptr, since shared_from_this is used here and in makeOperation.
fd::Ref<WebImageOperation> WebImageDownloader::downloadImageWithURL(const std::string& url,
                                                                    WebImageDownloaderOptions options,
                                                                    WebImageDownloaderProgressBlock progress,
                                                                    WebImageDownloaderCompletedBlock completed,
                                                                    WebImageDownloaderDealedBlock dealed)
{
    if (url.empty()) {
        if (completed)
            completed(nullptr, nullptr, std::nullopt, false);
        return nullptr;
    }
    std::uint64_t caller = 0;
    // Adding a caller, and for the first one making and queuing the download, is one step.
    barrierQueue_->syncBarrier([&] {
        // Callers and downloads draw from one counter. On a new downloader the first request takes
        // caller 1 and download 2, and a second request for the same URL takes caller 3 and joins
        // download 2.
        caller = nextId_++;
        auto [it, first] = URLCallbacks_.try_emplace(url);
        it->second.entries.push_back(CallbackEntry{caller, std::move(progress), std::move(completed)});
        if (!first)
            return;
        it->second.download = nextId_++;
        auto operation = makeOperation(url, it->second.download, options, std::move(dealed));
        // The table's reference is weak, so an entry does not keep its operation alive.
        it->second.operation = operation;
        // The operation may start on another thread right away, but its reports look up callers
        // through barrierQueue_ and so wait until this barrier ends.
        downloadQueue_->addOperation(operation);
        // Taken only after makeOperation has returned, because that method locks the same
        // non-recursive mutex to read the headers.
        std::lock_guard lock(mutex_);
        // The previous operation is made to wait for the new one. With A, B and C added in turn
        // and none started, A waits for B and B for C, so C runs first.
        if (executionOrder_ == WebImageDownloaderLIFOExecutionOrder) {
            // The newest waiting download goes first.
            if (auto last = lastAddedOperation_.lock())
                last->addDependency(operation);
            lastAddedOperation_ = operation;
        }
    });
    auto self = std::static_pointer_cast<WebImageDownloader>(shared_from_this());
    return std::make_shared<Handle>(self, url, caller);
}

// Runs inside the caller's barrier, so it must not enter barrierQueue_ itself; the three blocks it
// builds do so later, when the operation calls them.
fd::Ref<WebImageDownloaderOperation> WebImageDownloader::makeOperation(const std::string& url, std::uint64_t download,
                                                                       WebImageDownloaderOptions options,
                                                                       WebImageDownloaderDealedBlock dealed)
{
    net::URLRequest request(url,
                            (options & WebImageDownloaderUseNSURLCache)
                                ? net::URLRequestCachePolicy::UseProtocolCachePolicy
                                : net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                            15.0);
    request.setHTTPShouldUsePipelining(true);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, value] : HTTPHeaders_)
            request.setValue(value, name);
    }
    // The operation's blocks hold the downloader weakly, so a running download does not keep it
    // alive.
    std::weak_ptr<WebImageDownloader> weak = std::static_pointer_cast<WebImageDownloader>(shared_from_this());
    auto progress = [weak, url](std::uint32_t received, std::int64_t expected) {
        auto self = weak.lock();
        if (!self)
            return;
        for (const CallbackEntry& entry : self->callbacksForURL(url))
            if (entry.progress)
                entry.progress(received, expected);
    };
    auto completed = [weak, url, download](const fd::Ref<gfx::Image>& image, const WebImageData& data,
                                           const std::optional<fd::Error>& error, bool finished) {
        auto self = weak.lock();
        if (!self)
            return;
        // A partial image leaves the callers in the table for the next report, while the final one
        // removes them. Either way the blocks run on a local list after the barrier has ended, so
        // they may call the downloader again without waiting on themselves.
        auto entries = finished ? self->takeCallbacks(url, download) : self->callbacksForURL(url);
        for (const CallbackEntry& entry : entries)
            if (entry.completed)
                entry.completed(image, data, error, finished);
    };
    // When the cancel came from dropCaller the entry is already gone, or belongs to a newer
    // download that the id check leaves alone.
    auto cancelled = [weak, url, download] {
        if (auto self = weak.lock())
            (void)self->takeCallbacks(url, download);
    };
    return std::make_shared<WebImageDownloaderOperation>(std::move(request), options, std::move(progress),
                                                         std::move(completed), std::move(cancelled), std::move(dealed));
}

std::vector<WebImageDownloader::CallbackEntry> WebImageDownloader::callbacksForURL(const std::string& url) const
{
    std::vector<CallbackEntry> entries;
    // A plain sync is enough for reading: it may share the queue with other reads but not with the
    // barriers that change the table.
    barrierQueue_->sync([&] {
        if (auto it = URLCallbacks_.find(url); it != URLCallbacks_.end())
            entries = it->second.entries;
    });
    return entries;
}

std::vector<WebImageDownloader::CallbackEntry> WebImageDownloader::takeCallbacks(const std::string& url,
                                                                                 std::uint64_t download)
{
    std::vector<CallbackEntry> entries;
    barrierQueue_->syncBarrier([&] {
        auto it = URLCallbacks_.find(url);
        // If download 2 is dropped and the URL is requested again as caller 3 and download 4, a
        // late call for 2 finds 4 here and gets an empty list.
        if (it == URLCallbacks_.end() || it->second.download != download)
            return; // a later download of the URL owns the list now
        entries = std::move(it->second.entries);
        URLCallbacks_.erase(it);
    });
    return entries;
}

void WebImageDownloader::dropCaller(const std::string& url, std::uint64_t caller)
{
    fd::Ref<WebImageDownloaderOperation> orphaned;
    barrierQueue_->syncBarrier([&] {
        auto it = URLCallbacks_.find(url);
        if (it == URLCallbacks_.end())
            return;
        auto& entries = it->second.entries;
        auto gone = std::remove_if(entries.begin(), entries.end(),
                                   [caller](const CallbackEntry& entry) { return entry.caller == caller; });
        // A repeated cancel, or one from a caller missing from a newer download's list, ends here
        // without touching the others.
        if (gone == entries.end())
            return;
        entries.erase(gone, entries.end());
        if (!entries.empty())
            return;
        // Turned into a strong reference so the operation stays alive until it is cancelled below;
        // null if it has already gone.
        orphaned = it->second.operation.lock();
        // Erased in the same barrier that found the list empty, so the next request for the URL
        // starts a fresh download instead of joining one about to be cancelled.
        URLCallbacks_.erase(it);
    });
    // Outside the barrier: cancelling waits out a report, which may be waiting for the barrier.
    if (orphaned)
        orphaned->cancel();
}

} // namespace tov

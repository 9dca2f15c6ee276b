// One image download: connection events on the operation's own queue, the
// idle time-out, partial images, the final decode and report.
#include "http/webimage/WebImageDownloaderOperation.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URL.h"
#include "graphics/Image.h"
#include "graphics/ImageSource.h"
#include "http/webimage/WebImageDecoding.h"
#include "http/webimage/WebImageDownloader.h"
#include "network/BodyLimit.h"
#include "network/URLConnection.h"
#include "network/URLError.h"

#include <algorithm>

namespace tov {

namespace {

fd::Error zeroPixelsError()
{
    return fd::Error(
        kWebImageErrorDomain, 0,
        fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value("Downloaded image has 0 pixels")}}));
}

// A null image and one with a zero side both count as no pixels.
bool hasPixels(const fd::Ref<gfx::Image>& image)
{
    return image && image->size().width > 0 && image->size().height > 0;
}

} // namespace

// The newest partial image waiting for the main queue; one post at a time.
struct WebImageDownloaderOperation::Progressive {
    std::mutex mutex;
    fd::Ref<gfx::Image> newest;
    // True while a block waits on the main queue; changed only under the mutex, together with
    // newest.
    bool posted = false;
};

WebImageDownloaderOperation::WebImageDownloaderOperation(net::URLRequest request, WebImageDownloaderOptions options,
                                                         WebImageDownloaderProgressBlock progress,
                                                         WebImageDownloaderCompletedBlock completed,
                                                         WebImageNoParamsBlock cancelled,
                                                         WebImageDownloaderDealedBlock dealed)
    : request_(std::move(request)), options_(options), dealedBlock_(std::move(dealed)),
      progressBlock_(std::move(progress)), completedBlock_(std::move(completed)), cancelBlock_(std::move(cancelled)),
      progressive_(std::make_shared<Progressive>())
{}

WebImageDownloaderOperation::~WebImageDownloaderOperation() = default;

std::int64_t WebImageDownloaderOperation::expectedSize() const
{
    return expectedSize_.load();
}

// Runs no network code itself: it creates the serial queue that begin(), the idle timer and the
// connection's events share, then returns. Fields such as lastActivity_ and imageData_ need no
// lock because they are used on that queue.
void WebImageDownloaderOperation::start()
{
    // An operation cancelled while still queued must nevertheless be marked finished, and cancel()
    // leaves that to this method.
    if (isCancelled()) {
        finishOnce();
        reset();
        return;
    }
    setExecuting(true);
    auto events = dispatch::Queue::serial("com.quillmoss.WebImageDownloaderOperation");
    {
        std::lock_guard lock(stateMutex_);
        events_ = events;
    }
    auto self = std::static_pointer_cast<WebImageDownloaderOperation>(shared_from_this());
    events->async([self] { self->begin(); });
}

// On the operation's queue.
void WebImageDownloaderOperation::begin()
{
    // A cancel between start() and this point found no connection and so did not finish the
    // operation; it is done here.
    if (cancelled_) {
        finishOnce();
        reset();
        return;
    }
    if (!fd::URL::parse(request_.url())) {
        reportAndFinish(nullptr, nullptr,
                        fd::Error(net::kURLErrorDomain, 0,
                                  fd::Value::dictionary(
                                      {{fd::kLocalizedDescriptionKey, fd::Value("Connection can't be initialized")}})));
        return;
    }
    auto self = std::static_pointer_cast<WebImageDownloaderOperation>(shared_from_this());
    // Shares ownership with self while pointing at the delegate base, so no second reference count
    // is created for the same object.
    std::shared_ptr<net::URLConnectionDelegate> delegate(self, static_cast<net::URLConnectionDelegate*>(this));
    // Created without starting, so the delegate queue is set and the connection stored for
    // cancel() before the first event can come.
    auto connection = net::URLConnection::connectionWithRequest(request_, delegate, net::URLConnection::Start::Later);
    connection->setDelegateQueue(events_);
    {
        std::lock_guard lock(stateMutex_);
        if (!cancelCalled_)
            connection_ = connection;
    }
    if (cancelled_) {
        finishOnce();
        reset();
        return;
    }
    connection->start();
    // Here -1 stands for a length not yet known; didReceiveResponse reports again with the real
    // length, or 0 when the server gave none.
    reportProgress(0, -1);
    // The progress block just called may have cancelled the download, and a start notification
    // must not follow the stop that cancel() posts.
    if (!cancelled_)
        fd::NotificationCenter::defaultCenter().post(WebImageDownloadStartNotification, self);
    // Set after start() without a race, since begin() still occupies the serial queue that
    // delivers the events.
    lastActivity_ = dispatch::Clock::now();
    armIdleTimer(kIdleTimeout);
}

// Fails the download once nothing has come for the whole idle time-out.
void WebImageDownloaderOperation::armIdleTimer(double delay)
{
    // Weak, so a pending timer does not hold a finished operation in memory.
    std::weak_ptr<WebImageDownloaderOperation> weak =
        std::static_pointer_cast<WebImageDownloaderOperation>(shared_from_this());
    events_->after(delay, [weak] {
        auto self = weak.lock();
        if (!self || self->isFinished() || self->cancelled_)
            return;
        const double idle = dispatch::Clock::now() - self->lastActivity_;
        if (idle < kIdleTimeout) {
            self->armIdleTimer(kIdleTimeout - idle);
            return;
        }
        fd::Ref<net::URLConnection> connection;
        {
            std::lock_guard lock(self->stateMutex_);
            // Moved out under the lock so that the timer and cancel() cannot both take the
            // connection; it is cancelled after the lock is released.
            connection = std::move(self->connection_);
        }
        if (connection)
            connection->cancel();
        self->fail(net::urlError(net::URLErrorCode::TimedOut, self->request_.url()));
    });
}

void WebImageDownloaderOperation::didReceiveResponse(net::URLConnection& connection,
                                                     const fd::Ref<net::HTTPURLResponse>& response)
{
    lastActivity_ = dispatch::Clock::now();
    // An error status ends the download without reading its body, and the status becomes the error
    // code: a 404 reports code 404.
    if (response->statusCode() >= 400) {
        connection.cancel();
        fd::NotificationCenter::defaultCenter().post(WebImageDownloadStopNotification);
        reportAndFinish(nullptr, nullptr, fd::Error(net::kURLErrorDomain, response->statusCode()));
        return;
    }
    // An unknown length arrives as a negative number and becomes 0, which also turns partial
    // images off in didReceiveData.
    const std::int64_t expected = std::max<std::int64_t>(response->expectedContentLength(), 0);
    expectedSize_ = expected;
    reportProgress(0, expected);
    // The connection refused a longer body already; the cap bounds the buffer anyway.
    imageData_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, net::maximumBodyLength())));
}

void WebImageDownloaderOperation::didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data)
{
    lastActivity_ = dispatch::Clock::now();
    if (cancelled_)
        return;
    imageData_.insert(imageData_.end(), data.begin(), data.end());
    const auto total = static_cast<std::int64_t>(imageData_.size());
    const std::int64_t expected = expectedSize_;
    bool wantsPartials = false;
    // Partial images need a known length, because only that tells an incomplete body from a
    // complete one.
    if ((options_ & WebImageDownloaderProgressiveDownload) && expected > 0) {
        std::lock_guard lock(blocksMutex_);
        wantsPartials = completedBlock_ != nullptr;
    }
    if (wantsPartials) {
        // A new source is built for each piece and given the whole buffer so far, not just the new
        // bytes.
        gfx::ImageSource source;
        source.updateData(imageData_,
                          total == expected ? gfx::DataCompleteness::Final : gfx::DataCompleteness::Partial);
        // The size is read until the header has arrived; after that the two fields serve only as
        // the sign that a picture can be drawn.
        if (width_ + height_ == 0) {
            if (auto properties = source.properties(0)) {
                width_ = properties->pixelWidth;
                height_ = properties->pixelHeight;
            }
        }
        // The last piece gives no partial, as the final report brings the full image. With 1000
        // bytes expected, a total of 400 may show one and a total of 1000 does not.
        if (width_ + height_ != 0 && total < expected) {
            if (auto partial = wi_partialImage(source, key()))
                showPartial(std::move(partial));
        }
    }
    reportProgress(static_cast<std::uint32_t>(total), expected);
}

// Posts the newest partial image to the main queue; a post still waiting
// there takes the newer image instead of a second post.
void WebImageDownloaderOperation::showPartial(fd::Ref<gfx::Image> partial)
{
    auto progressive = progressive_;
    {
        std::lock_guard lock(progressive->mutex);
        progressive->newest = std::move(partial);
        if (progressive->posted)
            return;
        progressive->posted = true;
    }
    auto self = std::static_pointer_cast<WebImageDownloaderOperation>(shared_from_this());
    dispatch::Queue::main()->async([self, progressive] {
        fd::Ref<gfx::Image> image;
        {
            std::lock_guard lock(progressive->mutex);
            // Taking the image and clearing posted under one lock means a newer image either
            // replaces this one in time or posts a block of its own.
            image = std::move(progressive->newest);
            progressive->posted = false;
        }
        if (image)
            self->reportCompleted(image, nullptr, std::nullopt, false);
    });
}

std::optional<net::CachedURLResponse>
WebImageDownloaderOperation::willCacheResponse(net::URLConnection&, const net::CachedURLResponse& proposed)
{
    // connectionDidFinishLoading reads this flag when WebImageDownloaderIgnoreCachedResponse is
    // set.
    responseFromCached_ = false;
    if (request_.cachePolicy() == net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData)
        return std::nullopt;
    return proposed;
}

void WebImageDownloaderOperation::connectionDidFinishLoading(net::URLConnection&)
{
    {
        std::lock_guard lock(stateMutex_);
        // With the connection gone, a cancel() from here on neither posts a second stop
        // notification nor finishes the operation; this event does the finishing.
        connection_.reset();
    }
    fd::NotificationCenter::defaultCenter().post(WebImageDownloadStopNotification);
    bool wantsReport = false;
    {
        std::lock_guard lock(blocksMutex_);
        wantsReport = completedBlock_ != nullptr;
    }
    if (!wantsReport) {
        reportAndFinish(nullptr, nullptr, std::nullopt);
        return;
    }
    // The caller asked not to be given a cached reply, so it gets a final report with no image, no
    // data and no error.
    if ((options_ & WebImageDownloaderIgnoreCachedResponse) && responseFromCached_) {
        reportAndFinish(nullptr, nullptr, std::nullopt);
        return;
    }
    // Scaled for the key; force-decoded unless animated.
    auto image = wi_decodedImageWithData(imageData_, key());
    if (!hasPixels(image)) {
        reportAndFinish(nullptr, nullptr, zeroPixelsError());
        return;
    }
    // Moving the buffer avoids copying the body; imageData_ must not be read after this, which is
    // why the decode comes first.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(imageData_));
    WebImageData delivered = data;
    if (dealedBlock_) {
        // The block may answer with other bytes, so the image is decoded again from what it
        // returned to keep image and data matched. A null answer is not dereferenced and gives a
        // null image.
        delivered = dealedBlock_(image, data);
        auto rebuilt = delivered ? gfx::Image::decode(*delivered) : fd::ErrorOr<fd::Ref<gfx::Image>>(zeroPixelsError());
        image = rebuilt ? *rebuilt : nullptr;
    }
    reportAndFinish(image, delivered, std::nullopt);
}

void WebImageDownloaderOperation::didFailWithError(net::URLConnection&, const fd::Error& error)
{
    {
        std::lock_guard lock(stateMutex_);
        connection_.reset();
    }
    // A body over the cap is as good as no image.
    fail(net::isURLError(error, net::URLErrorCode::DataLengthExceedsMaximum) ? zeroPixelsError() : error);
}

void WebImageDownloaderOperation::fail(const fd::Error& error)
{
    fd::NotificationCenter::defaultCenter().post(WebImageDownloadStopNotification);
    reportAndFinish(nullptr, nullptr, error);
}

// The order matters: reset() drops the completion block, so the report must come first, and the
// operation counts as finished only once its callers have been told.
void WebImageDownloaderOperation::reportAndFinish(const fd::Ref<gfx::Image>& image, const WebImageData& data,
                                                  const std::optional<fd::Error>& error)
{
    reportCompleted(image, data, error, true);
    finishOnce();
    reset();
}

void WebImageDownloaderOperation::reportProgress(std::uint32_t received, std::int64_t expected)
{
    gate_.run([&] {
        WebImageDownloaderProgressBlock block;
        {
            std::lock_guard lock(blocksMutex_);
            // Copied so the lock is free while the block runs; the block may cancel the download,
            // and cancel() takes the same lock.
            block = progressBlock_;
        }
        if (block && !cancelled_)
            block(received, expected);
    });
}

// A partial image never follows the final report: both pass the gate.
void WebImageDownloaderOperation::reportCompleted(const fd::Ref<gfx::Image>& image, const WebImageData& data,
                                                  const std::optional<fd::Error>& error, bool finished)
{
    gate_.run([&] {
        WebImageDownloaderCompletedBlock block;
        {
            std::lock_guard lock(blocksMutex_);
            block = completedBlock_;
        }
        // Tested inside the gate, so a partial still waiting on the main queue when the final
        // report went out is dropped here.
        if (finalReported_ || cancelled_ || !block)
            return;
        // Set before the call, so it already holds while the final block runs.
        finalReported_ = finished;
        block(image, data, error, finished);
    });
}

// Several paths may try to finish the operation; done_ lets the first through and the others get
// false. The state setters run after the lock is released.
bool WebImageDownloaderOperation::finishOnce()
{
    {
        std::lock_guard lock(stateMutex_);
        if (done_)
            return false;
        done_ = true;
    }
    // An operation cancelled before it started was never executing, so only the finished state is
    // set.
    if (isExecuting())
        setExecuting(false);
    setFinished(true);
    return true;
}

void WebImageDownloaderOperation::cancel()
{
    fd::Ref<net::URLConnection> connection;
    {
        std::lock_guard lock(stateMutex_);
        // Makes a second cancel, or one after the finish, a no-op.
        if (done_ || cancelCalled_)
            return;
        cancelCalled_ = true;
        connection = std::move(connection_);
    }
    // Set before the waits below, so an event already running sees it and stops reporting early.
    cancelled_ = true;
    dispatch::Operation::cancel();
    // Both wait out an event or a report running on another thread.
    if (connection)
        connection->cancel();
    gate_.close();
    WebImageNoParamsBlock cancelBlock;
    {
        std::lock_guard lock(blocksMutex_);
        // Moved out under the lock so it runs at most once, and called without the lock because it
        // goes on to the downloader's barrier queue.
        cancelBlock = std::move(cancelBlock_);
    }
    if (cancelBlock)
        cancelBlock();
    // Taking the connection made this call responsible for the stop notification and the finish.
    // Without one, finishing is left to start(), begin() or the event under way.
    if (connection) {
        auto self = std::static_pointer_cast<WebImageDownloaderOperation>(shared_from_this());
        fd::NotificationCenter::defaultCenter().post(WebImageDownloadStopNotification, self);
        finishOnce();
    }
    reset();
}

void WebImageDownloaderOperation::reset()
{
    WebImageDownloaderProgressBlock progress;
    WebImageDownloaderCompletedBlock completed;
    WebImageNoParamsBlock cancelled;
    {
        // The blocks are released outside the lock: they may own anything.
        std::lock_guard lock(blocksMutex_);
        progress = std::move(progressBlock_);
        completed = std::move(completedBlock_);
        cancelled = std::move(cancelBlock_);
    }
    // The three blocks were declared before this guard, so they are destroyed after it unlocks and
    // their destructors run with neither mutex held.
    std::lock_guard lock(stateMutex_);
    connection_.reset();
}

} // namespace tov

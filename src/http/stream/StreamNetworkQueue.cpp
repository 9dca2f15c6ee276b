// The network queue: counting, progress sums, HEAD copies and the reports it
// passes on to its delegate.
#include "http/stream/StreamNetworkQueue.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Main.h"
#include "http/stream/StreamHTTPRequest.h"

#include <functional>

namespace tov {

fd::Ref<StreamNetworkQueue> StreamNetworkQueue::queue()
{
    return fd::make<StreamNetworkQueue>();
}

StreamNetworkQueue::StreamNetworkQueue() : dispatch::OperationQueue("StreamNetworkQueue")
{
    setMaxConcurrentOperationCount(4);
    // Starting suspended lets all requests be added before any runs. Accurate progress depends on
    // it, since addOperation makes HEAD copies only while the queue is suspended.
    setSuspended(true);
}

StreamNetworkQueue::~StreamNetworkQueue()
{
    // Nothing may report to a queue that is gone.
    for (const auto& op : operations())
        if (auto request = std::dynamic_pointer_cast<StreamHTTPRequest>(op))
            request->setQueue(nullptr);
}

fd::Ref<StreamRequestQueue> StreamNetworkQueue::asRequestQueue()
{
    // shared_from_this() yields the OperationQueue base, so it is cast down to this class first
    // and then converts to the StreamRequestQueue base. The queue must be owned by a shared
    // reference, as queue() provides.
    return std::static_pointer_cast<StreamNetworkQueue>(shared_from_this());
}

void StreamNetworkQueue::go()
{
    setSuspended(false);
}

void StreamNetworkQueue::reset()
{
    // This runs before mutex_ is taken. The event methods read the delegate and selectors under
    // that same non-recursive mutex, so a report made during the cancel would deadlock if it were
    // held.
    cancelAllOperations();
    {
        std::lock_guard lock(mutex_);
        delegate_.reset();
        uploadProgressDelegate_.reset();
        downloadProgressDelegate_.reset();
        requestDidStartSelector_ = nullptr;
        requestDidReceiveResponseHeadersSelector_ = nullptr;
        requestDidFailSelector_ = nullptr;
        requestDidFinishSelector_ = nullptr;
        queueDidFinishSelector_ = nullptr;
    }
    // After a reset nothing starts until go() is called again. The switches and user info keep
    // their values.
    setSuspended(true);
}

void StreamNetworkQueue::cancelAllOperations()
{
    // Only the byte counters are cleared here. requestsCount_ stays as it is, because it goes down
    // solely through requestFinished and requestFailed.
    bytesUploadedSoFar_ = 0;
    totalBytesToUpload_ = 0;
    bytesDownloadedSoFar_ = 0;
    totalBytesToDownload_ = 0;
    dispatch::OperationQueue::cancelAllOperations();
}

fd::Ref<StreamNetworkQueue> StreamNetworkQueue::copy() const
{
    auto made = queue();
    // Only this queue's mutex is needed, since no other thread can know the new queue yet. The
    // delegates are copied as weak references, so the copy doesn't keep them alive either.
    std::lock_guard lock(mutex_);
    made->delegate_ = delegate_;
    made->requestDidStartSelector_ = requestDidStartSelector_;
    made->requestDidReceiveResponseHeadersSelector_ = requestDidReceiveResponseHeadersSelector_;
    made->requestWillRedirectSelector_ = requestWillRedirectSelector_;
    made->requestDidFinishSelector_ = requestDidFinishSelector_;
    made->requestDidFailSelector_ = requestDidFailSelector_;
    made->queueDidFinishSelector_ = queueDidFinishSelector_;
    made->uploadProgressDelegate_ = uploadProgressDelegate_;
    made->downloadProgressDelegate_ = downloadProgressDelegate_;
    made->shouldCancelAllRequestsOnFailure_ = shouldCancelAllRequestsOnFailure_.load();
    made->showAccurateProgress_ = showAccurateProgress_.load();
    made->userInfo_ = userInfo_;
    return made;
}

// ---- Adding requests ----------------------------------------------------------------------

void StreamNetworkQueue::addOperation(dispatch::Block)
{
    // The null operation fails the cast in the other overload, so a block ends in the same
    // programming error report as any other non-request. The block itself is never run.
    addOperation(fd::Ref<dispatch::Operation>());
}

void StreamNetworkQueue::addOperation(const fd::Ref<dispatch::Operation>& op)
{
    auto request = std::dynamic_pointer_cast<StreamHTTPRequest>(op);
    if (!request) {
        dispatch::reportProgrammingError("AttemptToAddInvalidRequest: Attempted to add an object that was not an "
                                         "StreamHTTPRequest to an StreamNetworkQueue");
        return;
    }
    // Counted before the request is handed to the base queue, so one that ends at once lowers a
    // count that already includes it.
    ++requestsCount_;
    if (showAccurateProgress_) {
        request->buildPostBody();
        // A HEAD copy is made only for a GET, and only before the queue is running. A GET added
        // after go() runs without one.
        if (request->requestMethod() == "GET" && isSuspended()) {
            auto head = request->HEADRequest();
            addHEADOperation(head);
            // The dependency holds the GET back until its HEAD copy has ended, so the size can be
            // known before the body is loaded. It is set before the GET itself joins the queue.
            request->addDependency(head);
            if (request->shouldResetDownloadProgress()) {
                resetProgressDelegate(&StreamNetworkQueue::downloadProgressDelegate_);
                // The flag is cleared so that the same request doesn't ask for another reset
                // later.
                request->setShouldResetDownloadProgress(false);
            }
        }
        request->buildPostBody();
        // In accurate mode the upload total is in bytes, the sum of the body lengths of the
        // requests added.
        totalBytesToUpload_ += request->postLength();
    } else {
        // Without accurate progress the totals count requests, not bytes: each one adds 1 to both.
        // Five requests make a total of 5, and a reported amount of 1 then moves the progress to
        // 0.2.
        ++totalBytesToDownload_;
        ++totalBytesToUpload_;
    }
    if (request->shouldResetUploadProgress()) {
        resetProgressDelegate(&StreamNetworkQueue::uploadProgressDelegate_);
        request->setShouldResetUploadProgress(false);
    }
    // The mode and the queue are set before the hand-over, because a queue that isn't suspended
    // may start the request as soon as it is added.
    request->setShowAccurateProgress(showAccurateProgress_);
    request->setQueue(asRequestQueue());
    dispatch::OperationQueue::addOperation(op);
}

void StreamNetworkQueue::addHEADOperation(const fd::Ref<dispatch::Operation>& op)
{
    auto request = std::dynamic_pointer_cast<StreamHTTPRequest>(op);
    if (!request)
        return;
    request->setRequestMethod("HEAD");
    request->setQueuePriority(kHEADRequestPriority);
    request->setShowAccurateProgress(true);
    request->setQueue(asRequestQueue());
    // The base class method is called directly. This class's own addOperation would raise
    // requestsCount_, and the queue's end would then wait for the copy as well.
    dispatch::OperationQueue::addOperation(op);
}

// ---- Accessors ------------------------------------------------------------------------------

fd::Ref<StreamNetworkQueueDelegate> StreamNetworkQueue::delegate() const
{
    std::lock_guard lock(mutex_);
    // Delegates are held weakly, so this gives null once the delegate is gone, and every caller
    // has to test the result. The reference returned keeps the delegate alive while it is in use.
    return delegate_.lock();
}

void StreamNetworkQueue::setDelegate(const fd::Ref<StreamNetworkQueueDelegate>& delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Generates a locked getter and setter for one selector field. The lock is needed because a
// pointer to member can be larger than a machine word, so an unguarded read could see half of a
// new value.
#define TOV_QUEUE_SELECTOR(Type, getter, setter, field)                                                                \
    StreamNetworkQueue::Type StreamNetworkQueue::getter() const                                                        \
    {                                                                                                                  \
        std::lock_guard lock(mutex_);                                                                                  \
        return field;                                                                                                  \
    }                                                                                                                  \
    void StreamNetworkQueue::setter(Type s)                                                                            \
    {                                                                                                                  \
        std::lock_guard lock(mutex_);                                                                                  \
        field = s;                                                                                                     \
    }
TOV_QUEUE_SELECTOR(Selector, requestDidStartSelector, setRequestDidStartSelector, requestDidStartSelector_)
TOV_QUEUE_SELECTOR(HeadersSelector, requestDidReceiveResponseHeadersSelector,
                   setRequestDidReceiveResponseHeadersSelector, requestDidReceiveResponseHeadersSelector_)
TOV_QUEUE_SELECTOR(RedirectSelector, requestWillRedirectSelector, setRequestWillRedirectSelector,
                   requestWillRedirectSelector_)
TOV_QUEUE_SELECTOR(Selector, requestDidFinishSelector, setRequestDidFinishSelector, requestDidFinishSelector_)
TOV_QUEUE_SELECTOR(Selector, requestDidFailSelector, setRequestDidFailSelector, requestDidFailSelector_)
TOV_QUEUE_SELECTOR(QueueSelector, queueDidFinishSelector, setQueueDidFinishSelector, queueDidFinishSelector_)
#undef TOV_QUEUE_SELECTOR

fd::Ref<StreamProgressDelegate> StreamNetworkQueue::uploadProgressDelegate() const
{
    std::lock_guard lock(mutex_);
    return uploadProgressDelegate_.lock();
}

void StreamNetworkQueue::setUploadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate)
{
    {
        // The inner scope releases mutex_ before the reset. The block that sets the progress locks
        // the same mutex, so holding it here would deadlock if that block ran at once on this
        // thread.
        std::lock_guard lock(mutex_);
        uploadProgressDelegate_ = delegate;
    }
    resetProgressDelegate(&StreamNetworkQueue::uploadProgressDelegate_);
}

fd::Ref<StreamProgressDelegate> StreamNetworkQueue::downloadProgressDelegate() const
{
    std::lock_guard lock(mutex_);
    return downloadProgressDelegate_.lock();
}

void StreamNetworkQueue::setDownloadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate)
{
    {
        std::lock_guard lock(mutex_);
        downloadProgressDelegate_ = delegate;
    }
    resetProgressDelegate(&StreamNetworkQueue::downloadProgressDelegate_);
}

fd::Value StreamNetworkQueue::userInfo() const
{
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void StreamNetworkQueue::setUserInfo(fd::Value info)
{
    // Taken under mutex_ because userInfo() may be reading the value on another thread.
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(info);
}

// ---- Progress ---------------------------------------------------------------------------------

void StreamNetworkQueue::resetProgressDelegate(ProgressField field)
{
    // 0 of 1 gives a progress of exactly 0 without touching the byte counters.
    updateProgress(field, 0, 1);
}

void StreamNetworkQueue::updateProgress(ProgressField field, std::uint64_t progress, std::uint64_t total)
{
    // A total of 0 gives 0 instead of a division by zero. The division is done in double, since a
    // float can't hold large byte counts exactly: 250 of 1000 gives 0.25. The result isn't limited
    // to 1, so it depends on totals being raised before the bytes are reported.
    const auto value =
        static_cast<float>(total == 0 ? 0.0 : static_cast<double>(progress) / static_cast<double>(total));
    // The value is worked out now, but the block may run later. The weak reference means a waiting
    // block doesn't keep the queue alive, and it does nothing if the queue has gone.
    std::weak_ptr<dispatch::OperationQueue> weak = weak_from_this();
    // The field is read again on the main thread: a delegate cleared meanwhile hears nothing.
    dispatch::performOnMain([weak, field, value] {
        auto self = std::static_pointer_cast<StreamNetworkQueue>(weak.lock());
        if (!self)
            return;
        // The delegate is fetched under the lock but called after it is released, so its
        // setProgress may use the queue's accessors without deadlock. The field pointer selects
        // the upload or the download delegate.
        fd::Ref<StreamProgressDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            delegate = (self.get()->*field).lock();
        }
        if (delegate)
            delegate->setProgress(value);
    });
}

void StreamNetworkQueue::requestDidReceiveBytes(StreamHTTPRequest&, std::int64_t bytes)
{
    bytesDownloadedSoFar_ += static_cast<std::uint64_t>(bytes);
    // The sum above is kept even with no delegate, so one set later gets correct figures from the
    // next report on. The check only saves a needless trip to the main thread.
    if (downloadProgressDelegate())
        updateProgress(&StreamNetworkQueue::downloadProgressDelegate_, bytesDownloadedSoFar_, totalBytesToDownload_);
}

void StreamNetworkQueue::requestDidSendBytes(StreamHTTPRequest&, std::int64_t bytes)
{
    // Mirrors the download side with its own pair of counters, so the two progress values never
    // mix.
    bytesUploadedSoFar_ += static_cast<std::uint64_t>(bytes);
    if (uploadProgressDelegate())
        updateProgress(&StreamNetworkQueue::uploadProgressDelegate_, bytesUploadedSoFar_, totalBytesToUpload_);
}

void StreamNetworkQueue::requestIncrementDownloadSizeBy(StreamHTTPRequest&, std::int64_t amount)
{
    // A negative amount lowers the total: the cast wraps modulo 2^64 and so does the addition, so
    // 1000 with an amount of -200 becomes 800. The amount taken off must not exceed the current
    // total.
    totalBytesToDownload_ += static_cast<std::uint64_t>(amount);
}

void StreamNetworkQueue::requestIncrementUploadSizeBy(StreamHTTPRequest&, std::int64_t amount)
{
    // Relies on the same wrapping as the download total, so an earlier estimate can be corrected
    // downwards.
    totalBytesToUpload_ += static_cast<std::uint64_t>(amount);
}

// ---- Request events ---------------------------------------------------------------------------

void StreamNetworkQueue::requestStarted(StreamHTTPRequest& request)
{
    auto d = delegate();
    // Both a living delegate and a selector are needed; otherwise the event is dropped. No lock is
    // held during the call, so the handler may change the queue's delegate or selectors. A
    // selector that names a virtual method reaches the delegate's override.
    if (auto s = requestDidStartSelector(); d && s)
        ((*d).*s)(request);
}

void StreamNetworkQueue::requestDidReceiveResponseHeaders(StreamHTTPRequest& request,
                                                          const net::HTTPHeaderFields& headers)
{
    auto d = delegate();
    if (auto s = requestDidReceiveResponseHeadersSelector(); d && s)
        ((*d).*s)(request, headers);
}

void StreamNetworkQueue::requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& url)
{
    auto d = delegate();
    if (auto s = requestWillRedirectSelector(); d && s)
        ((*d).*s)(request, url);
}

void StreamNetworkQueue::requestFinished(StreamHTTPRequest& request)
{
    // The decrement and the read are one atomic step, and the local value decides who was last.
    // With three requests, left is 2, 1 and 0, so only the third goes on to report the queue's
    // end.
    const int left = --requestsCount_;
    auto d = delegate();
    if (auto s = requestDidFinishSelector(); d && s)
        ((*d).*s)(request);
    // The queue's end is reported after the last request's own report, and to the same delegate,
    // which d has kept alive in between.
    if (auto s = queueDidFinishSelector(); left == 0 && d && s)
        ((*d).*s)(*this);
}

void StreamNetworkQueue::requestFailed(StreamHTTPRequest& request)
{
    // A failure lowers the count just as a finish does, so a queue whose last request fails still
    // reports its end.
    const int left = --requestsCount_;
    auto d = delegate();
    if (auto s = requestDidFailSelector(); d && s)
        ((*d).*s)(request);
    if (auto s = queueDidFinishSelector(); left == 0 && d && s)
        ((*d).*s)(*this);
    // Cancelling comes after the delegate has heard of the failure that caused it. It also zeroes
    // the byte counters. With left at 0 there are no other counted requests to stop.
    if (shouldCancelAllRequestsOnFailure_ && left > 0)
        cancelAllOperations();
}

bool StreamNetworkQueue::confirmsRedirects() const
{
    auto d = delegate();
    auto s = requestWillRedirectSelector();
    // A selector alone isn't enough: the delegate must also say that it responds to it. Without a
    // delegate the answer is no.
    return d && s && d->respondsToRedirectSelector(s);
}

bool StreamNetworkQueue::answersAuthenticationChallenges() const
{
    auto d = delegate();
    // With no delegate the answer is no, so a caller doesn't wait for credentials that nobody
    // would supply.
    return d && d->answersAuthenticationChallenges();
}

void StreamNetworkQueue::authenticationNeededForRequest(StreamHTTPRequest& request)
{
    // The delegate is asked again here because it may have been replaced or released since
    // answersAuthenticationChallenges() was called. In that case nothing is passed on.
    if (auto d = delegate(); d && d->answersAuthenticationChallenges())
        d->authenticationNeededForRequest(request);
}

bool StreamNetworkQueue::answersProxyAuthenticationChallenges() const
{
    auto d = delegate();
    return d && d->answersProxyAuthenticationChallenges();
}

void StreamNetworkQueue::proxyAuthenticationNeededForRequest(StreamHTTPRequest& request)
{
    // Proxy challenges have their own question, so a delegate may handle server logins and leave
    // proxy logins alone, or the reverse.
    if (auto d = delegate(); d && d->answersProxyAuthenticationChallenges())
        d->proxyAuthenticationNeededForRequest(request);
}

} // namespace tov

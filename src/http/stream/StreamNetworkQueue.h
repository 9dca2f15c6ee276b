// An operation queue for stream HTTP requests: it tells one delegate of every
// request's start, headers, redirect, finish and failure and of its own end,
// sums the upload and download progress of all its requests for two progress
// delegates, can learn download sizes up front through HEAD copies run
// before their GETs (accurate progress), and cancels everything when one
// request fails. A new queue is suspended until go().
//
// The request library reports to the queue on the main thread. Adding
// anything that is not a StreamHTTPRequest is a programming error
// ("AttemptToAddInvalidRequest", reported and ignored). Requests hold their
// queue while they are in it.
#pragma once

#include "dispatch/OperationQueue.h"
#include "foundation/Value.h"
#include "http/stream/StreamHTTPRequestDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tov {

class StreamNetworkQueue;

// The queue's delegate: the request events arrive through the selectors the
// queue names (StreamHTTPRequestDelegate's selector types), the queue's end
// through a QueueSelector.
class StreamNetworkQueueDelegate : public StreamHTTPRequestDelegate {
public:
    using QueueSelector = void (StreamNetworkQueueDelegate::*)(StreamNetworkQueue&);
    virtual void queueFinished(StreamNetworkQueue&) {}
    virtual bool answersProxyAuthenticationChallenges() const { return false; }
};

class StreamNetworkQueue : public dispatch::OperationQueue, public StreamRequestQueue {
public:
    // A HEAD copy's queue priority: above every named priority.
    static constexpr int kHEADRequestPriority = 10;

    // Suspended, four requests at a time, cancelling all on a failure.
    static fd::Ref<StreamNetworkQueue> queue();
    StreamNetworkQueue();
    ~StreamNetworkQueue() override;

    void go();
    // Cancels everything, forgets the delegates and selectors (not the
    // redirect selector) and suspends the queue.
    void reset();
    // Zeroes the byte counters, then cancels every request.
    void cancelAllOperations();
    // A new suspended queue with this one's delegates, selectors, switches
    // and user info; no requests, no counters.
    fd::Ref<StreamNetworkQueue> copy() const;

    void addOperation(const fd::Ref<dispatch::Operation>& op);
    // Not a request: refused like any other non-request.
    void addOperation(dispatch::Block block);
    // Turns the request into a HEAD request of priority 10 with accurate
    // progress and adds it without counting it; a non-request is ignored.
    void addHEADOperation(const fd::Ref<dispatch::Operation>& op);

    // ---- Delegate and selectors --------------------------------------------------------
    fd::Ref<StreamNetworkQueueDelegate> delegate() const;
    void setDelegate(const fd::Ref<StreamNetworkQueueDelegate>& delegate);
    using Selector = StreamHTTPRequestDelegate::Selector;
    using HeadersSelector = StreamHTTPRequestDelegate::HeadersSelector;
    using RedirectSelector = StreamHTTPRequestDelegate::RedirectSelector;
    using QueueSelector = StreamNetworkQueueDelegate::QueueSelector;
    Selector requestDidStartSelector() const;
    void setRequestDidStartSelector(Selector s);
    HeadersSelector requestDidReceiveResponseHeadersSelector() const;
    void setRequestDidReceiveResponseHeadersSelector(HeadersSelector s);
    RedirectSelector requestWillRedirectSelector() const;
    void setRequestWillRedirectSelector(RedirectSelector s);
    Selector requestDidFinishSelector() const;
    void setRequestDidFinishSelector(Selector s);
    Selector requestDidFailSelector() const;
    void setRequestDidFailSelector(Selector s);
    QueueSelector queueDidFinishSelector() const;
    void setQueueDidFinishSelector(QueueSelector s);

    // ---- Progress ----------------------------------------------------------------------
    fd::Ref<StreamProgressDelegate> uploadProgressDelegate() const;
    // Stores the delegate and sets its progress to 0.
    void setUploadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate);
    fd::Ref<StreamProgressDelegate> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate);
    std::uint64_t bytesUploadedSoFar() const { return bytesUploadedSoFar_; }
    void setBytesUploadedSoFar(std::uint64_t v) { bytesUploadedSoFar_ = v; }
    std::uint64_t totalBytesToUpload() const { return totalBytesToUpload_; }
    void setTotalBytesToUpload(std::uint64_t v) { totalBytesToUpload_ = v; }
    std::uint64_t bytesDownloadedSoFar() const { return bytesDownloadedSoFar_; }
    void setBytesDownloadedSoFar(std::uint64_t v) { bytesDownloadedSoFar_ = v; }
    std::uint64_t totalBytesToDownload() const { return totalBytesToDownload_; }
    void setTotalBytesToDownload(std::uint64_t v) { totalBytesToDownload_ = v; }

    // ---- Switches ------------------------------------------------------------------------
    bool shouldCancelAllRequestsOnFailure() const { return shouldCancelAllRequestsOnFailure_; }
    void setShouldCancelAllRequestsOnFailure(bool v) { shouldCancelAllRequestsOnFailure_ = v; }
    bool showAccurateProgress() const { return showAccurateProgress_; }
    void setShowAccurateProgress(bool v) { showAccurateProgress_ = v; }
    // Requests added and not yet finished or failed.
    int requestsCount() const { return requestsCount_; }
    fd::Value userInfo() const;
    void setUserInfo(fd::Value info);

    // ---- What the request library calls (on the main thread) ---------------------------------
    void requestStarted(StreamHTTPRequest& request) override;
    void requestDidReceiveResponseHeaders(StreamHTTPRequest& request, const net::HTTPHeaderFields& headers) override;
    void requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& url) override;
    void requestFinished(StreamHTTPRequest& request) override;
    void requestFailed(StreamHTTPRequest& request) override;
    void requestDidReceiveBytes(StreamHTTPRequest& request, std::int64_t bytes) override;
    void requestDidSendBytes(StreamHTTPRequest& request, std::int64_t bytes) override;
    void requestIncrementDownloadSizeBy(StreamHTTPRequest& request, std::int64_t amount) override;
    void requestIncrementUploadSizeBy(StreamHTTPRequest& request, std::int64_t amount) override;
    bool confirmsRedirects() const override;
    bool answersAuthenticationChallenges() const override;
    void authenticationNeededForRequest(StreamHTTPRequest& request) override;
    bool answersProxyAuthenticationChallenges() const;
    void proxyAuthenticationNeededForRequest(StreamHTTPRequest& request);

private:
    using ProgressField = fd::Weak<StreamProgressDelegate> StreamNetworkQueue::*;
    void resetProgressDelegate(ProgressField field);
    void updateProgress(ProgressField field, std::uint64_t progress, std::uint64_t total);
    // The request as the queue's own Ref type, for the stream-request conversion.
    fd::Ref<StreamRequestQueue> asRequestQueue();

    mutable std::mutex mutex_; // the delegates, selectors and user info
    fd::Weak<StreamNetworkQueueDelegate> delegate_;
    Selector requestDidStartSelector_ = nullptr;
    HeadersSelector requestDidReceiveResponseHeadersSelector_ = nullptr;
    RedirectSelector requestWillRedirectSelector_ = nullptr;
    Selector requestDidFinishSelector_ = nullptr;
    Selector requestDidFailSelector_ = nullptr;
    QueueSelector queueDidFinishSelector_ = nullptr;
    fd::Weak<StreamProgressDelegate> uploadProgressDelegate_;
    fd::Weak<StreamProgressDelegate> downloadProgressDelegate_;
    std::atomic<std::uint64_t> bytesUploadedSoFar_{0};
    std::atomic<std::uint64_t> totalBytesToUpload_{0};
    std::atomic<std::uint64_t> bytesDownloadedSoFar_{0};
    std::atomic<std::uint64_t> totalBytesToDownload_{0};
    std::atomic<bool> shouldCancelAllRequestsOnFailure_{true};
    std::atomic<int> requestsCount_{0};
    std::atomic<bool> showAccurateProgress_{false};
    fd::Value userInfo_;
};

} // namespace tov

// What a stream HTTP request tells its delegate, its progress delegates and
// its queue. Every method is optional (a no-op by default). Calls arrive on
// the main thread.
#pragma once

#include "network/HTTPHeaders.h"

#include <cstdint>
#include <vector>

namespace tov::fd {
class URL;
}

namespace tov {

class StreamHTTPRequest;

class StreamHTTPRequestDelegate {
public:
    virtual ~StreamHTTPRequestDelegate() = default;

    virtual void requestStarted(StreamHTTPRequest&) {}
    virtual void requestDidReceiveResponseHeaders(StreamHTTPRequest&, const net::HTTPHeaderFields&) {}
    virtual void requestWillRedirectToURL(StreamHTTPRequest&, const fd::URL&) {}
    virtual void requestFinished(StreamHTTPRequest&) {}
    virtual void requestFailed(StreamHTTPRequest&) {}
    virtual void requestRedirected(StreamHTTPRequest&) {}
    virtual void requestDidReceiveData(StreamHTTPRequest&, const std::vector<std::uint8_t>&) {}
    virtual void authenticationNeededForRequest(StreamHTTPRequest&) {}
    virtual void proxyAuthenticationNeededForRequest(StreamHTTPRequest&) {}

    // Selectors: which method an event calls. A delegate class may name one
    // of its own (static_cast to the selector type); the defaults are the
    // methods above.
    using Selector = void (StreamHTTPRequestDelegate::*)(StreamHTTPRequest&);
    using HeadersSelector = void (StreamHTTPRequestDelegate::*)(StreamHTTPRequest&, const net::HTTPHeaderFields&);
    using RedirectSelector = void (StreamHTTPRequestDelegate::*)(StreamHTTPRequest&, const fd::URL&);
    using DataSelector = void (StreamHTTPRequestDelegate::*)(StreamHTTPRequest&, const std::vector<std::uint8_t>&);

    // Whether the delegate answers a selector whose use changes what the
    // request does: received data (then not kept by the request) and
    // redirects (then waiting for the delegate's go-ahead). The default
    // methods are not answered unless a subclass says so; selectors of the
    // delegate's own are.
    virtual bool respondsToDataSelector(DataSelector selector) const
    {
        return selector != &StreamHTTPRequestDelegate::requestDidReceiveData;
    }
    virtual bool respondsToRedirectSelector(RedirectSelector selector) const
    {
        return selector != &StreamHTTPRequestDelegate::requestWillRedirectToURL;
    }
    // Whether the delegate answers authenticationNeededForRequest (then it is
    // asked for credentials and later calls retryUsingSuppliedCredentials or
    // cancelAuthentication on the request).
    virtual bool answersAuthenticationChallenges() const { return false; }
    // The same for a proxy's challenge (proxyAuthenticationNeededForRequest).
    virtual bool answersProxyAuthenticationChallenges() const { return false; }
};

class StreamProgressDelegate {
public:
    virtual ~StreamProgressDelegate() = default;

    virtual void setProgress(float) {}
    virtual void requestDidReceiveBytes(StreamHTTPRequest&, std::int64_t) {}
    virtual void requestDidSendBytes(StreamHTTPRequest&, std::int64_t) {}
    virtual void requestIncrementDownloadSizeBy(StreamHTTPRequest&, std::int64_t) {}
    virtual void requestIncrementUploadSizeBy(StreamHTTPRequest&, std::int64_t) {}
};

// The queue a request runs in (a network queue): told of every request's
// events and progress.
class StreamRequestQueue : public StreamProgressDelegate {
public:
    virtual void requestStarted(StreamHTTPRequest&) {}
    virtual void requestDidReceiveResponseHeaders(StreamHTTPRequest&, const net::HTTPHeaderFields&) {}
    virtual void requestWillRedirectToURL(StreamHTTPRequest&, const fd::URL&) {}
    virtual void requestFinished(StreamHTTPRequest&) {}
    virtual void requestFailed(StreamHTTPRequest&) {}
    // Whether the queue confirms redirects itself (requestWillRedirectToURL).
    virtual bool confirmsRedirects() const { return false; }
    // Whether the queue is asked for credentials when the request has no delegate.
    virtual bool answersAuthenticationChallenges() const { return false; }
    virtual void authenticationNeededForRequest(StreamHTTPRequest&) {}
    virtual bool answersProxyAuthenticationChallenges() const { return false; }
    virtual void proxyAuthenticationNeededForRequest(StreamHTTPRequest&) {}
};

} // namespace tov

// URL loading over HTTP and HTTPS: asynchronous loads whose completion runs on
// an operation queue, and synchronous loads on the caller's thread. All loads
// share one network thread.
//
// Loads run on the program's HTTP/1.1 client (HTTPReadStream) with its
// shared pool of kept connections. Every reply counts as loaded, whatever
// its status; errors are transport failures in kURLErrorDomain (URLError.h).
// Redirects are followed (at most 16, HTTP and HTTPS only). Responses in gzip
// or deflate are decoded; no body, decoded, passes the body cap (BodyLimit.h).
// Certificates are always verified against the system's authorities and any
// added to TrustStore. The proxy comes from the program's settings, the
// environment or a proxy script (ProxySettings.h). A user and password in
// the URL (percent-decoded) answer Basic up front and Digest or NTLM when
// challenged. The idle time-out counts body bytes sent and received, not
// the lines of a head.
//
// The delegate form (connectionWithRequest) tells a URLConnectionDelegate of
// each step on the run loop it is scheduled in (the creating thread's, in the
// default mode, unless scheduled elsewhere) or on a serial queue set with
// setDelegateQueue: the response, each chunk, upload progress, the offer to
// cache, the finish or the failure. It decides on each redirect itself and
// answers authentication challenges (401, 407) with a credential, without
// one, or by cancelling. Once cancel() has returned the delegate hears
// nothing more, whichever thread called it: cancel waits for an event that
// is running on another thread (so a delegate must not wait for the thread
// that cancels). "file:" URLs are read from disk (status 200, the type by
// extension).
//
// Not done here: no URL cache (will-cache is asked and its answer dropped),
// no cookie store; a connection scheduled in several run loops reports to
// the first.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "network/HTTPURLResponse.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class OperationQueue;
class Queue;
class RunLoop;
} // namespace tov::dispatch

namespace tov::net {

namespace detail {
class Transfer;
}

class URLConnectionDelegate;
struct URLAuthenticationChallenge;
struct URLCredential;

struct URLReply {
    fd::Ref<HTTPURLResponse> response;
    std::vector<std::uint8_t> data;
};

using URLCompletion = std::function<void(const fd::ErrorOr<URLReply>&)>;

class URLConnection : public fd::Object {
public:
    // Starts the load; `handler` runs once, on `queue`, with the reply or the error.
    static fd::Ref<URLConnection> sendAsynchronousRequest(const URLRequest& request,
                                                          const fd::Ref<dispatch::OperationQueue>& queue,
                                                          URLCompletion handler);
    // Asynchronous loads started whose handler has not yet returned (or that
    // have none and are not complete): what a test waits on for replies.
    static int asynchronousLoadsInFlight();
    // Loads on the caller's thread, which waits until the reply is complete or the load fails.
    static fd::ErrorOr<URLReply> sendSynchronousRequest(const URLRequest& request);

    // Closes the connections kept open for reuse, unless a load is running
    // (a peer that stops otherwise waits for them to go idle).
    static void closeIdleConnections();

    enum class Start { Immediately, Later };
    // The delegate is held weakly; the connection keeps itself alive until it
    // has told its end. With Start::Later, schedule and then call start().
    static fd::Ref<URLConnection> connectionWithRequest(const URLRequest& request,
                                                        const std::shared_ptr<URLConnectionDelegate>& delegate,
                                                        Start start = Start::Immediately);

    explicit URLConnection(fd::Ref<detail::Transfer> transfer);
    URLConnection(const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate);
    ~URLConnection() override;

    // Before start(): where the delegate is told (modes may repeat the call).
    void scheduleInRunLoop(const fd::Ref<dispatch::RunLoop>& runLoop, std::string_view mode);
    // Before start(): tell the delegate on this serial queue instead of a run loop.
    void setDelegateQueue(const fd::Ref<dispatch::Queue>& queue);
    // Before start(): a body longer than `bytes` (announced by Content-Length,
    // or as it arrives) fails the load with URLErrorCode::DataLengthExceedsMaximum
    // before the delegate hears of the response or of the chunk past the cap.
    // 0 (the default): the body cap (BodyLimit.h), which this cannot raise.
    void setMaximumBodyBytes(std::uint64_t bytes);
    // Begins the load; later calls do nothing.
    void start();
    // Ends the load. An asynchronous load's handler receives
    // URLErrorCode::Cancelled unless it completed already; a delegate hears
    // nothing more once this returns.
    void cancel();

    const URLRequest& originalRequest() const;
    // The request last sent (after redirects).
    URLRequest currentRequest() const;

    // Answers to a delegate's challenge; any thread.
    void useCredential(const URLCredential& credential, const URLAuthenticationChallenge& challenge);
    void continueWithoutCredential(const URLAuthenticationChallenge& challenge);
    // Fails the load with URLErrorCode::UserCancelledAuthentication.
    void cancelAuthenticationChallenge(const URLAuthenticationChallenge& challenge);

private:
    struct Delegated;
    struct Held;

    void launch();
    void launchFile();
    void post(std::function<void(URLConnection&, URLConnectionDelegate&)> event);
    bool deliversInline() const;
    void deliverNow(const std::function<void(URLConnection&, URLConnectionDelegate&)>& event);
    void settleHeld(const std::shared_ptr<Held>& held);
    void deliverHeld(const std::shared_ptr<Held>& held);
    void finishLoading(const fd::Ref<HTTPURLResponse>& response);
    // Tells the failure and lets the connection go.
    void postFailure(fd::Error error);
    std::shared_ptr<Held> takePendingChallenge();

    fd::Ref<detail::Transfer> transfer_;
    std::unique_ptr<Delegated> delegated_;
    std::shared_ptr<Held> pendingHeld_; // the response of a challenge not yet answered
};

} // namespace tov::net

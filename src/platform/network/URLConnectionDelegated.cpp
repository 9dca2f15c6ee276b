// The delegate form of URL loading: transfers on the network thread whose
// events are carried to the connection's run loop, with redirects and
// authentication challenges decided there.
#include "network/URLConnection.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "foundation/MimeType.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "network/BodyLimit.h"
#include "network/EventGate.h"
#include "network/NetworkThread.h"
#include "network/Transfer.h"
#include "network/TransferLoop.h"
#include "network/URLConnectionDelegate.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tov::net {

namespace urlconnection_detail {

// Carries one request to its end for a delegate, through as many transfers as redirects and
// credentials call for. start() fixes where events go and calls launch(), whose transfer callbacks
// pass through post() to the run loop or queue, or run inline on the network thread. A redirect or
// challenge is held back with its body until the transfer completes; settleHeld() then launches
// again, replays it as the answer, or waits for the delegate's credential decision. The state
// shared by these threads sits in Delegated under its mutex, and cancel() shuts the gate that
// events pass.
constexpr int kMaxRedirects = 16;

// Gives the challenge text of a 401 or 407 and nothing for other statuses. launch() holds a
// response back on this test and settleHeld() relies on the same one, so the two must stay in
// step.
std::optional<std::string> challengeHeader(const HTTPURLResponse& response)
{
    if (response.statusCode() == 401)
        return response.valueForHTTPHeaderField("WWW-Authenticate");
    if (response.statusCode() == 407)
        return response.valueForHTTPHeaderField("Proxy-Authenticate");
    return std::nullopt;
}

// The space a 401 or 407 names: its scheme as the method and its realm.
URLProtectionSpace spaceFor(const HTTPURLResponse& response, const std::string& header)
{
    URLProtectionSpace space;
    // A URL that does not parse leaves host, port and protocol at their defaults.
    if (auto url = fd::URL::parse(response.url())) {
        space.host = url->host();
        space.port = url->effectivePort();
        space.protocol = url->scheme();
    }
    std::string_view value = header;
    // The scheme ends at the first space; without one, find gives npos and substr takes the whole
    // header. A scheme other than Digest or Basic leaves authenticationMethod as it was
    // constructed.
    std::string_view scheme = value.substr(0, value.find(' '));
    if (fd::text::caseInsensitiveEquals(scheme, "Digest"))
        space.authenticationMethod = kAuthenticationMethodHTTPDigest;
    else if (fd::text::caseInsensitiveEquals(scheme, "Basic"))
        space.authenticationMethod = kAuthenticationMethodHTTPBasic;
    // For Basic realm="Staff" the match is at 6 and its text is 7 long, so rest begins at 13 with
    // Staff" and the realm becomes Staff. Without a closing quote the realm runs to the end of the
    // header.
    if (auto at = value.find("realm=\""); at != std::string_view::npos) {
        std::string_view rest = value.substr(at + 7);
        space.realm = std::string(rest.substr(0, rest.find('"')));
    }
    if (response.statusCode() == 407) {
        space.proxyType = kProtectionSpaceHTTPProxy;
        space.protocol.clear();
    }
    return space;
}

} // namespace urlconnection_detail

// State of a connection that has a delegate. original and delegate are not changed after
// construction, so they are read without the mutex; the request, target, transfer and credential
// fields are used under it once the load is running.
struct URLConnection::Delegated {
    URLRequest original;
    std::weak_ptr<URLConnectionDelegate> delegate;
    mutable std::mutex mutex;
    URLRequest current;
    fd::Ref<dispatch::RunLoop> runLoop;
    dispatch::ModeList modes;
    fd::Ref<dispatch::Queue> queue; // instead of the run loop
    // 0 sets no limit of its own and leaves the general body cap in force.
    std::uint64_t maxBodyBytes = 0;
    // Events pass it; cancel() closes it, waiting out one on another thread.
    EventGate gate;
    fd::Ref<detail::Transfer> transfer;
    // A deliberate cycle: the connection owns this struct, which owns the connection. It must be
    // broken when the load ends, as the finish, failure and cancel paths do, or neither is ever
    // freed.
    fd::Ref<URLConnection> keepAlive; // while loading
    bool started = false;
    // Atomic because events test it without the mutex, also between two calls to the delegate,
    // which may have cancelled in the first.
    std::atomic<bool> cancelled{false};
    // Touched only in settleHeld(), and so without the mutex. It counts over the whole connection,
    // not for each transfer.
    int redirects = 0;
    // Credentials used so far, raised by useCredential() and shown to the delegate as
    // previousFailureCount.
    int failures = 0;
    std::optional<URLCredential> credential;
    bool digest = false; // the scheme of the last challenge

    Delegated(const URLRequest& request, std::weak_ptr<URLConnectionDelegate> d)
        : original(request), delegate(std::move(d)), current(request)
    {}
};

// One transfer's final response when it is a redirect or a challenge, kept
// with its body until the run loop decides what to do with it.
struct URLConnection::Held {
    fd::Ref<HTTPURLResponse> response;
    // Set when the response arrives and read by the data callback to choose between collecting the
    // bytes and passing them on.
    bool holding = false;
    std::vector<std::uint8_t> body;
};

// Only this constructor makes delegated_. Where it is null the object stands for a plain load, and
// the scheduling calls, start() and the challenge answers return without effect.
URLConnection::URLConnection(const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate)
    : delegated_(std::make_unique<Delegated>(request, delegate))
{}

// Here, where Delegated is complete: a constructor must be able to destroy every member.
URLConnection::URLConnection(fd::Ref<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

URLConnection::~URLConnection() = default;

fd::Ref<URLConnection> URLConnection::connectionWithRequest(const URLRequest& request,
                                                            const std::shared_ptr<URLConnectionDelegate>& delegate,
                                                            Start start)
{
    auto connection = std::make_shared<URLConnection>(request, delegate);
    if (start == Start::Immediately)
        connection->start();
    return connection;
}

void URLConnection::scheduleInRunLoop(const fd::Ref<dispatch::RunLoop>& runLoop, std::string_view mode)
{
    if (!delegated_ || !runLoop)
        return;
    std::lock_guard lock(delegated_->mutex);
    // The first run loop given stays. A second call with the same loop adds its mode; a call with
    // another loop changes nothing.
    if (!delegated_->runLoop)
        delegated_->runLoop = runLoop;
    if (runLoop == delegated_->runLoop)
        delegated_->modes.add(dispatch::internMode(mode));
}

void URLConnection::setDelegateQueue(const fd::Ref<dispatch::Queue>& queue)
{
    if (!delegated_)
        return;
    std::lock_guard lock(delegated_->mutex);
    delegated_->queue = queue;
}

void URLConnection::setMaximumBodyBytes(std::uint64_t bytes)
{
    if (!delegated_)
        return;
    std::lock_guard lock(delegated_->mutex);
    delegated_->maxBodyBytes = bytes;
}

const URLRequest& URLConnection::originalRequest() const
{
    // A reference is returned, so the fallback must outlive the call.
    static const URLRequest none{std::string()};
    return delegated_ ? delegated_->original : (transfer_ ? transfer_->request() : none);
}

URLRequest URLConnection::currentRequest() const
{
    if (!delegated_)
        return originalRequest();
    std::lock_guard lock(delegated_->mutex);
    return delegated_->current;
}

void URLConnection::start()
{
    if (!delegated_)
        return;
    {
        std::lock_guard lock(delegated_->mutex);
        if (delegated_->started || delegated_->cancelled)
            return;
        delegated_->started = true;
        // The calling thread's loop is taken only when neither a loop nor a queue was set, so
        // whoever relies on this must run that loop for events to arrive.
        if (!delegated_->runLoop && !delegated_->queue)
            delegated_->runLoop = dispatch::RunLoop::current();
        if (delegated_->modes.empty())
            delegated_->modes = dispatch::ModeList::defaultMode();
        // shared_from_this needs an owning shared_ptr, so a connection built on the stack cannot
        // be started.
        delegated_->keepAlive = std::static_pointer_cast<URLConnection>(shared_from_this());
    }
    // Outside the lock, because launch() takes the same non-recursive mutex.
    launch();
}

void URLConnection::cancel()
{
    if (!delegated_) {
        detail::TransferLoop::shared().abort(transfer_, URLErrorCode::Cancelled);
        return;
    }
    fd::Ref<detail::Transfer> transfer;
    fd::Ref<URLConnection> keep;
    {
        std::lock_guard lock(delegated_->mutex);
        if (delegated_->cancelled.exchange(true))
            return;
        transfer = std::move(delegated_->transfer);
        // Moved to a local that dies at the end of the function: dropping the last reference under
        // the lock would destroy the mutex while it is held, and the gate below is still needed.
        keep = std::move(delegated_->keepAlive);
    }
    if (transfer)
        detail::TransferLoop::shared().abort(transfer, URLErrorCode::Cancelled);
    // An event already running elsewhere ends before cancel returns (one on
    // this thread is the caller itself).
    delegated_->gate.close();
}

// Runs the event on the connection's queue or run loop unless the connection
// was cancelled by then; a delegate that is gone hears nothing.
// A delegate scheduled on the network thread's own loop hears the
// transfer's events there at once, in the order they come.
bool URLConnection::deliversInline() const
{
    // A queue takes precedence over the run loop, so a connection that has one is not served
    // inline, even on the network thread.
    std::lock_guard lock(delegated_->mutex);
    return !delegated_->queue && delegated_->runLoop && delegated_->runLoop == networkLoop() &&
           delegated_->runLoop->isCurrent();
}

void URLConnection::deliverNow(const std::function<void(URLConnection&, URLConnectionDelegate&)>& event)
{
    auto self = std::static_pointer_cast<URLConnection>(shared_from_this());
    // The flag is tested inside the gate. cancel() sets it before closing the gate, so an event
    // that enters in between still ends without reaching the delegate.
    delegated_->gate.run([&] {
        if (delegated_->cancelled)
            return;
        if (auto d = delegated_->delegate.lock())
            event(*self, *d);
    });
}

void URLConnection::post(std::function<void(URLConnection&, URLConnectionDelegate&)> event)
{
    if (deliversInline()) {
        deliverNow(event);
        return;
    }
    fd::Ref<dispatch::RunLoop> loop;
    fd::Ref<dispatch::Queue> queue;
    dispatch::ModeList modes;
    {
        std::lock_guard lock(delegated_->mutex);
        loop = delegated_->runLoop;
        queue = delegated_->queue;
        modes = delegated_->modes;
    }
    // The queued event holds the connection, so it is still there at delivery even if keepAlive
    // has been dropped meanwhile.
    auto self = std::static_pointer_cast<URLConnection>(shared_from_this());
    auto deliver = [self, event = std::move(event)] { self->deliverNow(event); };
    if (queue) {
        queue->async(std::move(deliver));
        return;
    }
    loop->perform(std::move(deliver), dispatch::Wait::No, std::move(modes));
}

void URLConnection::postFailure(fd::Error error)
{
    post([error = std::move(error)](URLConnection& c, URLConnectionDelegate& d) {
        d.didFailWithError(c, error);
        // Locked only after the delegate has returned, since it may call back into methods that
        // take this mutex. The reset cannot free the connection here, because deliverNow() holds
        // its own reference.
        std::lock_guard lock(c.delegated_->mutex);
        c.delegated_->keepAlive.reset();
    });
}

void URLConnection::finishLoading(const fd::Ref<HTTPURLResponse>& response)
{
    // The caching question, the finish and the release form one event, in that order. The delegate
    // may cancel while answering the question, hence the test before it is told of the finish.
    post([response](URLConnection& c, URLConnectionDelegate& d) {
        (void)d.willCacheResponse(c, CachedURLResponse{response, nullptr});
        if (c.delegated_->cancelled)
            return;
        d.connectionDidFinishLoading(c);
        std::lock_guard lock(c.delegated_->mutex);
        c.delegated_->transfer.reset();
        c.delegated_->keepAlive.reset();
    });
}

// Also called again after a redirect or a credential. Each call builds a new transfer with its own
// Held and last, so nothing collected from an earlier response leaks into the next.
void URLConnection::launch()
{
    URLRequest request = currentRequest();
    if (request.url().starts_with("file:")) {
        launchFile();
        return;
    }
    auto self = std::static_pointer_cast<URLConnection>(shared_from_this());
    auto held = std::make_shared<Held>();
    auto last = std::make_shared<fd::Ref<HTTPURLResponse>>();
    detail::Transfer::Events events;
    // Runs as the transfer reports a response. A held one is not shown to the delegate yet; last
    // keeps its own reference, which must be taken before response is moved into held.
    events.response = [self, held, last](fd::Ref<HTTPURLResponse> response) {
        *last = response;
        bool hold =
            detail::isRedirect(*response) || urlconnection_detail::challengeHeader(*response).has_value();
        if (hold) {
            held->response = std::move(response);
            held->holding = true;
            return;
        }
        self->post([response](URLConnection& c, URLConnectionDelegate& d) { d.didReceiveResponse(c, response); });
    };
    events.data = [self, held](const std::uint8_t* bytes, std::size_t length) {
        if (held->holding) {
            held->body.insert(held->body.end(), bytes, bytes + length);
            return;
        }
        if (self->deliversInline()) { // no copy: the delegate takes the bytes where they lie
            self->deliverNow([bytes, length](URLConnection& c, URLConnectionDelegate& d) {
                d.didReceiveData(c, std::span<const std::uint8_t>(bytes, length));
            });
            return;
        }
        // The event may run after this callback has returned, when bytes need no longer be valid,
        // so the chunk is copied. Copies of the event share the one buffer.
        auto chunk = std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + length);
        self->post([chunk](URLConnection& c, URLConnectionDelegate& d) { d.didReceiveData(c, *chunk); });
    };
    events.uploadProgress = [self](long long sent, long long total, long long expected) {
        self->post([=](URLConnection& c, URLConnectionDelegate& d) { d.didSendBodyData(c, sent, total, expected); });
    };
    {
        std::lock_guard lock(delegated_->mutex);
        // The credential of the last answer goes into the new transfer, with the scheme noted when
        // that challenge was put to the delegate.
        if (delegated_->credential) {
            events.user = delegated_->credential->user;
            events.password = delegated_->credential->password;
            events.digest = delegated_->digest;
        }
        events.maxBodyBytes = delegated_->maxBodyBytes;
    }
    // Three endings: an error is posted as the failure, a held response goes to settleHeld() on
    // the delegate's side, and anything else has already been told piece by piece and needs only
    // its finish.
    auto transfer = std::make_shared<detail::Transfer>(
        std::move(request), std::move(events), [self, held, last](fd::ErrorOr<URLReply> result) {
            if (!result) {
                self->postFailure(result.error());
                return;
            }
            if (held->holding) {
                self->post([held](URLConnection& c, URLConnectionDelegate&) { c.settleHeld(held); });
                return;
            }
            self->finishLoading(*last);
        });
    {
        std::lock_guard lock(delegated_->mutex);
        // Tested under the lock in which cancel() sets the flag and takes the transfer: either
        // this sees the flag and starts nothing, or cancel() finds the transfer to abort.
        if (delegated_->cancelled)
            return;
        delegated_->transfer = transfer;
    }
    detail::TransferLoop::shared().start(transfer);
}

// A file read on a worker thread, told as one response, one chunk and the end.
void URLConnection::launchFile()
{
    auto self = std::static_pointer_cast<URLConnection>(shared_from_this());
    dispatch::Queue::global()->async([self] {
        const std::string url = self->currentRequest().url();
        auto parsed = fd::URL::parse(url);
        auto path = parsed ? fd::text::percentUnescape(parsed->path()) : std::nullopt;
        std::ifstream in;
        if (path)
            in.open(*path, std::ios::binary);
        if (!in) {
            self->postFailure(urlError(URLErrorCode::FileDoesNotExist, url));
            return;
        }
        // The smaller cap wins: with a general cap of 1000, a connection limit of 200 gives 200
        // and one of 5000 still gives 1000.
        std::uint64_t cap = maximumBodyLength();
        {
            std::lock_guard lock(self->delegated_->mutex);
            if (self->delegated_->maxBodyBytes)
                cap = std::min(cap, self->delegated_->maxBodyBytes);
        }
        std::error_code sizeError;
        // On failure file_size returns the largest value, which exceeds the cap, so sizeError has
        // to be tested after the call to keep such a file from being refused as too large.
        if (std::filesystem::file_size(*path, sizeError) > cap && !sizeError) {
            self->postFailure(bodyTooLargeError(url, cap));
            return;
        }
        auto data = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                std::istreambuf_iterator<char>());
        std::string type = fd::mimeTypeForPathExtension(parsed->pathExtension()).value_or("application/octet-stream");
        // For /tmp/a.txt the last slash is at 4 and the name starts at 5. With no slash, npos + 1
        // wraps to 0 and the whole path is the name.
        std::string name(std::string_view(*path).substr(path->rfind('/') + 1));
        HTTPHeaderFields headers{{"Content-Type", type},
                                 {"Content-Length", std::to_string(data->size())},
                                 {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
        auto response = std::make_shared<HTTPURLResponse>(url, 200, std::move(headers));
        // Response and content travel in one event, so the delegate may cancel between them; an
        // empty file brings no data call. The finish is posted after it as a separate event.
        self->post([response, data](URLConnection& c, URLConnectionDelegate& d) {
            d.didReceiveResponse(c, response);
            if (!data->empty() && !c.delegated_->cancelled)
                d.didReceiveData(c, *data);
        });
        self->finishLoading(response);
    });
}

// On the run loop: a redirect is offered to the delegate, a challenge to the
// delegate that wants it; anything else is told as it came.
void URLConnection::settleHeld(const std::shared_ptr<Held>& held)
{
    auto d = delegated_->delegate.lock();
    if (!d || delegated_->cancelled)
        return;
    const HTTPURLResponse& response = *held->response;
    if (detail::isRedirect(response)) {
        // Nothing proposed means the redirect cannot be followed, and the response itself becomes
        // the answer.
        auto proposed = detail::redirectedRequest(currentRequest(), response);
        if (!proposed) {
            deliverHeld(held);
            return;
        }
        // Incremented before the comparison: the 16th redirect is still offered, while the 17th
        // makes the count 17 and fails the load. The delegate is called directly because this
        // already runs inside an event.
        if (++delegated_->redirects > urlconnection_detail::kMaxRedirects) {
            d->didFailWithError(*this, urlError(URLErrorCode::HTTPTooManyRedirects, proposed->url()));
            std::lock_guard lock(delegated_->mutex);
            delegated_->keepAlive.reset();
            return;
        }
        auto next = d->willSendRequest(*this, *proposed, held->response);
        if (delegated_->cancelled)
            return;
        if (!next) {
            deliverHeld(held);
            return;
        }
        {
            std::lock_guard lock(delegated_->mutex);
            // Stored before launch(), which reads its request from here.
            delegated_->current = std::move(*next);
        }
        launch();
        return;
    }
    // Only redirects and responses with a challenge header are held, and redirects have returned
    // above, so header has a value and may be dereferenced.
    auto header = urlconnection_detail::challengeHeader(response);
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace = urlconnection_detail::spaceFor(response, *header);
    challenge.failureResponse = held->response;
    {
        std::lock_guard lock(delegated_->mutex);
        challenge.previousFailureCount = delegated_->failures;
        challenge.proposedCredential = delegated_->credential;
    }
    // After a cancel in this call deliverHeld() is harmless, as deliverNow() drops its events.
    if (!d->canAuthenticateAgainstProtectionSpace(*this, challenge.protectionSpace) || delegated_->cancelled) {
        deliverHeld(held);
        return;
    }
    {
        std::lock_guard lock(delegated_->mutex);
        // Stored before the delegate is told, since it may answer within that call, as the default
        // implementation does; an answer that finds nothing pending is ignored.
        pendingHeld_ = held;
        delegated_->digest = challenge.protectionSpace.authenticationMethod == kAuthenticationMethodHTTPDigest;
    }
    d->didReceiveAuthenticationChallenge(*this, challenge);
}

// Replays the held response as if it had come straight through: response, collected body if there
// is one, then the finish.
void URLConnection::deliverHeld(const std::shared_ptr<Held>& held)
{
    post([held](URLConnection& c, URLConnectionDelegate& d) {
        d.didReceiveResponse(c, held->response);
        if (!held->body.empty() && !c.delegated_->cancelled)
            d.didReceiveData(c, held->body);
    });
    finishLoading(held->response);
}

std::shared_ptr<URLConnection::Held> URLConnection::takePendingChallenge()
{
    std::lock_guard lock(delegated_->mutex);
    // Moving out leaves the member null, so of several answers to one challenge, even from
    // different threads, only the first takes effect.
    return std::move(pendingHeld_);
}

// Drops the held response and sends the current request again with the credential. The challenge
// argument is not consulted: the answer applies to whichever challenge is pending.
void URLConnection::useCredential(const URLCredential& credential, const URLAuthenticationChallenge&)
{
    if (!delegated_ || !takePendingChallenge())
        return;
    {
        std::lock_guard lock(delegated_->mutex);
        delegated_->credential = credential;
        ++delegated_->failures;
    }
    launch();
}

void URLConnection::continueWithoutCredential(const URLAuthenticationChallenge&)
{
    if (!delegated_)
        return;
    // The refused 401 or 407 becomes the load's ordinary answer, so the delegate sees a response
    // and a finish, not a failure.
    if (auto held = takePendingChallenge())
        deliverHeld(held);
}

void URLConnection::cancelAuthenticationChallenge(const URLAuthenticationChallenge&)
{
    if (!delegated_ || !takePendingChallenge())
        return;
    const std::string url = currentRequest().url();
    postFailure(urlError(URLErrorCode::UserCancelledAuthentication, url));
}

// A delegate that accepts a protection space but does not override this still gets an answer;
// without one the load would stay pending.
void URLConnectionDelegate::didReceiveAuthenticationChallenge(URLConnection& connection,
                                                              const URLAuthenticationChallenge& challenge)
{
    connection.continueWithoutCredential(challenge);
}

} // namespace tov::net

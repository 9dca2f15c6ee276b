// The connection operation: its state table, the network thread and the
// connection events that fill the output stream.
#include "http/operation/OpURLConnectionOperation.h"

#include "device/BackgroundTasks.h"
#include "dispatch/Once.h"
#include "dispatch/Thread.h"
#include "foundation/InputStream.h"
#include "foundation/NotificationCenter.h"
#include "foundation/OutputStream.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "network/BodyLimit.h"
#include "network/NetworkThread.h"
#include "network/URLConnection.h"
#include "network/URLCredentialStorage.h"
#include "network/URLError.h"

#include <cstdio>

namespace tov {

namespace opconnection_detail {

// Takes one URL request through a table of states while the loading itself happens on the shared
// network thread. start() moves the operation to Executing and posts operationDidStart(), which
// opens a connection with the operation as its delegate; the connection's events store the
// response, feed the output stream and end in finish(). cancel() and pause() post their connection
// work to that same thread. lock_ guards the shared fields and is taken again by nested calls such
// as start() into setState(), so it must be recursive. Operations must be owned by a shared_ptr,
// because these steps use shared_from_this().
std::string_view keyForState(OpOperationState state)
{
    switch (state) {
    case OpOperationState::Ready: return "isReady";
    case OpOperationState::Executing: return "isExecuting";
    case OpOperationState::Finished: return "isFinished";
    case OpOperationState::Paused: return "isPaused";
    case OpOperationState::Uninitialised: break;
    }
    return "state";
}

// Finished is final, and a paused operation can only go back to Ready. Ready may jump straight to
// Finished only when cancelled. Example: an event that calls finish() after a pause asks for
// Paused to Finished and is refused, so the operation stays resumable.
bool transitionAllowed(OpOperationState from, OpOperationState to, bool cancelled)
{
    using S = OpOperationState;
    switch (from) {
    case S::Ready: return to == S::Paused || to == S::Executing || (to == S::Finished && cancelled);
    case S::Executing: return to == S::Paused || to == S::Finished;
    case S::Finished: return false;
    case S::Paused: return to == S::Ready;
    case S::Uninitialised: break;
    }
    return true;
}

} // namespace opconnection_detail

fd::Ref<dispatch::Thread> OpURLConnectionOperation::networkRequestThread()
{
    return net::networkThread();
}

fd::Ref<fd::OutputStream> OpURLConnectionOperation::memoryOutputStream()
{
    // The default stream collects the body in memory, bounded by the configured maximum body
    // length.
    return fd::OutputStream::outputStreamToMemory(net::maximumBodyLength());
}

OpURLConnectionOperation::OpURLConnectionOperation(net::URLRequest request)
    : request_(std::move(request)), outputStream_(memoryOutputStream())
{
    // Set directly, because setState() needs shared_from_this(), which does not work inside a
    // constructor.
    state_ = OpOperationState::Ready;
}

OpURLConnectionOperation::~OpURLConnectionOperation()
{
    if (outputStream_)
        outputStream_->close();
    // Ends a background task that was begun and has not expired, so that it does not outlive the
    // operation.
    if (backgroundTask_ != device::kInvalidBackgroundTask)
        device::BackgroundTasks::end(backgroundTask_);
}

void OpURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
    std::lock_guard lock(lock_);
    // One task per operation: while one is held, a further call does nothing and its handler is
    // dropped.
    if (backgroundTask_ != device::kInvalidBackgroundTask)
        return;
    // A weak reference, so the pending task does not keep the operation alive and the destructor
    // can still end it.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    backgroundTask_ = device::BackgroundTasks::begin([weak, handler = std::move(handler)] {
        // Locked before the handler runs, so the operation cannot be destroyed halfway through.
        // The handler is called even when the operation is already gone.
        auto self = std::static_pointer_cast<OpURLConnectionOperation>(weak.lock());
        if (handler)
            handler();
        if (!self)
            return;
        self->cancel();
        std::lock_guard lock(self->lock_);
        device::BackgroundTasks::end(self->backgroundTask_);
        // Reset so that the destructor does not end the same task twice.
        self->backgroundTask_ = device::kInvalidBackgroundTask;
    });
}

std::uint64_t OpURLConnectionOperation::backgroundTask() const
{
    std::lock_guard lock(lock_);
    return backgroundTask_;
}

// The change is made under lock_; it is announced after, so that a caller
// that does not hold lock_ (the end of a load) wakes a waiter that then finds
// the operation free instead of sleeping again on lock_.
void OpURLConnectionOperation::setState(OpOperationState state)
{
    OpOperationState old;
    // Keeps the operation alive through the announcements, whose observers might drop the last
    // other reference, and serves as the sender of the notifications.
    auto self = std::static_pointer_cast<OpURLConnectionOperation>(shared_from_this());
    {
        std::lock_guard lock(lock_);
        // A refused change returns silently without any announcement; a caller that needs to know
        // has to read the state again.
        if (!opconnection_detail::transitionAllowed(state_, state, cancelled_ || isCancelled()))
            return;
        old = state_;
        // The end is told before it can be seen: a waiter asks isFinished()
        // before it sleeps, so one that finds the operation finished has heard
        // this, and hears nothing more of the operation.
        if (state == OpOperationState::Finished)
            fd::NotificationCenter::defaultCenter().post(kOpNetworkingOperationDidFinishNotification, self);
        state_ = state;
    }
    // Both keys changed, so both are announced, the new one first: Executing to Finished tells
    // "isFinished" and then "isExecuting".
    didChangeValueForKey(opconnection_detail::keyForState(state));
    didChangeValueForKey(opconnection_detail::keyForState(old));
    if (state == OpOperationState::Executing)
        fd::NotificationCenter::defaultCenter().post(kOpNetworkingOperationDidStartNotification, self);
}

OpOperationState OpURLConnectionOperation::state() const
{
    return state_.load();
}

bool OpURLConnectionOperation::isReady() const
{
    // The base class can hold the operation back as well, so both have to agree.
    return state() == OpOperationState::Ready && dispatch::Operation::isReady();
}

bool OpURLConnectionOperation::isExecuting() const
{
    return state() == OpOperationState::Executing;
}

bool OpURLConnectionOperation::isFinished() const
{
    return state() == OpOperationState::Finished;
}

bool OpURLConnectionOperation::isPaused() const
{
    return state() == OpOperationState::Paused;
}

void OpURLConnectionOperation::start()
{
    {
        // The check and the change share one lock, so of two threads calling start() only one gets
        // past and only one load is posted.
        std::lock_guard lock(lock_);
        if (!isReady())
            return;
        setState(OpOperationState::Executing);
    }
    // Posted without lock_: the network thread, woken by the post, takes it first thing.
    auto self = std::static_pointer_cast<OpURLConnectionOperation>(shared_from_this());
    networkRequestThread()->perform([self] { self->operationDidStart(); });
}

void OpURLConnectionOperation::operationDidStart()
{
    std::lock_guard lock(lock_);
    // A cancel() that came before this step has no connection to stop, so the operation ends here,
    // without an error and without any network traffic.
    if (cancelled_) {
        finish();
        return;
    }
    auto self = std::static_pointer_cast<OpURLConnectionOperation>(shared_from_this());
    // The aliasing constructor gives a pointer to the delegate base that shares ownership with
    // self, so whoever holds the delegate keeps the whole operation alive.
    std::shared_ptr<net::URLConnectionDelegate> delegate(self, static_cast<net::URLConnectionDelegate*>(this));
    // Created without starting, since it has to be scheduled on this thread's run loop before the
    // first event can arrive.
    connection_ = net::URLConnection::connectionWithRequest(request_, delegate, net::URLConnection::Start::Later);
    connection_->scheduleInRunLoop(dispatch::RunLoop::current(), dispatch::kCommonModes);
    connection_->start();
}

// Only marks the operation and posts the rest, so it returns before the operation is finished. An
// operation that has not started yet stays unfinished until it is started and operationDidStart()
// sees the flag.
void OpURLConnectionOperation::cancel()
{
    std::lock_guard lock(lock_);
    if (state_ == OpOperationState::Finished || cancelled_)
        return;
    // Set before the base class is told, so anyone reacting to its cancellation already finds the
    // flag. It also makes repeated calls do nothing.
    cancelled_ = true;
    dispatch::Operation::cancel();
    auto self = std::static_pointer_cast<OpURLConnectionOperation>(shared_from_this());
    networkRequestThread()->perform([self] { self->cancelConnection(); });
}

void OpURLConnectionOperation::cancelConnection()
{
    fd::Ref<net::URLConnection> connection;
    {
        std::lock_guard lock(lock_);
        // The reference is copied under lock_ and used outside it, so that the finish below is
        // announced with the lock free.
        connection = connection_;
    }
    // There is no connection before the load starts, after it has ended or once a pause has
    // dropped it, and then there is nothing to stop here.
    if (!connection)
        return;
    connection->cancel();
    // Called by hand with the Cancelled error, so a cancelled load takes the same path as a failed
    // one: error stored, stream closed, connection released, operation finished.
    didFailWithError(*connection, net::urlError(net::URLErrorCode::Cancelled, request().url()));
}

void OpURLConnectionOperation::pause()
{
    std::lock_guard lock(lock_);
    if (state_ == OpOperationState::Paused || state_ == OpOperationState::Finished)
        return;
    setState(OpOperationState::Paused);
    // setState() returns nothing, and an observer it calls on this thread can enter the recursive
    // lock and change the state again. Only an operation that is really paused loses its
    // connection.
    if (state_ != OpOperationState::Paused)
        return;
    auto self = std::static_pointer_cast<OpURLConnectionOperation>(shared_from_this());
    // The connection is stopped and dropped on the thread that runs it. A later resume() opens a
    // new one from request_.
    networkRequestThread()->perform([self] {
        std::lock_guard lock(self->lock_);
        if (self->connection_)
            self->connection_->cancel();
        self->connection_.reset();
    });
    // setState() posts this notification only for Finished, so a pause has to post it itself. For
    // an operation paused while executing, it pairs with the start notification already sent, and
    // resuming sends a new one.
    fd::NotificationCenter::defaultCenter().post(kOpNetworkingOperationDidFinishNotification, self);
}

void OpURLConnectionOperation::resume()
{
    std::lock_guard lock(lock_);
    if (state_ != OpOperationState::Paused)
        return;
    // The table has no way from Paused to Executing, so resuming passes through Ready and then
    // takes the normal start.
    setState(OpOperationState::Ready);
    start();
}

void OpURLConnectionOperation::finish()
{
    setState(OpOperationState::Finished);
}

net::URLRequest OpURLConnectionOperation::request() const
{
    std::lock_guard lock(lock_);
    return request_;
}

void OpURLConnectionOperation::setRequest(net::URLRequest request)
{
    std::lock_guard lock(lock_);
    request_ = std::move(request);
}

fd::Ref<net::HTTPURLResponse> OpURLConnectionOperation::response() const
{
    std::lock_guard lock(lock_);
    return response_;
}

void OpURLConnectionOperation::setResponse(fd::Ref<net::HTTPURLResponse> response)
{
    std::lock_guard lock(lock_);
    response_ = std::move(response);
}

std::optional<fd::Error> OpURLConnectionOperation::error() const
{
    std::lock_guard lock(lock_);
    return error_;
}

std::shared_ptr<const std::vector<std::uint8_t>> OpURLConnectionOperation::responseData() const
{
    std::lock_guard lock(lock_);
    // Null until a load has finished with a stream that collected in memory. The vector is const
    // and shared, so callers read it without lock_ and without a copy.
    return responseData_;
}

std::int64_t OpURLConnectionOperation::totalBytesRead() const
{
    std::lock_guard lock(lock_);
    return totalBytesRead_;
}

std::optional<std::string> OpURLConnectionOperation::responseString() const
{
    std::lock_guard lock(lock_);
    // Decoded on first use and kept. Before both the response and its data are there, nothing is
    // cached, so an early call does not fix an empty answer.
    if (!responseString_ && response_ && responseData_) {
        fd::StringEncoding encoding = fd::kUTF8StringEncoding;
        // A missing or unknown character set name falls back to UTF-8.
        if (auto name = response_->textEncodingName())
            encoding = fd::encodingForIANACharSetName(*name).value_or(fd::kUTF8StringEncoding);
        std::string_view bytes(reinterpret_cast<const char*>(responseData_->data()), responseData_->size());
        responseString_ = fd::stringFromBytes(bytes, encoding);
    }
    return responseString_;
}

std::shared_ptr<fd::InputStream> OpURLConnectionOperation::inputStream() const
{
    std::lock_guard lock(lock_);
    return request_.httpBodyStream();
}

void OpURLConnectionOperation::setInputStream(std::shared_ptr<fd::InputStream> stream)
{
    {
        std::lock_guard lock(lock_);
        request_.setHTTPBodyStream(std::move(stream));
    }
    // Announced after lock_ is released, so an observer on another thread can read the stream.
    didChangeValueForKey("inputStream");
}

fd::Ref<fd::OutputStream> OpURLConnectionOperation::outputStream() const
{
    std::lock_guard lock(lock_);
    return outputStream_;
}

void OpURLConnectionOperation::setOutputStream(fd::Ref<fd::OutputStream> stream)
{
    fd::Ref<fd::OutputStream> old;
    {
        std::lock_guard lock(lock_);
        // Setting the same stream again must stop here, because the code below would close the
        // stream still in use.
        if (stream == outputStream_)
            return;
        // The old stream is swapped out under lock_ and closed outside it. The connection events
        // use the new one without a null check, so a stream has to be in place when the response
        // arrives.
        old = std::exchange(outputStream_, std::move(stream));
    }
    if (old)
        old->close();
    didChangeValueForKey("outputStream");
}

void OpURLConnectionOperation::setUploadProgressBlock(ProgressBlock block)
{
    // Stored under lock_ because the events that use the block run on the network thread; the
    // other block setters follow the same rule.
    std::lock_guard lock(lock_);
    uploadProgress_ = std::move(block);
}

void OpURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block)
{
    std::lock_guard lock(lock_);
    downloadProgress_ = std::move(block);
}

void OpURLConnectionOperation::setAuthenticationAgainstProtectionSpaceBlock(ProtectionSpaceBlock block)
{
    std::lock_guard lock(lock_);
    authenticationAgainstProtectionSpace_ = std::move(block);
}

void OpURLConnectionOperation::setAuthenticationChallengeBlock(ChallengeBlock block)
{
    std::lock_guard lock(lock_);
    authenticationChallenge_ = std::move(block);
}

void OpURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block)
{
    std::lock_guard lock(lock_);
    cacheResponse_ = std::move(block);
}

void OpURLConnectionOperation::setRedirectResponseBlock(RedirectBlock block)
{
    std::lock_guard lock(lock_);
    redirectResponse_ = std::move(block);
}

std::string OpURLConnectionOperation::description() const
{
    std::lock_guard lock(lock_);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // Reads like "<Name: 0x1234, state: isExecuting, cancelled: NO request: ..., response:
    // (null)>"; once a response is there, its URL and status code replace "(null)".
    return "<" + className() + ": " + address + ", state: " + std::string(opconnection_detail::keyForState(state_)) +
           ", cancelled: " + (cancelled_ ? "YES" : "NO") + " request: " + request_.url() +
           ", response: " + (response_ ? response_->url() + " " + std::to_string(response_->statusCode()) : "(null)") +
           ">";
}

// ---- Connection events ------------------------------------------------------

bool OpURLConnectionOperation::canAuthenticateAgainstProtectionSpace(net::URLConnection& connection,
                                                                     const net::URLProtectionSpace& space)
{
    if (auto block = current(authenticationAgainstProtectionSpace_))
        return block(connection, space);
    // Without a block, server trust and client certificate checks are declined, since the default
    // handling below only looks for credentials made of a user and password or kept in the
    // credential storage.
    return space.authenticationMethod != net::kAuthenticationMethodServerTrust &&
           space.authenticationMethod != net::kAuthenticationMethodClientCertificate;
}

void OpURLConnectionOperation::didReceiveAuthenticationChallenge(net::URLConnection& connection,
                                                                 const net::URLAuthenticationChallenge& challenge)
{
    // A block takes over completely and must answer the challenge itself, as nothing below runs
    // then.
    if (auto block = current(authenticationChallenge_)) {
        block(connection, challenge);
        return;
    }
    // The choice below depends on nothing that a failure changes, so a second try would pick the
    // same credential again. After one failure the load goes on without any.
    if (challenge.previousFailureCount > 0) {
        connection.continueWithoutCredential(challenge);
        return;
    }
    std::optional<net::URLCredential> credential;
    auto url = fd::URL::parse(request().url());
    if (url && !url->user().empty() && url->password()) {
        // The parts are unescaped, so a password written "p%40ss" is sent as "p@ss"; a part that
        // cannot be unescaped is used as it stands. Persistence None keeps the credential for this
        // use alone.
        credential = net::URLCredential{fd::text::percentUnescape(url->user()).value_or(url->user()),
                                        fd::text::percentUnescape(*url->password()).value_or(*url->password()),
                                        net::URLCredentialPersistence::None};
    } else if (url && !url->user().empty()) {
        // The URL names a user but no password, so only a stored credential of that user will do.
        // If several match, the last one wins.
        for (const auto& stored : net::URLCredentialStorage::sharedCredentialStorage().credentialsForProtectionSpace(
                 challenge.protectionSpace))
            if (stored.user == url->user())
                credential = stored;
    } else {
        // Reached when the URL names no user or cannot be parsed.
        credential = net::URLCredentialStorage::sharedCredentialStorage().defaultCredentialForProtectionSpace(
            challenge.protectionSpace);
    }
    if (credential)
        connection.useCredential(*credential, challenge);
    else
        connection.continueWithoutCredential(challenge);
}

std::optional<net::URLRequest> OpURLConnectionOperation::willSendRequest(net::URLConnection& connection,
                                                                         const net::URLRequest& request,
                                                                         const fd::Ref<net::HTTPURLResponse>& redirect)
{
    // The block decides what is sent next; without one the proposed request goes out unchanged.
    if (auto block = current(redirectResponse_))
        return block(connection, request, redirect);
    return request;
}

void OpURLConnectionOperation::didSendBodyData(net::URLConnection&, long long written, long long total,
                                               long long expected)
{
    if (auto progress = current(uploadProgress_))
        progress(static_cast<std::uint64_t>(written), total, expected);
}

void OpURLConnectionOperation::didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>& response)
{
    setResponse(response);
    auto stream = outputStream();
    // A stream already opened by the caller, or still open from before a pause, is not opened a
    // second time.
    if (stream->streamStatus() == fd::StreamStatus::NotOpen)
        stream->open();
}

void OpURLConnectionOperation::didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data)
{
    std::int64_t total;
    fd::Ref<fd::OutputStream> stream;
    {
        // The counter and the stream are read in one step, then used without lock_, so writing and
        // progress blocks do not hold up other threads.
        std::lock_guard lock(lock_);
        totalBytesRead_ += static_cast<std::int64_t>(data.size());
        total = totalBytesRead_;
        stream = outputStream_;
    }
    if (stream->hasSpaceAvailable())
        stream->write(data.data(), data.size());
    // The block gets the size of this chunk, the running total and the expected length, with -1
    // while no response is known.
    if (auto progress = current(downloadProgress_))
        progress(data.size(), total, response() ? response()->expectedContentLength() : -1);
}

std::optional<net::CachedURLResponse>
OpURLConnectionOperation::willCacheResponse(net::URLConnection& connection, const net::CachedURLResponse& proposed)
{
    if (auto block = current(cacheResponse_))
        return block(connection, proposed);
    // A block is asked first, even for a cancelled operation; without one, a cancelled load leaves
    // nothing in the cache.
    if (isCancelled())
        return std::nullopt;
    return proposed;
}

void OpURLConnectionOperation::closeOutputStream()
{
    fd::Ref<fd::OutputStream> stream = outputStream();
    // Moved, not copied: a download may be large.
    auto written = stream->takeDataWrittenToMemory();
    {
        // A stream that hands over no memory, such as one writing elsewhere, leaves responseData_
        // as it was.
        std::lock_guard lock(lock_);
        if (written)
            responseData_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    }
    stream->close();
}

// Finished last and without lock_: a waiter woken by it reads the results at once.
void OpURLConnectionOperation::connectionDidFinishLoading(net::URLConnection&)
{
    // Runs before finish(), so responseData_ is in place by the time anyone sees the operation
    // finished.
    closeOutputStream();
    fd::Ref<net::URLConnection> connection;
    {
        std::lock_guard lock(lock_);
        // Moved into a local, so the connection that is delivering this event is released only
        // when the method returns, after finish() and outside lock_.
        connection = std::move(connection_);
    }
    finish();
}

void OpURLConnectionOperation::didFailWithError(net::URLConnection&, const fd::Error& error)
{
    {
        std::lock_guard lock(lock_);
        // Stored before finish(), so a waiter that wakes up finds the reason.
        error_ = error;
    }
    // Closed without taking the collected bytes: a failed or cancelled load does not fill
    // responseData_.
    outputStream()->close();
    fd::Ref<net::URLConnection> connection;
    {
        std::lock_guard lock(lock_);
        connection = std::move(connection_);
    }
    finish();
}

} // namespace tov

// The read stream's state machine (look-up, connect, TLS, send, read) on its
// run loop, and the shelf of kept connections shared by all streams.
#include "network/HTTPReadStream.h"

#include "dispatch/FdWatch.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/Text.h"
#include "network/HTTPMessage.h"
#include "network/HTTPProxyHandshake.h"
#include "network/HTTPTransport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tov::net {

namespace detail {

// What a connection's read watch calls: the stream reading on it, or the
// shelf while it is kept. Set and called on the watch's loop thread only.
struct WatchTarget {
    // Swapping this pointer hands the registered watch from a stream to the shelf, and from there
    // to the next stream, without touching the watch itself.
    std::shared_ptr<const std::function<void(dispatch::IoEvents)>> handler;
};

// Shared, because the stream that parked a connection keeps its reference while the shelf, and
// later another stream, holds one too. `owner` decides whose release() may close the socket.
struct HTTPConnection {
    std::unique_ptr<Transport> transport;
    std::string key;
    // Guarded by the shelf's mutex.
    std::uint64_t owner = 0;
    // True exactly while the connection is in the shelf's list; the code that adds or removes an
    // entry changes both under one lock.
    bool parked = false;
    // The watch on the socket, which stays registered while the connection
    // is kept so that taking it again from the same loop costs no epoll
    // change; removed before the socket closes. Guarded by the shelf's mutex
    // while parked, else the owner's.
    fd::Ref<dispatch::FdWatch> watch;
    std::shared_ptr<WatchTarget> watchTarget;
    std::weak_ptr<dispatch::RunLoop> watchLoop;
    std::string watchMode;
};

namespace {

// Kept connections, newest last.
class ConnectionShelf {
public:
    static ConnectionShelf& shared()
    {
        static ConnectionShelf* shelf = new ConnectionShelf; // outlives every stream
        return *shelf;
    }

    // Leaves `owner` as it was, so the parking stream can still close the connection. If stream 7
    // parks it and closes first, release() finds owner 7 and closes the socket; if stream 8 took
    // it meanwhile, the owner is 8 and stream 7's release() only drops a reference. The parking
    // stream must therefore stay open until the next one has taken over.
    void park(const std::shared_ptr<HTTPConnection>& connection)
    {
        std::lock_guard lock(mutex_);
        connection->parked = true;
        parked_.push_back(connection);
    }

    // The newest kept connection for the key, now owned by `owner`.
    std::shared_ptr<HTTPConnection> take(const std::string& key, std::uint64_t owner)
    {
        std::lock_guard lock(mutex_);
        for (auto it = parked_.rbegin(); it != parked_.rend(); ++it) {
            if ((*it)->key != key)
                continue;
            std::shared_ptr<HTTPConnection> connection = *it;
            // erase() needs a forward iterator, and base() of a reverse iterator points one
            // element further on. With A, B, C parked and `it` at B, it.base() is C and
            // std::next(it).base() is B.
            parked_.erase(std::next(it).base());
            connection->parked = false;
            connection->owner = owner;
            return connection;
        }
        return nullptr;
    }

    // The owner lets go: its connection closes unless another stream took it.
    void release(std::shared_ptr<HTTPConnection>& connection, std::uint64_t owner)
    {
        // Declared outside the locked block, so its destructor closes the socket after the mutex
        // is free.
        Closing closing;
        {
            std::lock_guard lock(mutex_);
            // A different owner means that another stream took the connection, or that closeAll()
            // set the owner to 0. Then only the caller's reference goes.
            if (connection->owner == owner) {
                if (connection->parked) {
                    std::erase(parked_, connection);
                    connection->parked = false;
                }
                closing = Closing(*connection);
            }
        }
        connection.reset();
    }

    void closeAll()
    {
        std::vector<Closing> closing;
        {
            std::lock_guard lock(mutex_);
            for (auto& connection : parked_) {
                connection->parked = false;
                // Stream ids start at 1, so 0 matches no stream: when the stream that parked this
                // connection releases it later, nothing is closed twice.
                connection->owner = 0;
                closing.emplace_back(*connection);
            }
            parked_.clear();
        }
    }

    // The kept connection's socket became readable or hung up: the server
    // closed it (or sent what no request asked for), so it goes.
    void keptConnectionStirred(const std::weak_ptr<HTTPConnection>& weak, const std::weak_ptr<dispatch::FdWatch>& watch)
    {
        auto connection = weak.lock();
        if (!connection)
            return;
        Closing closing;
        bool kept = false;
        {
            std::lock_guard lock(mutex_);
            // A stream on another thread may have taken the connection between the event and this
            // lock. Whoever got the mutex first decides: still parked means the shelf closes it,
            // otherwise it belongs to the new stream and must stay open.
            kept = connection->parked;
            if (kept) {
                std::erase(parked_, connection);
                connection->parked = false;
                closing = Closing(*connection);
            }
        }
        if (kept)
            return;
        // Taken meanwhile by a stream that has not yet moved the watch to
        // itself: quiet until then (a disabled watch is not adopted).
        if (auto taken = watch.lock())
            taken->setEnabled(false);
    }

    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return parked_.size();
    }

private:
    // A connection's socket and watch taken out under the mutex and closed
    // after it: the watch first, so that the descriptor leaves the epoll set
    // before its number can be reused.
    class Closing {
    public:
        Closing() = default;
        explicit Closing(HTTPConnection& connection)
            : watch_(std::move(connection.watch)), transport_(std::move(connection.transport))
        {
            connection.watchTarget.reset();
        }
        Closing(Closing&&) = default;
        // Closes what this object already holds before taking over the other's. A defaulted
        // assignment would drop the old watch without calling remove() on it.
        Closing& operator=(Closing&& other) noexcept
        {
            close();
            watch_ = std::move(other.watch_);
            transport_ = std::move(other.transport_);
            return *this;
        }
        ~Closing() { close(); }

    private:
        // Does nothing for an empty or moved-from object, so the destructor and the assignment can
        // both call it freely.
        void close()
        {
            if (watch_)
                watch_->remove();
            watch_.reset();
            transport_.reset();
        }
        fd::Ref<dispatch::FdWatch> watch_;
        std::unique_ptr<Transport> transport_;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<HTTPConnection>> parked_;
};

// Starts at 1 because closeAll() uses 0 for a connection without an owner.
std::atomic<std::uint64_t> nextOwner{1};

// The key suffix of a kept connection to a proxy whose tunnel is not open.
constexpr const char* kRefusedTunnel = "|refused tunnel";

fd::Error streamError(long code, std::string_view description)
{
    return fd::Error::withDescription(kHTTPStreamErrorDomain, code, description);
}

// A kept connection the server has not closed (nothing to read on it yet).
bool looksAlive(const Transport& transport)
{
    std::uint8_t byte;
    // Peeking leaves any byte in place and never blocks. Only "would block" counts as alive: 0 is
    // an orderly close, 1 is data that no request asked for, and any other error is a broken
    // socket.
    ssize_t n = ::recv(transport.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A `failure` of 0 means the look-up worked. Otherwise `addresses` is empty and the code can be
// given to gai_strerror().
struct Resolution {
    std::vector<Address> addresses;
    int failure = 0; // a getaddrinfo code
};

Resolution resolve(const std::string& host, int port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would return the same address once for each type it
    // knows.
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST rules out a name look-up, so the call made on the loop thread for a literal
    // address does not wait for a name server.
    hints.ai_flags = AI_ADDRCONFIG | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    Resolution result;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        result.failure = rc;
        return result;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        Address address;
        // Copied because the list is freed below. sockaddr_storage is large enough for both IPv4
        // and IPv6 addresses.
        std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
        address.length = ai->ai_addrlen;
        result.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return result;
}

bool isNumericHost(const std::string& host)
{
    // The 16 bytes of an in6_addr also hold the 4 bytes that the AF_INET call writes; the parsed
    // value itself is not used.
    in6_addr scratch;
    return ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

} // namespace

// Carries one request from open() to the end of the reply. pump() runs step() again and again:
// true means the state may have moved on, false means wait for a watch, a posted pump or the
// look-up. The usual path is Resolving, Connecting, Proxying or Handshaking where needed, Sending,
// ReadingHead, ReadingBody, Ended; a kept connection joins at Sending, or at Proxying after a
// refused tunnel. Its members have no lock, unlike the shelf's.
class HTTPReadStreamMachine {
public:
    enum class State {
        NotOpen,
        Resolving,
        Connecting,
        Proxying,
        Handshaking,
        Sending,
        ReadingHead,
        ReadingBody,
        Ended,
        Failed,
        Closed
    };
    enum class SendPhase { Head, BodyMemory, BodyStream, Done };

    HTTPReadStreamMachine(HTTPReadStream& owner, fd::Ref<HTTPMessage> request,
                          std::shared_ptr<const std::vector<std::uint8_t>> body, fd::Ref<fd::InputStream> bodyStream)
        : owner_(owner), request_(std::move(request)), body_(std::move(body)), bodyStream_(std::move(bodyStream)),
          parser_(request_->requestMethod()), id_(nextOwner.fetch_add(1))
    {
        // The certificate name defaults to the URL's host, so it stays right when the socket goes
        // to a proxy or to a separate connect address.
        if (request_->requestURL())
            tls_.peerName = request_->requestURL()->host();
    }

    // Delivers no event: close() only stops the watch, drops the sockets and makes callbacks
    // already queued stale.
    ~HTTPReadStreamMachine() { close(); }

    // ---- Settings ----------------------------------------------------------
    bool persistent_ = false;
    std::optional<long> streamID_;
    HTTPStreamTLSSettings tls_;
    std::optional<HTTPStreamProxy> proxy_;
    std::string connectAddress_;
    std::function<void(std::uint64_t)> sendProgress_;
    std::uint32_t clientEvents_ = 0;
    HTTPReadStream::Client client_;

    // ---- Scheduling -----------------------------------------------------------
    void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string mode)
    {
        // Removes the old loop's watch and makes its callbacks stale before the new loop is set.
        // The pump posted below then resumes from whatever state the machine is in, including a
        // failure recorded by open() while no loop was set.
        unschedule();
        loop_ = loop;
        mode_ = std::move(mode);
        postPump();
    }

    void unschedule()
    {
        stopWatching();
        loop_.reset();
        // Callbacks remember the generation they were made in and return at once when it has
        // changed, so nothing queued on the former loop can drive the machine.
        ++generation_;
        // A stale pump returns before it clears this flag. Left set, it would stop postPump() from
        // ever posting on the next loop.
        pumpPosted_ = false;
    }

    bool isScheduled() const { return loop_ != nullptr; }

    // ---- Use --------------------------------------------------------------------
    void open()
    {
        if (state_ != State::NotOpen)
            return;
        status_ = fd::StreamStatus::Opening;
        const auto& url = request_->requestURL();
        std::string scheme = url ? fd::text::asciiLowercase(url->scheme()) : std::string();
        if (!url || url->host().empty() || (scheme != "http" && scheme != "https")) {
            // Only records the failure. The event follows from a pump on the loop, never from
            // inside open(), and waits for schedule() if there is no loop yet.
            fail(streamError(kHTTPBadURL, "the URL names no HTTP server"), Report::Event);
            return;
        }
        secure_ = scheme == "https";
        host_ = url->host();
        port_ = url->effectivePort();
        // A proxy wins over the connect address, which wins over the URL's host. Only the socket's
        // destination changes; host_ still names the server for the key and the proxy handshake.
        connectHost_ = proxy_ ? proxy_->host : connectAddress_.empty() ? host_ : connectAddress_;
        connectPort_ = proxy_ ? proxy_->port : port_;
        key_ = scheme + "://" + fd::text::asciiLowercase(host_) + ":" + std::to_string(port_);
        if (proxy_)
            key_ += std::string(proxy_->kind == HTTPStreamProxy::Kind::SOCKS ? "|socks " : "|proxy ") + connectHost_ +
                    ":" + std::to_string(connectPort_);
        if (secure_) {
            key_ += "|" + tls_.peerName;
            if (tls_.clientIdentity)
                key_ += "|" + tls_.clientIdentity->certificateChainPem + "|" + tls_.clientIdentity->privateKeyPem;
        }
        if (!proxy_ && !connectAddress_.empty())
            key_ += "|@" + connectAddress_;
        // Kept connections are shared only between streams with the same id. Without an id nothing
        // is taken or parked at all.
        if (streamID_)
            key_ += "|" + std::to_string(*streamID_);
        if (bodyStream_ && bodyStream_->streamStatus() == fd::StreamStatus::NotOpen)
            bodyStream_->open();
        // Only an HTTP proxy that forwards the request reads its head.
        const bool forwarded = proxy_ && proxy_->kind == HTTPStreamProxy::Kind::HTTP && !secure_;
        // Over HTTPS an HTTP proxy only opens a tunnel, so the server itself reads the head and
        // gets the origin form, as it does behind SOCKS.
        head_ = request_->serializedHead(forwarded ? HTTPHeadForm::Absolute : HTTPHeadForm::Origin);
        // A proxy that refused a tunnel on a kept connection (NTLM's first
        // 407) is asked again on that connection.
        if (persistent_ && streamID_ && secure_ && proxy_ && proxy_->kind == HTTPStreamProxy::Kind::HTTP &&
            takeKeptConnection(key_ + kRefusedTunnel)) {
            // Back to the normal key: if the tunnel opens this time, the connection is parked as
            // an open one. Another refusal adds the suffix again in checkEnd().
            connection_->key = key_;
            handshake_ = std::make_unique<ProxyHandshake>(ProxyHandshake::Kind::Connect, host_, port_,
                                                          request_->headerField("Proxy-Authorization"));
            state_ = State::Proxying;
            postPump();
            return;
        }
        if (persistent_ && streamID_)
            takeKeptConnection(key_);
        // A connection taken here has its proxy and TLS handshakes behind it, so the request can
        // go out at once.
        state_ = connection_ ? State::Sending : State::Resolving;
        postPump();
    }

    void close()
    {
        // The watch goes before the sockets below, so that the descriptor has left the epoll set
        // before it is closed.
        stopWatching();
        ++generation_;
        pumpPosted_ = false;
        if (connection_)
            ConnectionShelf::shared().release(connection_, id_);
        connecting_.reset();
        // A failed stream stays Failed, so read() keeps returning -1 after close(); any other
        // state becomes Closed and reads as 0.
        if (state_ != State::Failed)
            state_ = State::Closed;
        status_ = fd::StreamStatus::Closed;
        loop_.reset();
    }

    // Returns the number of body bytes stored, -1 on failure, or 0. A 0 is not proof of the end:
    // it also means that nothing has arrived yet, that the body has not begun, or that the bytes
    // read held no body data. The stream's status tells these apart.
    long read(std::uint8_t* buffer, std::size_t maxLength)
    {
        if (state_ == State::Failed)
            return -1;
        if (state_ == State::Ended || state_ == State::Closed)
            return 0;
        if (state_ != State::ReadingBody || maxLength == 0)
            return 0;
        if (pendingAt_ < pending_.size()) {
            // Body bytes that arrived with the head come first. With 100 pending and room for 64,
            // this call returns 64 and the next returns 36; only then can checkEnd() see the body
            // as used up.
            std::size_t n = std::min(maxLength, pending_.size() - pendingAt_);
            std::memcpy(buffer, pending_.data() + pendingAt_, n);
            pendingAt_ += n;
            checkEnd();
            return static_cast<long>(n);
        }
        // The parser caps the raw read, so the socket is not read further than it allows for the
        // current body.
        std::size_t limit = parser_.rawReadLimit(maxLength);
        if (limit == 0) {
            checkEnd();
            return 0;
        }
        IoResult r = connection_->transport->read(buffer, limit);
        switch (r.status) {
        case IoStatus::Done: {
            // Decodes in place: the raw bytes go into the caller's buffer and the body bytes
            // replace them there, so the result can be smaller than r.count.
            std::size_t decoded = parser_.decodeBody(buffer, r.count);
            if (parser_.state() == HTTPResponseParser::State::Failed) {
                fail(streamError(kHTTPParseFailure, parser_.failure()), Report::Caller);
                return -1;
            }
            checkEnd();
            return static_cast<long>(decoded);
        }
        case IoStatus::Closed:
            // The parser judges whether the close is a proper end of the body or cuts it short; a
            // cut is reported as a lost connection.
            parser_.connectionClosed();
            if (parser_.state() == HTTPResponseParser::State::Failed) {
                fail(streamError(kHTTPConnectionLost, parser_.failure()), Report::Caller);
                return -1;
            }
            checkEnd();
            return 0;
        case IoStatus::WantRead:
        case IoStatus::WantWrite: return 0;
        case IoStatus::Failed: fail(r.error, Report::Caller); return -1;
        }
        return 0;
    }

    bool hasBytesAvailable() const
    {
        if (state_ != State::ReadingBody)
            return false;
        // readable_ covers the time inside the HasBytesAvailable callback, when the socket has
        // signalled but nothing has been buffered yet.
        return pendingAt_ < pending_.size() || (connection_ && connection_->transport->hasBufferedInput()) ||
               readable_;
    }

    fd::Ref<HTTPMessage> responseHeader() const
    {
        const auto& response = parser_.response();
        // Null until the whole head has been parsed, so callers never see a half-filled response.
        return response->isHeaderComplete() ? response : nullptr;
    }

    fd::StreamStatus status_ = fd::StreamStatus::NotOpen;
    std::optional<fd::Error> error_;
    std::uint64_t bodyWritten_ = 0;
    bool reused_ = false;

private:
    // How an error reaches the client: Event delivers ErrorOccurred from a later step, while
    // Caller means that read() returns -1 and no event follows.
    enum class Report { Event, Caller };

    HTTPReadStream& owner_;
    fd::Ref<HTTPMessage> request_;
    std::shared_ptr<const std::vector<std::uint8_t>> body_;
    fd::Ref<fd::InputStream> bodyStream_;
    HTTPResponseParser parser_;
    const std::uint64_t id_;

    State state_ = State::NotOpen;
    bool secure_ = false;
    std::string host_;
    int port_ = 0;
    // Where the socket goes: the server, or its proxy.
    std::string connectHost_;
    int connectPort_ = 0;
    std::unique_ptr<ProxyHandshake> handshake_;
    // The proxy answered CONNECT with its own reply: the stream reads that.
    bool tunnelRefused_ = false;
    std::string key_;
    std::string head_;

    fd::Ref<dispatch::RunLoop> loop_;
    std::string mode_;
    fd::Ref<dispatch::FdWatch> watch_;
    dispatch::IoEvents watchEvents_ = dispatch::IoEvents::None;
    // What the watch reported for the pump now running. pump() clears it at the end, so one event
    // never counts for two pumps.
    dispatch::IoEvents lastEvents_ = dispatch::IoEvents::None;
    // Raised by unschedule() and close(). Work begun under an older value must not touch the
    // machine any more.
    std::uint64_t generation_ = 0;
    bool pumpPosted_ = false;
    bool inPump_ = false;
    bool readable_ = false;

    bool resolveStarted_ = false;
    std::optional<Resolution> resolution_;
    std::size_t addressIndex_ = 0;
    // Holds the socket only until the connection is made; connected() then moves it into a
    // transport. watchFor() prefers it to connection_.
    fd::UniqueFd connecting_;
    int lastConnectError_ = ECONNREFUSED;

    std::shared_ptr<HTTPConnection> connection_;

    SendPhase phase_ = SendPhase::Head;
    // Points into head_, body_ or bodyBuffer_, so these must not change while a chunk is partly
    // sent. chunkAt_ equal to chunkLength_ asks for the next one, which is also how sending
    // starts, with both at 0.
    const std::uint8_t* chunk_ = nullptr;
    std::size_t chunkLength_ = 0;
    std::size_t chunkAt_ = 0;
    std::vector<std::uint8_t> bodyBuffer_;
    // Set when the reply is read before the body was sent in full. The server may still expect the
    // rest, so checkEnd() does not keep such a connection.
    bool bodyAbandoned_ = false;
    bool anyResponseByte_ = false;

    std::vector<std::uint8_t> pending_;
    std::size_t pendingAt_ = 0;
    bool endDelivered_ = false;
    bool errorReported_ = false;

    bool takeKeptConnection(const std::string& key)
    {
        // Goes from the newest to the oldest match. Dead ones are closed on the way, which works
        // because take() has already made this stream their owner.
        while (auto connection = ConnectionShelf::shared().take(key, id_)) {
            if (connection->transport && looksAlive(*connection->transport)) {
                connection_ = std::move(connection);
                reused_ = true;
                return true;
            }
            ConnectionShelf::shared().release(connection, id_);
        }
        return false;
    }

    // ---- Run-loop plumbing -------------------------------------------------------
    void postPump()
    {
        // At most one pump is queued at a time, and without a loop nothing is posted; schedule()
        // posts again once there is one.
        if (!loop_ || pumpPosted_)
            return;
        pumpPosted_ = true;
        std::weak_ptr<fd::Object> weak = owner_.weak_from_this();
        std::uint64_t generation = generation_;
        HTTPReadStreamMachine* self = this;
        loop_->perform(
            [weak, generation, self] {
                // The raw machine pointer is valid only while the stream that owns the machine
                // lives, so the strong reference must come before any use of `self` and last
                // through the pump.
                auto strong = weak.lock();
                if (!strong || self->generation_ != generation)
                    return;
                self->pumpPosted_ = false;
                self->pump();
            },
            dispatch::Wait::No, {mode_});
    }

    void watchFor(dispatch::IoEvents events)
    {
        int fd = connecting_ ? connecting_.get() : connection_ ? connection_->transport->fd() : -1;
        if (!loop_ || fd < 0)
            return;
        // Nearly every step asks for its watch again, so an unchanged request must cost nothing.
        if (watch_ && watchEvents_ == events && watch_->fd() == fd)
            return;
        stopWatching();
        std::weak_ptr<fd::Object> weak = owner_.weak_from_this();
        std::uint64_t generation = generation_;
        HTTPReadStreamMachine* self = this;
        auto handler = std::make_shared<const std::function<void(dispatch::IoEvents)>>(
            [weak, generation, self](dispatch::IoEvents ready) {
                auto strong = weak.lock();
                if (!strong || self->generation_ != generation)
                    return;
                self->lastEvents_ = ready;
                self->pump();
            });
        watchEvents_ = events;
        if (connecting_) {
            // No WatchTarget is needed here: a socket that is still connecting belongs to no
            // HTTPConnection and cannot be parked.
            watch_ = loop_->watchFd(
                fd, events | dispatch::IoEvents::Error, [handler](dispatch::IoEvents ready) { (*handler)(ready); },
                {mode_});
            return;
        }
        if (adoptConnectionWatch(events, handler))
            return;
        auto target = std::make_shared<WatchTarget>();
        target->handler = std::move(handler);
        watch_ = loop_->watchFd(
            fd, events | dispatch::IoEvents::Error,
            [target](dispatch::IoEvents ready) {
                // Held for the call: the handler may replace itself.
                auto current = target->handler;
                if (current)
                    (*current)(ready);
            },
            {mode_});
        // The connection shares the watch so that it can travel with it to the shelf. The loop and
        // mode are kept beside it for adoptConnectionWatch() to compare.
        connection_->watch = watch_;
        connection_->watchTarget = std::move(target);
        connection_->watchLoop = loop_;
        connection_->watchMode = mode_;
    }

    // The watch a kept connection brought along, when it is on this loop
    // and mode and waits for what this stream waits for; any other goes.
    bool adoptConnectionWatch(dispatch::IoEvents events,
                              std::shared_ptr<const std::function<void(dispatch::IoEvents)>>& handler)
    {
        // Taken out of the connection first, so a watch that does not fit is not left behind
        // there; a fitting one is put back below.
        fd::Ref<dispatch::FdWatch> watch = std::move(connection_->watch);
        if (!watch)
            return false;
        // A disabled watch was silenced by keptConnectionStirred() and has an event that nobody
        // handled. A fresh registration reports that readiness again.
        const bool fits = watch->isEnabled() && watch->fd() == connection_->transport->fd() &&
                          watch->events() == (events | dispatch::IoEvents::Error) &&
                          connection_->watchLoop.lock() == loop_ && connection_->watchMode == mode_;
        if (!fits) {
            connection_->watchTarget.reset();
            watch->remove();
            return false;
        }
        // From here on, events go to this stream instead of the shelf; the epoll registration is
        // unchanged.
        connection_->watchTarget->handler = std::move(handler);
        connection_->watch = watch;
        watch_ = std::move(watch);
        return true;
    }

    void stopWatching()
    {
        if (watch_) {
            // The connection's copy must go as well, or a removed watch could be offered for
            // adoption later. A kept watch that this stream has not adopted yet is left alone
            // here; closing the connection removes it.
            if (connection_ && connection_->watch == watch_) {
                connection_->watch.reset();
                connection_->watchTarget.reset();
            }
            watch_->remove();
        }
        watch_.reset();
        watchEvents_ = dispatch::IoEvents::None;
    }

    // Parking: the read watch stays registered and now serves the shelf,
    // which closes the connection if the server stirs it while kept.
    void handWatchToShelf()
    {
        // Only a plain read watch suits the shelf, since an idle socket is almost always writable
        // and would stir at once. Without a watch, a close by the server is noticed only by
        // looksAlive() when the connection is taken.
        if (!watch_ || connection_->watch != watch_ || watchEvents_ != dispatch::IoEvents::Read) {
            stopWatching();
            return;
        }
        // Weak references, because the connection owns the target that holds this handler; strong
        // ones would form a cycle and keep the socket open.
        std::weak_ptr<HTTPConnection> connection = connection_;
        std::weak_ptr<dispatch::FdWatch> watch = watch_;
        connection_->watchTarget->handler = std::make_shared<const std::function<void(dispatch::IoEvents)>>(
            [connection, watch](dispatch::IoEvents) { ConnectionShelf::shared().keptConnectionStirred(connection, watch); });
        watch_.reset();
        watchEvents_ = dispatch::IoEvents::None;
    }

    void deliver(fd::StreamEvent event)
    {
        if (!client_ || !(clientEvents_ & static_cast<std::uint32_t>(event)))
            return;
        // A copy, because the callback may call setClient() and destroy the function that is
        // running.
        HTTPReadStream::Client client = client_;
        client(owner_, event);
    }

    void fail(fd::Error error, Report report)
    {
        // The first failure stands; later ones, and any after close(), are ignored.
        if (state_ == State::Failed || state_ == State::Closed)
            return;
        state_ = State::Failed;
        status_ = fd::StreamStatus::Error;
        error_ = std::move(error);
        errorReported_ = report == Report::Caller;
        // The watch is removed before either socket below is closed.
        stopWatching();
        connecting_.reset();
        if (connection_)
            ConnectionShelf::shared().release(connection_, id_);
        postPump();
    }

    // Whether an error on a kept connection means it died while kept.
    bool lostWhileKept(const fd::Error& error) const
    {
        // Once a response byte has arrived, or on a fresh connection, the same error is an
        // ordinary failure. The separate code lets the client tell a stale connection from a
        // failed request.
        return reused_ && !anyResponseByte_ && error.domain() == fd::kPOSIXErrorDomain &&
               (error.code() == ECONNRESET || error.code() == ECONNABORTED);
    }

    // ---- The machine -----------------------------------------------------------------
    void pump()
    {
        // Client callbacks run inside a step and may lead back here. The outer pump carries on
        // after them, so a nested one must do nothing.
        if (!loop_ || inPump_)
            return;
        // A callback may drop the last outside reference to the stream, which would destroy the
        // machine in the middle of the loop below.
        auto keep = owner_.shared_from_this();
        inPump_ = true;
        std::uint64_t generation = generation_;
        // Checked before each step, because a callback may have closed, unscheduled or rescheduled
        // the stream. After a reschedule, the pump posted on the new loop takes over.
        while (loop_ && generation == generation_ && step()) {
        }
        inPump_ = false;
        lastEvents_ = dispatch::IoEvents::None;
    }

    // One step; false when the machine waits for something.
    bool step()
    {
        switch (state_) {
        case State::NotOpen:
        case State::Closed: return false;
        case State::Resolving: return stepResolve();
        case State::Connecting: return stepConnect();
        case State::Proxying: return stepProxy();
        case State::Handshaking: return stepHandshake();
        case State::Sending: return stepSend();
        case State::ReadingHead: return stepReadHead();
        case State::ReadingBody: return stepReadBody();
        case State::Ended:
            if (!endDelivered_) {
                // Set before the callback, so later pumps, such as the one checkEnd() posts, do
                // not deliver the end again.
                endDelivered_ = true;
                status_ = fd::StreamStatus::AtEnd;
                deliver(fd::StreamEvent::EndEncountered);
            }
            return false;
        case State::Failed:
            if (!errorReported_) {
                errorReported_ = true;
                deliver(fd::StreamEvent::ErrorOccurred);
            }
            return false;
        }
        return false;
    }

    bool stepResolve()
    {
        // Reached by the pump that follows the look-up, or straight after a literal address was
        // parsed.
        if (resolution_) {
            if (resolution_->failure != 0) {
                int code = resolution_->failure;
                fail(fd::Error::withDescription(kHTTPNetDBErrorDomain, code, ::gai_strerror(code)), Report::Event);
                return true;
            }
            state_ = State::Connecting;
            return true;
        }
        if (resolveStarted_)
            return false;
        resolveStarted_ = true;
        // A literal address needs no name server, so it is parsed here and the machine goes on in
        // the same pump.
        if (isNumericHost(connectHost_)) {
            resolution_ = resolve(connectHost_, connectPort_, true);
            return true;
        }
        std::weak_ptr<fd::Object> weak = owner_.weak_from_this();
        HTTPReadStreamMachine* self = this;
        fd::Ref<dispatch::RunLoop> loop = loop_;
        std::string mode = mode_;
        std::string host = connectHost_;
        int port = connectPort_;
        // getaddrinfo can block for a long time, so it runs on the global queue, and only its
        // result comes back to the loop. The task holds the stream weakly, so a look-up in
        // progress does not keep it alive.
        dispatch::Queue::global()->async([weak, self, loop, mode, host, port] {
            Resolution result = resolve(host, port, false);
            loop->perform(
                [weak, self, result] {
                    if (auto strong = weak.lock()) {
                        self->resolution_ = result;
                        self->pump();
                    }
                },
                dispatch::Wait::No, {mode});
        });
        return false;
    }

    bool stepConnect()
    {
        if (connecting_) {
            if (!any(lastEvents_ & (dispatch::IoEvents::Write | dispatch::IoEvents::Error))) {
                watchFor(dispatch::IoEvents::Write);
                return false;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(connecting_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            // Not finished yet in spite of the event: go on waiting for this address rather than
            // giving it up.
            if (error == EINPROGRESS) {
                watchFor(dispatch::IoEvents::Write);
                return false;
            }
            stopWatching();
            if (error != 0) {
                lastConnectError_ = error;
                // The failed socket is closed, and returning true makes the next step try the
                // following address in the loop below.
                connecting_.reset();
                ++addressIndex_;
                return true;
            }
            return connected();
        }
        while (addressIndex_ < resolution_->addresses.size()) {
            const Address& address = resolution_->addresses[addressIndex_];
            fd::UniqueFd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!socket) {
                lastConnectError_ = errno;
                ++addressIndex_;
                continue;
            }
            int one = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            int rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
            if (rc == 0) {
                connecting_ = std::move(socket);
                return connected();
            }
            if (errno == EINPROGRESS) {
                connecting_ = std::move(socket);
                watchFor(dispatch::IoEvents::Write);
                // Waiting must end the pump here. After a failed first address, lastEvents_ still
                // holds that socket's Write event; another step would ask the new socket for
                // SO_ERROR, get 0 and take it for connected.
                return false;
            }
            lastConnectError_ = errno;
            ++addressIndex_;
        }
        // Reports the error of the last address tried. If the first was refused and the second
        // timed out, the client sees the timeout; with no address at all it is ECONNREFUSED.
        fail(socketError(lastConnectError_), Report::Event);
        return true;
    }

    bool connected()
    {
        auto connection = std::make_shared<HTTPConnection>();
        connection->key = key_;
        connection->owner = id_;
        // A proxy handshake is needed for SOCKS, whatever the scheme, and for HTTPS through an
        // HTTP proxy. Plain HTTP through an HTTP proxy skips it and sends the request straight to
        // the proxy.
        if (proxy_ && (proxy_->kind == HTTPStreamProxy::Kind::SOCKS || secure_)) {
            connection->transport = makePlainTransport(std::move(connecting_));
            connection_ = std::move(connection);
            const bool socks = proxy_->kind == HTTPStreamProxy::Kind::SOCKS;
            // The proxy's credentials go to the proxy alone, never through the tunnel.
            handshake_ = std::make_unique<ProxyHandshake>(
                socks ? ProxyHandshake::Kind::SOCKS : ProxyHandshake::Kind::Connect, host_, port_,
                socks ? std::nullopt : request_->headerField("Proxy-Authorization"));
            state_ = State::Proxying;
            return true;
        }
        if (secure_) {
            auto transport = makeTLSTransport(std::move(connecting_), tls_);
            if (!transport) {
                fail(transport.error(), Report::Event);
                return true;
            }
            connection->transport = std::move(*transport);
            connection_ = std::move(connection);
            state_ = State::Handshaking;
            return true;
        }
        connection->transport = makePlainTransport(std::move(connecting_));
        connection_ = std::move(connection);
        state_ = State::Sending;
        return true;
    }

    bool stepProxy()
    {
        Transport& transport = *connection_->transport;
        for (;;) {
            const std::string_view out = handshake_->pending();
            IoResult r;
            if (!out.empty()) {
                r = transport.write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
                if (r.status == IoStatus::Done) {
                    handshake_->sent(r.count);
                    continue;
                }
            } else {
                std::uint8_t buffer[16 * 1024];
                // wanted() stops at the end of the proxy's reply. Reading further would swallow
                // bytes that belong to the TLS handshake or to the server's response.
                r = transport.read(buffer, std::min(sizeof buffer, handshake_->wanted()));
                if (r.status == IoStatus::Done) {
                    switch (handshake_->received(buffer, r.count)) {
                    case ProxyHandshake::Result::NeedMore: continue;
                    case ProxyHandshake::Result::Done: return tunnelOpened();
                    case ProxyHandshake::Result::Refused: {
                        // The proxy's reply (a 407, say) stands for the server's.
                        tunnelRefused_ = true;
                        // Copied before the reset, because reply() refers to a string inside the
                        // handshake. The copy is also what the body decoder may overwrite.
                        std::string reply = handshake_->reply();
                        handshake_.reset();
                        state_ = State::ReadingHead;
                        return takeResponseBytes(reinterpret_cast<std::uint8_t*>(reply.data()), reply.size());
                    }
                    case ProxyHandshake::Result::Failed: fail(handshake_->error(), Report::Event); return true;
                    }
                }
            }
            switch (r.status) {
            case IoStatus::WantRead: watchFor(dispatch::IoEvents::Read); return false;
            case IoStatus::WantWrite: watchFor(dispatch::IoEvents::Write); return false;
            case IoStatus::Failed: fail(r.error, Report::Event); return true;
            // Only Closed gets here: each successful read or write above has already continued or
            // returned.
            default:
                fail(streamError(kHTTPConnectionLost, "the proxy closed the connection"), Report::Event);
                return true;
            }
        }
    }

    bool tunnelOpened()
    {
        handshake_.reset();
        if (!secure_) {
            state_ = State::Sending;
            return true;
        }
        // TLS takes over the same socket that carried the proxy's handshake, so nothing is
        // connected again.
        auto transport = makeTLSTransport(connection_->transport->releaseSocket(), tls_);
        if (!transport) {
            fail(transport.error(), Report::Event);
            return true;
        }
        connection_->transport = std::move(*transport);
        state_ = State::Handshaking;
        return true;
    }

    bool stepHandshake()
    {
        IoResult r = connection_->transport->handshake();
        switch (r.status) {
        case IoStatus::Done: state_ = State::Sending; return true;
        case IoStatus::WantRead: watchFor(dispatch::IoEvents::Read); return false;
        case IoStatus::WantWrite: watchFor(dispatch::IoEvents::Write); return false;
        case IoStatus::Closed: fail(streamError(kHTTPConnectionLost, "the server closed the connection"), Report::Event); return true;
        case IoStatus::Failed: fail(r.error, Report::Event); return true;
        }
        return false;
    }

    // The next piece to send; false once everything is out.
    bool nextChunk()
    {
        for (;;) {
            switch (phase_) {
            case SendPhase::Head:
                chunk_ = reinterpret_cast<const std::uint8_t*>(head_.data());
                chunkLength_ = head_.size();
                chunkAt_ = 0;
                // The phase names the piece after the current chunk, so it has already left Head
                // while the head's own bytes are still going out. A body in memory takes
                // precedence over a body stream.
                phase_ = body_ ? SendPhase::BodyMemory : bodyStream_ ? SendPhase::BodyStream : SendPhase::Done;
                return true;
            case SendPhase::BodyMemory:
                chunk_ = body_->data();
                chunkLength_ = body_->size();
                chunkAt_ = 0;
                phase_ = SendPhase::Done;
                // An empty body yields no chunk; the loop goes on to Done.
                if (chunkLength_ == 0)
                    continue;
                return true;
            case SendPhase::BodyStream: {
                bodyBuffer_.resize(64 * 1024);
                long n = bodyStream_->read(bodyBuffer_.data(), bodyBuffer_.size());
                if (n < 0) {
                    fd::Error error = bodyStream_->streamError().value_or(
                        streamError(kHTTPConnectionLost, "the request body could not be read"));
                    fail(error, Report::Event);
                    return false;
                }
                // A read of 0 ends the body only when the stream also reports AtEnd.
                if (n == 0 && bodyStream_->streamStatus() == fd::StreamStatus::AtEnd) {
                    phase_ = SendPhase::Done;
                    continue;
                }
                chunk_ = bodyBuffer_.data();
                chunkLength_ = static_cast<std::size_t>(n);
                chunkAt_ = 0;
                if (n == 0)
                    continue;
                return true;
            }
            case SendPhase::Done: return false;
            }
        }
    }

    bool stepSend()
    {
        status_ = fd::StreamStatus::Open;
        // A server may answer before the body is through (a refusal): read it.
        if (phase_ != SendPhase::Head && any(lastEvents_ & dispatch::IoEvents::Read)) {
            // The body counts as abandoned if another piece may follow or the current one is
            // partly unsent. The check for Head above keeps a Read event left over from the TLS or
            // proxy handshake from being taken for a reply.
            bodyAbandoned_ = phase_ != SendPhase::Done || chunkAt_ < chunkLength_;
            state_ = State::ReadingHead;
            return true;
        }
        for (;;) {
            if (chunkAt_ == chunkLength_) {
                if (!nextChunk()) {
                    // nextChunk() also returns false when the body stream failed. That must not be
                    // mistaken for a request sent in full.
                    if (state_ == State::Failed)
                        return true;
                    state_ = State::ReadingHead;
                    // The reply cannot be there yet: wait for it rather than try a read first.
                    if (!connection_->transport->hasBufferedInput()) {
                        watchFor(dispatch::IoEvents::Read);
                        return false;
                    }
                    return true;
                }
                continue;
            }
            // The head is recognised by its address, because phase_ has already moved on to what
            // follows it.
            const bool isBody = chunk_ != reinterpret_cast<const std::uint8_t*>(head_.data());
            IoResult r = connection_->transport->write(chunk_ + chunkAt_, chunkLength_ - chunkAt_);
            switch (r.status) {
            case IoStatus::Done:
                chunkAt_ += r.count;
                if (isBody) {
                    bodyWritten_ += r.count;
                    if (sendProgress_)
                        sendProgress_(bodyWritten_);
                }
                continue;
            case IoStatus::WantWrite: {
                bool sendingBody = phase_ != SendPhase::Head && isBody;
                // While the body goes out, readability is watched too, so that an early answer is
                // noticed. During the head only room to write matters.
                watchFor(sendingBody ? dispatch::IoEvents::Write | dispatch::IoEvents::Read : dispatch::IoEvents::Write);
                return false;
            }
            case IoStatus::WantRead: watchFor(dispatch::IoEvents::Read); return false;
            case IoStatus::Closed:
            case IoStatus::Failed: {
                fd::Error error = r.status == IoStatus::Failed
                                      ? r.error
                                      : streamError(kHTTPConnectionLost, "the server closed the connection");
                if (lostWhileKept(error))
                    error = streamError(kHTTPConnectionLostOnReuse, "the kept connection was closed");
                else if (isBody) {
                    // The server may have answered and closed before taking the whole body: read its answer.
                    bodyAbandoned_ = true;
                    state_ = State::ReadingHead;
                    return true;
                }
                fail(error, Report::Event);
                return true;
            }
            }
        }
    }

    bool stepReadHead()
    {
        std::uint8_t buffer[16 * 1024];
        IoResult r = connection_->transport->read(buffer, sizeof buffer);
        switch (r.status) {
        case IoStatus::Done: return takeResponseBytes(buffer, r.count);
        case IoStatus::WantRead: watchFor(dispatch::IoEvents::Read); return false;
        case IoStatus::WantWrite: watchFor(dispatch::IoEvents::Write); return false;
        case IoStatus::Closed:
            // A close before the first response byte on a reused connection most likely happened
            // while it was idle, so it gets its own code.
            if (reused_ && !anyResponseByte_) {
                fail(streamError(kHTTPConnectionLostOnReuse, "the kept connection was closed"), Report::Event);
                return true;
            }
            parser_.connectionClosed();
            fail(streamError(kHTTPConnectionLost, parser_.failure()), Report::Event);
            return true;
        case IoStatus::Failed: {
            fd::Error error = r.error;
            if (lostWhileKept(error))
                error = streamError(kHTTPConnectionLostOnReuse, "the kept connection was closed");
            fail(error, Report::Event);
            return true;
        }
        }
        return false;
    }

    // Bytes of the response head, and any body bytes after it.
    bool takeResponseBytes(std::uint8_t* buffer, std::size_t count)
    {
        anyResponseByte_ = true;
        // Returns how many bytes belonged to the head. If 500 bytes came in and the head took 300,
        // the other 200 are body data and are decoded below.
        std::size_t used = parser_.parseHead(std::string_view(reinterpret_cast<const char*>(buffer), count));
        if (parser_.state() == HTTPResponseParser::State::Failed) {
            fail(streamError(kHTTPParseFailure, parser_.failure()), Report::Event);
            return true;
        }
        // The head is still incomplete. Returning true reads again in the same pump, until the
        // transport has nothing more to give.
        if (parser_.state() == HTTPResponseParser::State::Head)
            return true;
        std::size_t decoded = parser_.decodeBody(buffer + used, count - used);
        if (parser_.state() == HTTPResponseParser::State::Failed) {
            fail(streamError(kHTTPParseFailure, parser_.failure()), Report::Event);
            return true;
        }
        // Kept in a member because the buffer belongs to the caller and is gone when this returns.
        // The decoded bytes start where the head ended.
        pending_.assign(buffer + used, buffer + used + decoded);
        pendingAt_ = 0;
        state_ = State::ReadingBody;
        // The read watch stays: the body step that follows keeps or drops it.
        lastEvents_ = dispatch::IoEvents::None;
        // A reply without a body ends here, and the client gets the end event without
        // HasBytesAvailable. Any pending bytes put the end off until read() has fetched them.
        checkEnd();
        return true;
    }

    bool stepReadBody()
    {
        // An Error event counts as ready, so that the client calls read() and learns of the close
        // or failure there.
        bool ready = pendingAt_ < pending_.size() || connection_->transport->hasBufferedInput() ||
                     any(lastEvents_ & (dispatch::IoEvents::Read | dispatch::IoEvents::Error));
        lastEvents_ = dispatch::IoEvents::None;
        if (!ready) {
            watchFor(dispatch::IoEvents::Read);
            return false;
        }
        readable_ = true;
        std::uint64_t generation = generation_;
        deliver(fd::StreamEvent::HasBytesAvailable);
        readable_ = false;
        // The callback may have closed or rescheduled the stream, or read to the end; connection_
        // may then be null or on the shelf, so it must not be used below.
        if (generation != generation_ || state_ != State::ReadingBody)
            return true;
        // Bytes already taken in wait for the next turn of the loop.
        if (pendingAt_ < pending_.size() || connection_->transport->hasBufferedInput()) {
            // epoll cannot see bytes that already sit in pending_ or in the transport's buffer, so
            // a posted pump brings the next event instead of a watch. It is repeated each turn
            // until the client has read them.
            stopWatching();
            postPump();
            return false;
        }
        watchFor(dispatch::IoEvents::Read);
        return false;
    }

    void checkEnd()
    {
        // Both conditions are needed: the parser may be done while decoded bytes still wait for
        // the client.
        if (state_ != State::ReadingBody || pendingAt_ < pending_.size() ||
            parser_.state() != HTTPResponseParser::State::Done)
            return;
        state_ = State::Ended;
        pending_.clear();
        // Keeping a connection takes the persistence setting, a stream id, a request body that
        // went out in full and a response that leaves the connection reusable.
        const bool keep = persistent_ && streamID_ && !bodyAbandoned_ && parser_.isConnectionReusable();
        if (keep && tunnelRefused_)
            connection_->key = key_ + kRefusedTunnel; // still to the proxy: only a CONNECT may take it
        if (keep) {
            // The watch is handed over before parking: once parked, a stream on another thread may
            // take the connection. connection_ stays set, so that close() can release it later.
            handWatchToShelf();
            ConnectionShelf::shared().park(connection_);
        } else {
            stopWatching();
            ConnectionShelf::shared().release(connection_, id_);
        }
        // The end may be reached inside a read() that the client called outside the pump. Posting
        // delivers the end event from the loop instead of in the middle of that call.
        postPump();
    }
};

} // namespace detail

// ---- HTTPReadStream ------------------------------------------------------------------

fd::Ref<HTTPReadStream> HTTPReadStream::make(fd::Ref<HTTPMessage> request,
                                             std::shared_ptr<const std::vector<std::uint8_t>> body)
{
    return fd::make<HTTPReadStream>(std::move(request), std::move(body), nullptr);
}

fd::Ref<HTTPReadStream> HTTPReadStream::makeWithBodyStream(fd::Ref<HTTPMessage> request, fd::Ref<fd::InputStream> body)
{
    return fd::make<HTTPReadStream>(std::move(request), nullptr, std::move(body));
}

HTTPReadStream::HTTPReadStream(fd::Ref<HTTPMessage> request, std::shared_ptr<const std::vector<std::uint8_t>> body,
                               fd::Ref<fd::InputStream> bodyStream)
    : machine_(std::make_unique<detail::HTTPReadStreamMachine>(*this, std::move(request), std::move(body),
                                                               std::move(bodyStream)))
{
}

// Defined here because unique_ptr needs the complete machine type to destroy it. Destroying the
// machine also closes the stream.
HTTPReadStream::~HTTPReadStream() = default;

void HTTPReadStream::setShouldAttemptPersistentConnection(bool attempt)
{
    machine_->persistent_ = attempt;
}

bool HTTPReadStream::shouldAttemptPersistentConnection() const
{
    return machine_->persistent_;
}

void HTTPReadStream::setStreamID(std::optional<long> id)
{
    machine_->streamID_ = id;
}

std::optional<long> HTTPReadStream::streamID() const
{
    return machine_->streamID_;
}

void HTTPReadStream::setTLSSettings(HTTPStreamTLSSettings settings)
{
    // An empty name means "not set": the name already there, at first the URL's host, is carried
    // over.
    if (settings.peerName.empty())
        settings.peerName = machine_->tls_.peerName;
    machine_->tls_ = std::move(settings);
}

void HTTPReadStream::setSendProgress(std::function<void(std::uint64_t total)> progress)
{
    machine_->sendProgress_ = std::move(progress);
}

void HTTPReadStream::setConnectAddress(std::string address)
{
    // Has to be set before open(), which works out the destination and the key from it. It is
    // ignored when there is a proxy.
    machine_->connectAddress_ = std::move(address);
}

void HTTPReadStream::setProxy(std::optional<HTTPStreamProxy> proxy)
{
    // Has to be set before open(), which fixes the destination, key and request form. connected()
    // consults the proxy again later, so a change in between would mix two setups.
    machine_->proxy_ = std::move(proxy);
}

const std::optional<HTTPStreamProxy>& HTTPReadStream::proxy() const
{
    return machine_->proxy_;
}

void HTTPReadStream::setClient(std::uint32_t events, Client client)
{
    // Without a client the event mask is cleared too. The test must come before the move below,
    // which may leave `client` empty.
    machine_->clientEvents_ = client ? events : 0;
    machine_->client_ = std::move(client);
}

void HTTPReadStream::schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string mode)
{
    machine_->schedule(loop, std::move(mode));
}

void HTTPReadStream::unschedule()
{
    machine_->unschedule();
}

bool HTTPReadStream::isScheduled() const
{
    return machine_->isScheduled();
}

void HTTPReadStream::open()
{
    machine_->open();
}

void HTTPReadStream::close()
{
    // Also closes a connection this stream has parked, unless another stream has taken it since.
    machine_->close();
}

fd::StreamStatus HTTPReadStream::streamStatus() const
{
    return machine_->status_;
}

const std::optional<fd::Error>& HTTPReadStream::streamError() const
{
    return machine_->error_;
}

fd::Ref<HTTPMessage> HTTPReadStream::responseHeader() const
{
    return machine_->responseHeader();
}

long HTTPReadStream::read(std::uint8_t* buffer, std::size_t maxLength)
{
    return machine_->read(buffer, maxLength);
}

bool HTTPReadStream::hasBytesAvailable() const
{
    return machine_->hasBytesAvailable();
}

std::uint64_t HTTPReadStream::requestBytesWritten() const
{
    // Counts body bytes handed to the transport and leaves out the head: a 300-byte head followed
    // by 1000 bytes of body gives 1000.
    return machine_->bodyWritten_;
}

bool HTTPReadStream::reusedConnection() const
{
    return machine_->reused_;
}

void HTTPReadStream::closeIdleConnections()
{
    // Affects parked connections only; one that a stream is using stays open.
    detail::ConnectionShelf::shared().closeAll();
}

std::size_t HTTPReadStream::idleConnectionCount()
{
    return detail::ConnectionShelf::shared().count();
}

} // namespace tov::net

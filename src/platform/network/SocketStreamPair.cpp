// One connection object shared by the two streams: it owns the socket, the
// TLS session, the unread input, and a queue of events that it hands to the
// delegates on the run loop. Two watches (read, write) are switched on only
// while something is wanted of the socket, so a ready socket never spins.
#include "network/SocketStreamPair.h"

#include "dispatch/FdWatch.h"
#include "dispatch/RunLoop.h"
#include "foundation/UniqueFd.h"
#include "network/SocketTls.h"
#include "network/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace tov::net {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// The socket is not read while this much received input waits unread.
constexpr std::size_t kInputLimit = 256 * 1024;
// A TLS write takes no more while this much encrypted output waits.
constexpr std::size_t kOutputLimit = 256 * 1024;
// Buffered output beyond this is sent at once rather than at the end of the turn.
constexpr std::size_t kFlushAtOnce = 32 * 1024;
// How long closing may block to send what was written (and to see the peer
// take the end) before the socket closes anyway.
constexpr int kCloseFlushMs = 2000;
// Events handed over in one turn of the run loop before other work runs.
constexpr int kEventsPerTurn = 64;

constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";

fd::Error posixError(int code, std::string_view what)
{
    return fd::Error::withDescription(kPosixDomain, code, std::string(what) + ": " + std::strerror(code));
}

enum class SideId { Input, Output };

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::string host, std::uint16_t port, std::optional<SocketTlsSettings> tls)
        : host_(std::move(host)), port_(port), tlsSettings_(std::move(tls))
    {
    }

    ~Connection() { teardown(); }

    // ---- stream calls ----

    void open(SideId id)
    {
        Side& s = side(id);
        if (s.opened || s.closed)
            return;
        s.opened = true;
        switch (state_) {
        case State::Idle:
            start();
            break;
        case State::Open:
            queue(id, SocketStreamEvent::OpenCompleted);
            if (id == SideId::Output)
                queue(id, SocketStreamEvent::HasSpaceAvailable);
            break;
        case State::Failed:
            queue(id, SocketStreamEvent::ErrorOccurred);
            break;
        default:
            break;
        }
        settle();
    }

    void close(SideId id)
    {
        Side& s = side(id);
        s.closed = true;
        s.delegate = nullptr;
        bool otherDone = side(other(id)).closed || !side(other(id)).opened;
        if (otherDone)
            teardown();
        else
            settle();
    }

    void setDelegate(SideId id, SocketStream::Delegate delegate)
    {
        side(id).delegate = delegate ? std::make_shared<SocketStream::Delegate>(std::move(delegate)) : nullptr;
    }

    void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string_view mode)
    {
        if (loop_ || !loop)
            return;
        loop_ = loop;
        mode_ = std::string(mode);
        makeWatches();
        settle();
    }

    void unschedule()
    {
        removeWatches();
        loop_.reset();
    }

    SocketStreamStatus status(SideId id) const
    {
        const Side& s = side(id);
        if (s.closed)
            return SocketStreamStatus::Closed;
        if (!s.opened)
            return SocketStreamStatus::NotOpen;
        switch (state_) {
        case State::Failed:
            return SocketStreamStatus::Error;
        case State::Open:
            return id == SideId::Input && s.endReported ? SocketStreamStatus::AtEnd : SocketStreamStatus::Open;
        case State::Closed:
            return SocketStreamStatus::Closed;
        default:
            return SocketStreamStatus::Opening;
        }
    }

    std::optional<fd::Error> error() const { return error_; }

    long read(std::uint8_t* buffer, std::size_t length)
    {
        const Side& s = side(SideId::Input);
        // Bytes that arrived before a failure are still read.
        bool failedEmpty = state_ == State::Failed && unread() == 0;
        if (!s.opened || s.closed || failedEmpty || state_ == State::Closed)
            return -1;
        std::size_t n = std::min(length, input_.size() - inputStart_);
        if (n > 0) {
            std::memcpy(buffer, input_.data() + inputStart_, n);
            inputStart_ += n;
            readDuringEvent_ = true;
            if (inputStart_ == input_.size()) {
                input_.clear();
                inputStart_ = 0;
            } else if (inputStart_ >= kReadChunk && inputStart_ * 2 >= input_.size()) {
                // A stream that always ends in part of a packet never empties:
                // drop what was read before it grows.
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputStart_));
                inputStart_ = 0;
            }
        }
        if (!inHandler_) {
            // A read outside an event: what remains is reported again.
            if (unread() > 0 && n > 0)
                queue(SideId::Input, SocketStreamEvent::HasBytesAvailable);
            settle();
        }
        return static_cast<long>(n);
    }

    bool hasBytesAvailable() const { return unread() > 0; }

    // Bytes go to the outgoing buffer (encrypted first with TLS) and to the
    // socket at the end of the loop's turn, so the packets written in one
    // turn leave in as few segments as the socket allows.
    long write(const std::uint8_t* buffer, std::size_t length)
    {
        const Side& s = side(SideId::Output);
        if (!s.opened || s.closed || state_ == State::Failed || state_ == State::Closed)
            return -1;
        if (state_ != State::Open)
            return 0;
        std::size_t room = outgoing_.size() >= kOutputLimit ? 0 : kOutputLimit - outgoing_.size();
        std::size_t taken = std::min(length, room);
        if (taken > 0) {
            if (tls_) {
                if (!tls_->write({buffer, taken})) {
                    fail(tls_->failure());
                    return -1;
                }
                std::vector<std::uint8_t> encrypted = tls_->takeOutgoing();
                outgoing_.insert(outgoing_.end(), encrypted.begin(), encrypted.end());
            } else {
                outgoing_.insert(outgoing_.end(), buffer, buffer + taken);
            }
            // A full segment's worth goes at once, so the peer can start on it.
            if (outgoing_.size() >= kFlushAtOnce && !sendBlocked_ && !flushOutgoing())
                return -1;
            scheduleFlush();
        }
        // Room is left: say so at once. Else space is reported once the
        // socket took enough.
        if (taken == length && outgoing_.size() < kOutputLimit)
            queue(SideId::Output, SocketStreamEvent::HasSpaceAvailable);
        else
            spaceOwed_ = true;
        if (!inHandler_)
            settle();
        return static_cast<long>(taken);
    }

    bool hasSpaceAvailable() const { return state_ == State::Open && outgoing_.size() < kOutputLimit; }

private:
    enum class State { Idle, Connecting, Handshaking, Open, Failed, Closed };

    struct Side {
        bool opened = false;
        bool closed = false;
        bool endReported = false;
        // Shared, so a call in progress keeps it (and its state) while the
        // delegate is replaced or cleared.
        std::shared_ptr<SocketStream::Delegate> delegate;
    };

    struct Pending {
        SideId side;
        SocketStreamEvent event;
    };

    static SideId other(SideId id) { return id == SideId::Input ? SideId::Output : SideId::Input; }
    Side& side(SideId id) { return id == SideId::Input ? input : output; }
    const Side& side(SideId id) const { return id == SideId::Input ? input : output; }
    std::size_t unread() const { return input_.size() - inputStart_; }

    void start()
    {
        state_ = State::Connecting;
        std::string address = isIPv4Address(host_) ? host_ : resolveFirstIPv4(host_);
        if (address.empty()) {
            fail(fd::Error::withDescription(kPosixDomain, EHOSTUNREACH, "Cannot resolve " + host_));
            return;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port_);
        inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_) {
            fail(posixError(errno, "socket"));
            return;
        }
        int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (tlsSettings_) {
            auto tls = detail::SocketTls::client(tlsSettings_->peerName.empty() ? host_ : tlsSettings_->peerName);
            if (!tls) {
                fail(tls.error());
                return;
            }
            tls_ = std::move(tls.value());
        }
        int r = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (r != 0 && errno != EINPROGRESS) {
            fail(posixError(errno, "connect"));
            return;
        }
        makeWatches();
    }

    void makeWatches()
    {
        if (!loop_ || !fd_ || readWatch_)
            return;
        std::weak_ptr<Connection> weak = weak_from_this();
        dispatch::ModeList modes{mode_};
        readWatch_ = loop_->watchFd(
            fd_.get(), dispatch::IoEvents::Read,
            [weak](dispatch::IoEvents) {
                if (auto self = weak.lock())
                    self->onReadable();
            },
            modes, dispatch::WatchStart::Disabled);
        writeWatch_ = loop_->watchFd(
            fd_.get(), dispatch::IoEvents::Write,
            [weak](dispatch::IoEvents) {
                if (auto self = weak.lock())
                    self->onWritable();
            },
            modes, dispatch::WatchStart::Disabled);
    }

    void removeWatches()
    {
        if (readWatch_)
            readWatch_->remove();
        if (writeWatch_)
            writeWatch_->remove();
        readWatch_.reset();
        writeWatch_.reset();
    }

    // Before the socket closes: what was written goes out (with TLS, then
    // close_notify), the sending side is shut, and what the peer still sends
    // is read and dropped until it closes too. Closing with unread input
    // would reset the connection and lose what the peer had not yet taken.
    // All within kCloseFlushMs.
    void finishSending()
    {
        if (state_ != State::Open || !fd_)
            return;
        if (tls_)
            tls_->closeNotify();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
        auto left = [&] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            return ms > 0 ? static_cast<int>(ms) : 0;
        };
        while (flushOutgoing() && !outgoing_.empty() && state_ == State::Open) {
            pollfd p{fd_.get(), POLLOUT, 0};
            if (left() == 0 || ::poll(&p, 1, left()) <= 0)
                return;
        }
        if (state_ != State::Open || ::shutdown(fd_.get(), SHUT_WR) != 0)
            return;
        std::uint8_t sink[4096];
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (left() == 0 || ::poll(&p, 1, left()) <= 0)
                return;
            const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return;
        }
    }

    void teardown()
    {
        finishSending();
        removeWatches();
        fd_.reset();
        tls_.reset();
        if (state_ != State::Failed)
            state_ = State::Closed;
        events_.clear();
    }

    // Switches the watches to what is wanted now and hands over queued events.
    void settle()
    {
        updateWatches();
        if (events_.empty() || !loop_ || flushPosted_)
            return;
        if (inHandler_)
            return; // the handler delivers them before it returns
        flushPosted_ = true;
        std::weak_ptr<Connection> weak = weak_from_this();
        loop_->perform(
            [weak] {
                if (auto self = weak.lock()) {
                    self->flushPosted_ = false;
                    self->deliverQueued();
                }
            },
            dispatch::Wait::No, {mode_});
    }

    void updateWatches()
    {
        if (!readWatch_)
            return;
        bool live = state_ == State::Connecting || state_ == State::Handshaking || state_ == State::Open;
        bool wantRead = (state_ == State::Handshaking || state_ == State::Open) && !eof_ && unread() < kInputLimit;
        // The socket is watched for room only while it refused bytes: a
        // flush after each turn sends the rest otherwise.
        bool wantWrite = state_ == State::Connecting || (sendBlocked_ && !outgoing_.empty());
        readWatch_->setEnabled(live && wantRead);
        writeWatch_->setEnabled(live && wantWrite);
    }

    void queue(SideId id, SocketStreamEvent event)
    {
        // One readiness event of a kind waits at a time.
        if (event == SocketStreamEvent::HasBytesAvailable || event == SocketStreamEvent::HasSpaceAvailable) {
            for (const Pending& p : events_)
                if (p.side == id && p.event == event)
                    return;
        }
        events_.push_back({id, event});
    }

    void deliverQueued()
    {
        auto self = shared_from_this();
        ++inHandler_;
        int delivered = 0;
        while (!events_.empty()) {
            if (++delivered > kEventsPerTurn) {
                // Other work of the loop (timers, other sockets) runs between bursts.
                --inHandler_;
                settle();
                return;
            }
            Pending p = events_.front();
            events_.pop_front();
            Side& s = side(p.side);
            if (!s.opened || s.closed || !s.delegate)
                continue;
            if (p.event == SocketStreamEvent::EndEncountered) {
                if (s.endReported)
                    continue;
                s.endReported = true;
            }
            if (p.event == SocketStreamEvent::HasBytesAvailable && unread() == 0)
                continue;
            readDuringEvent_ = false;
            std::shared_ptr<SocketStream::Delegate> delegate = s.delegate;
            (*delegate)(p.event);
            if (p.event == SocketStreamEvent::HasBytesAvailable && !s.closed) {
                if (inputErrorPending_ && !readDuringEvent_) {
                    // A reader that takes nothing more hears of the failure now.
                    inputErrorPending_ = false;
                    queue(p.side, SocketStreamEvent::ErrorOccurred);
                    continue;
                }
                if (unread() > 0 && readDuringEvent_) {
                    queue(p.side, SocketStreamEvent::HasBytesAvailable);
                    continue;
                }
                noteEndIfDrained();
            }
        }
        --inHandler_;
        updateWatches();
    }

    void noteEndIfDrained()
    {
        if (unread() > 0 || !input.opened || input.closed)
            return;
        if (inputErrorPending_) {
            inputErrorPending_ = false;
            queue(SideId::Input, SocketStreamEvent::ErrorOccurred);
            return;
        }
        if (eof_ && !input.endReported && state_ == State::Open)
            queue(SideId::Input, SocketStreamEvent::EndEncountered);
    }

    // The output side hears of a failure at once; the input side once it read
    // what arrived before it, so no received byte is lost to a reset.
    void fail(fd::Error error)
    {
        if (state_ == State::Failed || state_ == State::Closed)
            return;
        state_ = State::Failed;
        error_ = std::move(error);
        std::erase_if(events_, [](const Pending& p) {
            return !(p.side == SideId::Input && p.event == SocketStreamEvent::HasBytesAvailable);
        });
        if (output.opened && !output.closed)
            queue(SideId::Output, SocketStreamEvent::ErrorOccurred);
        if (input.opened && !input.closed) {
            if (unread() > 0) {
                inputErrorPending_ = true;
                queue(SideId::Input, SocketStreamEvent::HasBytesAvailable);
            } else {
                queue(SideId::Input, SocketStreamEvent::ErrorOccurred);
            }
        }
        settle();
    }

    void becomeOpen()
    {
        state_ = State::Open;
        if (input.opened)
            queue(SideId::Input, SocketStreamEvent::OpenCompleted);
        if (output.opened) {
            queue(SideId::Output, SocketStreamEvent::OpenCompleted);
            queue(SideId::Output, SocketStreamEvent::HasSpaceAvailable); // a new connection has room
        }
    }

    void scheduleFlush()
    {
        if (flushScheduled_ || !loop_)
            return;
        flushScheduled_ = true;
        std::weak_ptr<Connection> weak = weak_from_this();
        loop_->perform(
            [weak] {
                if (auto self = weak.lock()) {
                    self->flushScheduled_ = false;
                    self->runHandler(&Connection::writableStep);
                }
            },
            dispatch::Wait::No, {mode_});
    }

    // Sends what waits (and what TLS produced); false when the socket failed.
    bool flushOutgoing()
    {
        if (tls_) {
            std::vector<std::uint8_t> more = tls_->takeOutgoing();
            outgoing_.insert(outgoing_.end(), more.begin(), more.end());
        }
        while (!outgoing_.empty()) {
            ssize_t n = ::send(fd_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(posixError(errno, "send"));
                return false;
            }
            break;
        }
        sendBlocked_ = !outgoing_.empty();
        return true;
    }

    void runHandler(void (Connection::*step)())
    {
        auto self = shared_from_this();
        ++inHandler_;
        (this->*step)();
        --inHandler_;
        deliverQueued();
    }

    void onWritable() { runHandler(&Connection::writableStep); }
    void onReadable() { runHandler(&Connection::readableStep); }

    void writableStep()
    {
        if (state_ == State::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                fail(posixError(error, "connect"));
                return;
            }
            if (tls_) {
                state_ = State::Handshaking;
                advanceHandshake();
                return;
            }
            becomeOpen();
            return;
        }
        if (state_ == State::Closed || state_ == State::Failed || !flushOutgoing())
            return;
        if (outgoing_.size() < kOutputLimit && state_ == State::Open && spaceOwed_ && output.opened && !output.closed) {
            spaceOwed_ = false;
            queue(SideId::Output, SocketStreamEvent::HasSpaceAvailable);
        }
    }

    void advanceHandshake()
    {
        detail::SocketTls::Progress p = tls_->handshake();
        if (!flushOutgoing())
            return;
        if (p == detail::SocketTls::Progress::Failed) {
            fail(tls_->failure());
            return;
        }
        if (p == detail::SocketTls::Progress::Done) {
            becomeOpen();
            takePlaintext(); // application bytes that came with the last handshake record
        }
    }

    // Moves decrypted bytes into the input; false when TLS failed.
    bool takePlaintext()
    {
        std::uint8_t chunk[kReadChunk];
        for (;;) {
            bool closed = false;
            long n = tls_->read(chunk, sizeof chunk, closed);
            if (n < 0) {
                fail(tls_->failure());
                return false;
            }
            if (closed)
                eof_ = true;
            if (n == 0)
                break;
            input_.insert(input_.end(), chunk, chunk + n);
        }
        return flushOutgoing();
    }

    void readableStep()
    {
        std::uint8_t chunk[kReadChunk];
        bool got = false;
        while (unread() < kInputLimit && !eof_) {
            ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0) {
                fail(posixError(errno, "recv"));
                return;
            }
            if (n == 0) {
                eof_ = true;
                break;
            }
            got = true;
            if (tls_) {
                tls_->feed({chunk, static_cast<std::size_t>(n)});
                if (state_ == State::Handshaking) {
                    advanceHandshake();
                    if (state_ != State::Open)
                        continue;
                    break;
                }
                if (!takePlaintext())
                    return;
            } else {
                input_.insert(input_.end(), chunk, chunk + n);
            }
            if (static_cast<std::size_t>(n) < sizeof chunk)
                break;
        }
        if (state_ == State::Handshaking && eof_) {
            fail(fd::Error::withDescription(kPosixDomain, ECONNRESET, "Connection closed during the TLS handshake"));
            return;
        }
        if (state_ != State::Open)
            return;
        if (got && unread() > 0 && input.opened && !input.closed)
            queue(SideId::Input, SocketStreamEvent::HasBytesAvailable);
        noteEndIfDrained();
    }

public:
    Side input;
    Side output;

private:
    const std::string host_;
    const std::uint16_t port_;
    const std::optional<SocketTlsSettings> tlsSettings_;
    State state_ = State::Idle;
    std::optional<fd::Error> error_;
    fd::UniqueFd fd_;
    std::unique_ptr<detail::SocketTls> tls_;
    fd::Ref<dispatch::RunLoop> loop_;
    std::string mode_;
    fd::Ref<dispatch::FdWatch> readWatch_;
    fd::Ref<dispatch::FdWatch> writeWatch_;
    std::vector<std::uint8_t> input_;
    std::size_t inputStart_ = 0;
    std::vector<std::uint8_t> outgoing_; // encrypted bytes the socket has not taken yet
    std::deque<Pending> events_;
    bool eof_ = false;
    bool inputErrorPending_ = false;
    bool spaceOwed_ = false;
    bool readDuringEvent_ = false;
    bool flushPosted_ = false;
    bool flushScheduled_ = false;
    bool sendBlocked_ = false; // the socket refused bytes; its write watch is on
    int inHandler_ = 0;
};

class InputSide final : public SocketInputStream {
public:
    explicit InputSide(fd::Ref<Connection> c) : c_(std::move(c)) {}
    ~InputSide() override { c_->close(SideId::Input); }
    void open() override { c_->open(SideId::Input); }
    void close() override { c_->close(SideId::Input); }
    void setDelegate(Delegate delegate) override { c_->setDelegate(SideId::Input, std::move(delegate)); }
    void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string_view mode) override { c_->schedule(loop, mode); }
    void unschedule() override { c_->unschedule(); }
    SocketStreamStatus streamStatus() const override { return c_->status(SideId::Input); }
    std::optional<fd::Error> streamError() const override { return c_->error(); }
    long read(std::uint8_t* buffer, std::size_t length) override { return c_->read(buffer, length); }
    bool hasBytesAvailable() const override { return c_->hasBytesAvailable(); }

private:
    fd::Ref<Connection> c_;
};

class OutputSide final : public SocketOutputStream {
public:
    explicit OutputSide(fd::Ref<Connection> c) : c_(std::move(c)) {}
    ~OutputSide() override { c_->close(SideId::Output); }
    void open() override { c_->open(SideId::Output); }
    void close() override { c_->close(SideId::Output); }
    void setDelegate(Delegate delegate) override { c_->setDelegate(SideId::Output, std::move(delegate)); }
    void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string_view mode) override { c_->schedule(loop, mode); }
    void unschedule() override { c_->unschedule(); }
    SocketStreamStatus streamStatus() const override { return c_->status(SideId::Output); }
    std::optional<fd::Error> streamError() const override { return c_->error(); }
    long write(const std::uint8_t* buffer, std::size_t length) override { return c_->write(buffer, length); }
    bool hasSpaceAvailable() const override { return c_->hasSpaceAvailable(); }

private:
    fd::Ref<Connection> c_;
};

} // namespace

SocketStreamPair SocketStreamPair::toHost(std::string host, std::uint16_t port, std::optional<SocketTlsSettings> tls)
{
    auto connection = std::make_shared<Connection>(std::move(host), port, std::move(tls));
    return {std::make_shared<InputSide>(connection), std::make_shared<OutputSide>(connection)};
}

} // namespace tov::net

// The scripted peer's one thread polls the listening socket, every
// connection and a wake-up eventfd; sends from the test are queued and
// written by that thread, so a TLS session is only ever touched by it.
#include "ScriptedBroker.h"

#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tov::testing {

// One accepted socket with its byte queues, guarded by the broker's mutex_. Test threads append to
// outgoing, set closing and read or clear received; the serving thread does all the socket and TLS
// work.
struct ScriptedBroker::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    // Set when either side ends the connection or its handshake fails. From then on serve skips
    // the connection, but what it received stays readable.
    bool peerClosed = false;
    bool closing = false;
    std::string received;
    std::string outgoing;

    ~Connection()
    {
        // SSL_set_fd does not hand over the descriptor, so freeing the session leaves the socket
        // open and it is closed separately.
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverContext(const std::optional<ScriptedBroker::Tls>& tls)
{
    // Without TLS options the context is null, which serve takes as plain TCP.
    if (!tls)
        return {nullptr, SSL_CTX_free};
    auto ctx = serverTlsContext(tls->certificatePem, tls->keyPem);
    // Partial writes let SSL_write report progress record by record. The moving buffer mode is
    // needed because outgoing may reallocate, when a test appends to it, between a blocked write
    // and its retry.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

ScriptedBroker::ScriptedBroker() : ScriptedBroker(Options{}) {}

// tls_ is built from options_, which relies on options_ being declared first in the class.
ScriptedBroker::ScriptedBroker(Options options) : options_(std::move(options)), tls_(serverContext(options_.tls))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, so that accepted sockets inherit the size.
    if (options_.receiveBuffer > 0)
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &options_.receiveBuffer, sizeof options_.receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("scripted broker listen");
    // The address was bound with port 0, so the kernel picked a free port and it has to be read
    // back.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    setNonBlocking(listenFd_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because serve uses the descriptors and the TLS context at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedBroker::~ScriptedBroker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Cuts short a poll in progress so that stop_ is noticed without waiting for its timeout. The
    // join must come before the connections and descriptors go, since the thread still uses them.
    wake();
    thread_.join();
    connections_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
}

void ScriptedBroker::wake()
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// The caller must hold mutex_. Connections are only appended until the destructor, so an index
// keeps its meaning after a close. A negative index picks the latest accepted one, even if its
// handshake is unfinished; an index out of range gives null.
ScriptedBroker::Connection* ScriptedBroker::at(int index) const
{
    if (connections_.empty())
        return nullptr;
    if (index < 0)
        return connections_.back().get();
    return static_cast<std::size_t>(index) < connections_.size() ? connections_[index].get() : nullptr;
}

std::size_t ScriptedBroker::connections() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The handshaken flag is never reset, so closed connections still count and the number does
    // not fall.
    for (const auto& c : connections_)
        n += c->handshaken ? 1 : 0;
    return n;
}

bool ScriptedBroker::waitForConnections(std::size_t count, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        std::size_t n = 0;
        for (const auto& c : connections_)
            n += c->handshaken ? 1 : 0;
        return n >= count;
    });
}

std::string ScriptedBroker::received(int index) const
{
    std::lock_guard lock(mutex_);
    Connection* c = at(index);
    return c ? c->received : std::string();
}

bool ScriptedBroker::waitForBytes(std::size_t count, int index, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        // A connection that does not exist yet counts as not ready, so a test may start waiting
        // before the client connects.
        Connection* c = at(index);
        return c && c->received.size() >= count;
    });
}

// Later calls to waitForBytes count from zero again.
void ScriptedBroker::clearReceived(int index)
{
    std::lock_guard lock(mutex_);
    if (Connection* c = at(index))
        c->received.clear();
}

bool ScriptedBroker::waitForClose(int index, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        Connection* c = at(index);
        return c && c->peerClosed;
    });
}

bool ScriptedBroker::isClosedByPeer(int index) const
{
    std::lock_guard lock(mutex_);
    Connection* c = at(index);
    return c && c->peerClosed;
}

void ScriptedBroker::send(const std::string& bytes, int index)
{
    {
        std::lock_guard lock(mutex_);
        // Without a matching connection the bytes are dropped, so wait for the connection first.
        // Bytes queued during a handshake are held until it completes.
        if (Connection* c = at(index))
            c->outgoing += bytes;
    }
    wake();
}

// Only asks for the close: the serving thread carries it out once the queued outgoing bytes are
// written.
void ScriptedBroker::close(int index)
{
    {
        std::lock_guard lock(mutex_);
        if (Connection* c = at(index))
            c->closing = true;
    }
    wake();
}

// Applies to every connection. Since a client's close is noticed by reading, it also goes unseen
// until reading resumes.
void ScriptedBroker::pauseReading(bool paused)
{
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    wake();
}

// Each pass builds the poll list under the lock, polls without it so that tests can queue work
// meanwhile, then takes it again to accept, shake hands, write, close and read, in that order.
void ScriptedBroker::serve()
{
    // OpenSSL's socket writes carry no MSG_NOSIGNAL, unlike the plain send below, so writing to a
    // client that has gone could raise SIGPIPE.
    ignoreBrokenPipesOnThisThread();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Connection*> polled;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            fds.push_back({listenFd_, POLLIN, 0});
            fds.push_back({wakeFd_, POLLIN, 0});
            for (auto& c : connections_) {
                // An ended socket would keep reporting itself ready and make poll return at once
                // on every pass.
                if (c->fd < 0 || c->peerClosed)
                    continue;
                short events = 0;
                // A handshake is polled in both directions and goes on while paused, so a client
                // can still connect.
                if (!paused_ || !c->handshaken)
                    events |= POLLIN;
                if (!c->outgoing.empty() || !c->handshaken)
                    events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
                polled.push_back(c.get());
            }
        }
        ::poll(fds.data(), fds.size(), 100);
        std::lock_guard lock(mutex_);
        // Reading resets the eventfd counter; left set, it would end every later poll at once.
        if (fds[1].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &n, sizeof n);
        }
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                if (tls_) {
                    c->ssl = SSL_new(tls_.get());
                    SSL_set_fd(c->ssl, fd);
                    SSL_set_accept_state(c->ssl);
                } else {
                    c->handshaken = true;
                }
                connections_.push_back(std::move(c));
            }
        }
        // Tries every open connection whatever poll reported. The sockets are non-blocking, so an
        // idle one simply yields nothing, and one accepted just above is served in the same pass.
        for (auto& c : connections_) {
            if (c->fd < 0 || c->peerClosed)
                continue;
            if (c->ssl && !c->handshaken) {
                int r = SSL_do_handshake(c->ssl);
                if (r == 1) {
                    c->handshaken = true;
                } else {
                    int e = SSL_get_error(c->ssl, r);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                        // OpenSSL's error queue belongs to the thread and is shared by all
                        // connections here. A leftover entry could make SSL_get_error misjudge the
                        // next one.
                        ERR_clear_error();
                        c->peerClosed = true; // the client refused the certificate, say
                    }
                    continue;
                }
            }
            // Only what was written is removed; the rest stays at the front of outgoing for a
            // later pass.
            while (!c->outgoing.empty()) {
                long n = c->ssl ? SSL_write(c->ssl, c->outgoing.data(), static_cast<int>(c->outgoing.size()))
                                : ::send(c->fd, c->outgoing.data(), c->outgoing.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                c->outgoing.erase(0, static_cast<std::size_t>(n));
            }
            // Waiting for outgoing to empty lets a test call send and then close without losing
            // the bytes.
            if (c->closing && c->outgoing.empty()) {
                if (c->ssl)
                    SSL_shutdown(c->ssl);
                ::shutdown(c->fd, SHUT_RDWR);
                c->peerClosed = true;
                continue;
            }
            if (paused_)
                continue;
            char buffer[16384];
            // Reads until nothing is left, since a TLS session can hold decrypted bytes that poll
            // on the socket does not show.
            for (;;) {
                long n = c->ssl ? SSL_read(c->ssl, buffer, sizeof buffer) : ::recv(c->fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    c->received.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (c->ssl) {
                    int e = SSL_get_error(c->ssl, static_cast<int>(n));
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                        break;
                    ERR_clear_error();
                    c->peerClosed = true;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    c->peerClosed = true;
                }
                // A broker ends its side when the client ends its own: a
                // client closing waits to see that before it lets go.
                if (c->peerClosed)
                    ::shutdown(c->fd, SHUT_RDWR);
                break;
            }
        }
        // Wakes waiters on every pass, changed or not; each one checks its own condition again
        // under the lock.
        changed_.notify_all();
    }
}

// Skips every character that is not a hex digit, even between the two digits of a pair, so "0a"
// and "0 a" both give byte 10. A last digit without a partner is dropped.
std::string hex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

// Stops at the first incomplete packet and leaves it out, so the result holds whole packets only.
std::vector<std::string> packets(std::string_view bytes)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        std::size_t length = 0;
        std::size_t multiplier = 1;
        std::size_t i = at + 1;
        // Up to four length bytes, low seven bits first, the top bit meaning that another follows:
        // 80 01 gives 0 + 1 * 128 = 128.
        for (; i < bytes.size() && i < at + 5; ++i) {
            auto digit = static_cast<unsigned char>(bytes[i]);
            length += (digit & 0x7Fu) * multiplier;
            multiplier *= 128;
            if (!(digit & 0x80))
                break;
        }
        // Here i is the last length byte, so the body starts at i + 1. For 30 03 61 62 63, i is 1
        // and the length 3, so end is 5.
        std::size_t end = i + 1 + length;
        if (i >= bytes.size() || end > bytes.size())
            break;
        out.emplace_back(bytes.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Taking each byte as unsigned keeps the table index between 0 and 15; a5 gives indexes 10 and
    // 5.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

} // namespace tov::testing

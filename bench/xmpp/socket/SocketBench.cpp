// TcpSocket over loopback beside a plain blocking client (send/recv, and
// SSL_write/SSL_read for TLS) against the same peer threads: 1 MB writes in
// bursts of 16 MB acknowledged by the peer (MB/s), and 10,000 round trips of
// 64 bytes to an echo peer (p50 and p99 in microseconds).
#include "dispatch/Queue.h"
#include "network/TrustStore.h"
#include "xmpp/socket/TcpSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tov;

namespace {

// Measures throughput and latency of an asynchronous socket against a plain blocking one, both
// talking to a Peer thread in the same process. Client turns the socket's callbacks into a running
// event count, and Connection steps through connect, TLS and disconnect by waiting for the next
// count. BlockingClient does the same exchanges on the calling thread. Both ends take their sizes
// from the constants here, so they agree on where a burst or message ends. A Peer must be declared
// before its client, because its destructor waits for that client to hang up.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kBurst = 16 * kChunk;
constexpr std::size_t kMessage = 64;
constexpr int kRoundTrips = 10000;

struct Certificate {
    std::string certificate;
    std::string key;
};

// A self-signed certificate for "localhost", trusted by the program.
const Certificate& certificate()
{
    // Made once per process, in a directory named after the process id so that parallel runs do
    // not overwrite each other's files.
    static const Certificate made = [] {
        auto dir = std::filesystem::temp_directory_path() / ("tov-socket-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Certificate c{(dir / "cert.pem").string(), (dir / "key.pem").string()};
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                              "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                              c.key + " -out " + c.certificate + " 2>/dev/null";
        if (std::system(command.c_str()) != 0 || !net::TrustStore::addCertificates(c.certificate).ok()) {
            std::fprintf(stderr, "cannot make the benchmark certificate\n");
            std::exit(1);
        }
        return c;
    }();
    return made;
}

// One connection served by a thread with blocking calls: a sink that
// acknowledges every burst with one byte, or an echo of 64-byte messages.
class Peer {
public:
    enum class Mode { Sink, Echo };

    Peer(Mode mode, bool tls) : mode_(mode)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left 0, so the system picks a free one, which getsockname() then reads back.
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx_, certificate().certificate.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx_, certificate().key.c_str(), SSL_FILETYPE_PEM);
        }
        // Started last, since serve() uses the listener and the TLS context. The socket is already
        // listening, so a client can connect before the thread reaches accept().
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        // serve() returns when the client closes its end, so this blocks as long as the client is
        // connected. Locals are destroyed in reverse order, so a client declared after the Peer is
        // gone by now.
        thread_.join();
        ::close(listener_);
        if (ctx_)
            SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

private:
    long read(SSL* ssl, int fd, char* into, std::size_t length)
    {
        return ssl ? SSL_read(ssl, into, static_cast<int>(length)) : ::recv(fd, into, length, 0);
    }
    bool write(SSL* ssl, int fd, const char* from, std::size_t length)
    {
        // A write may take only part of the data. MSG_NOSIGNAL makes a send to a closed peer an
        // error instead of a SIGPIPE.
        while (length > 0) {
            long n = ssl ? SSL_write(ssl, from, static_cast<int>(length)) : ::send(fd, from, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            from += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void serve()
    {
        int fd = ::accept(listener_, nullptr, nullptr);
        SSL* ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1)
                ERR_clear_error();
        }
        std::vector<char> buffer(1 << 20);
        std::size_t received = 0;
        for (;;) {
            // An echo asks only for the missing part of the current message and appends it: after
            // 40 of 64 bytes, the next read wants 24 at offset 40. A sink needs only the byte
            // count, so each read overwrites the buffer from its start.
            std::size_t want = mode_ == Mode::Echo ? kMessage - received : buffer.size();
            long n = read(ssl, fd, buffer.data() + (mode_ == Mode::Echo ? received : 0), want);
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
            if (mode_ == Mode::Echo && received == kMessage) {
                if (!write(ssl, fd, buffer.data(), kMessage))
                    break;
                received = 0;
            } else if (mode_ == Mode::Sink && received >= kBurst) {
                // Subtracts instead of clearing, so a surplus would count towards the next burst:
                // 15.5 MB and then 1 MB more gives one acknowledgement and carries 0.5 MB over.
                received -= kBurst;
                if (!write(ssl, fd, "k", 1))
                    break;
            }
        }
        if (ssl)
            SSL_free(ssl);
        ::close(fd);
    }

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
};

// ---- TcpSocket client --------------------------------------------------------

class Client : public TcpSocketDelegate {
public:
    void socketDidConnectToHost(const fd::Ref<TcpSocket>&, const std::string&, std::uint16_t) override { bump(); }
    void socketDidSecure(const fd::Ref<TcpSocket>&) override { bump(); }
    void socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData&, long) override
    {
        // During a round-trip run each reply starts the next trip from the callback itself, so the
        // benchmark thread is woken once per run, not once per message. With 10,000 trips, the
        // first 9,999 replies return early and the last one falls through to bump(). With no run
        // under way, every read is one event.
        if (roundTripsLeft > 0) {
            auto now = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
            if (--roundTripsLeft > 0) {
                sent = std::chrono::steady_clock::now();
                socket->writeData(message, -1, 0);
                socket->readDataToLength(kMessage, -1, 0);
                return;
            }
        }
        bump();
    }
    void socketDidDisconnect(const fd::Ref<TcpSocket>&, const std::optional<fd::Error>& error) override
    {
        if (error)
            std::fprintf(stderr, "disconnected: %s\n", error->description().c_str());
        bump();
    }
    // Waits until `count` events (connect, secure, read, end) have come in all.
    void waitFor(int count)
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return events_ >= count; });
    }
    int events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // These are touched without the lock. The benchmark thread sets them before the first write of
    // a run and reads them after waitFor(), and the callbacks use them in between; the mutex in
    // bump() and waitFor() makes the callback's last writes visible.
    int roundTripsLeft = 0;
    std::chrono::steady_clock::time_point sent;
    std::vector<double> latencies;
    std::shared_ptr<const TcpBytes> message = std::make_shared<const TcpBytes>(kMessage, 'm');

private:
    void bump()
    {
        std::lock_guard lock(mutex_);
        ++events_;
        // Notified under the lock, so a woken waiter cannot return and let the Client be destroyed
        // while notify_all() is still running.
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int events_ = 0;
};

// The socket's queue is its own (which runs as work of the delegate's
// serial queue) or, with Queues::Shared, the delegate's queue itself (as the
// XMPP stream has it).
enum class Queues { Separate, Shared };

struct Connection {
    std::shared_ptr<Client> client = std::make_shared<Client>();
    fd::Ref<dispatch::Queue> delegateQueue = dispatch::Queue::serial("bench.delegate");
    fd::Ref<TcpSocket> socket;
    // Events awaited so far. With TLS, connect is 1, secure is 2, the first burst or run is 3, and
    // so on to the disconnect.
    int expected = 0;

    Connection(std::uint16_t port, bool tls, Queues queues = Queues::Separate)
        : socket(fd::make<TcpSocket>(client, delegateQueue, queues == Queues::Shared ? delegateQueue : nullptr))
    {
        if (!socket->connectToHost("127.0.0.1", port, 5).ok())
            std::abort();
        client->waitFor(++expected);
        if (tls) {
            socket->startTLS(fd::Value::dictionary({{kCFStreamSSLPeerName, fd::Value("localhost")}}));
            client->waitFor(++expected);
        }
    }
    ~Connection()
    {
        // Closing lets the peer's read end, so its thread can be joined later. Waiting for the
        // disconnect event keeps the client and the queue in place until that callback has been
        // counted.
        socket->disconnect();
        client->waitFor(++expected);
    }
};

void reportPercentiles(benchmark::State& state, std::vector<double> latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    // Positions in the sorted list: with 10,000 samples the median is index 5000 and p99 is index
    // 9900. Both stay below the size, even for a single sample, where both are 0.
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void socketWrites(benchmark::State& state, bool tls)
{
    if (tls)
        certificate();
    Peer peer(Peer::Mode::Sink, tls);
    Connection connection(peer.port(), tls);
    auto chunk = std::make_shared<const TcpBytes>(kChunk, 'x');
    for (auto _ : state) {
        // The writes are handed over without waiting for each. The peer's one-byte reply comes
        // after it has received all 16 MB, so an iteration covers the delivery and not just the
        // queueing.
        for (std::size_t sent = 0; sent < kBurst; sent += kChunk)
            connection.socket->writeData(chunk, -1, 0);
        connection.socket->readDataToLength(1, -1, 1);
        connection.client->waitFor(++connection.expected);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBurst));
}

void socketRoundTrips(benchmark::State& state, bool tls, Queues queues)
{
    if (tls)
        certificate();
    Peer peer(Peer::Mode::Echo, tls);
    Connection connection(peer.port(), tls, queues);
    std::vector<double> all;
    for (auto _ : state) {
        Client& client = *connection.client;
        client.latencies.clear();
        client.roundTripsLeft = kRoundTrips;
        client.sent = std::chrono::steady_clock::now();
        connection.socket->writeData(client.message, -1, 0);
        connection.socket->readDataToLength(kMessage, -1, 0);
        client.waitFor(++connection.expected);
        all.insert(all.end(), client.latencies.begin(), client.latencies.end());
    }
    reportPercentiles(state, all);
}

// ---- blocking baseline -------------------------------------------------------

struct BlockingClient {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    BlockingClient(std::uint16_t port, bool tls)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
        if (!tls)
            return;
        ctx = SSL_CTX_new(TLS_client_method());
        // Only the benchmark's own certificate is accepted, and the host name is set before the
        // handshake so that SSL_connect() checks it too.
        SSL_CTX_load_verify_locations(ctx, certificate().certificate.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        SSL_set1_host(ssl, "localhost");
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1)
            std::abort();
    }
    ~BlockingClient()
    {
        // The TLS goodbye goes out while the descriptor is open. SSL_free() does not close a
        // descriptor given with SSL_set_fd(), so that is done separately below.
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (ctx)
            SSL_CTX_free(ctx);
        ::close(fd);
    }
    void write(const char* from, std::size_t length)
    {
        while (length > 0) {
            long n = ssl ? SSL_write(ssl, from, static_cast<int>(length)) : ::send(fd, from, length, MSG_NOSIGNAL);
            if (n <= 0)
                std::abort();
            from += n;
            length -= static_cast<std::size_t>(n);
        }
    }
    void read(char* into, std::size_t length)
    {
        while (length > 0) {
            long n = ssl ? SSL_read(ssl, into, static_cast<int>(length)) : ::recv(fd, into, length, 0);
            if (n <= 0)
                std::abort();
            into += n;
            length -= static_cast<std::size_t>(n);
        }
    }
};

void blockingWrites(benchmark::State& state, bool tls)
{
    Peer peer(Peer::Mode::Sink, tls);
    BlockingClient client(peer.port(), tls);
    std::vector<char> chunk(kChunk, 'x');
    char ack = 0;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kBurst; sent += kChunk)
            client.write(chunk.data(), chunk.size());
        client.read(&ack, 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBurst));
}

void blockingRoundTrips(benchmark::State& state, bool tls)
{
    Peer peer(Peer::Mode::Echo, tls);
    BlockingClient client(peer.port(), tls);
    std::vector<char> message(kMessage, 'm');
    std::vector<double> all;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            auto start = std::chrono::steady_clock::now();
            client.write(message.data(), message.size());
            // The echo overwrites the message with the same bytes, so it can be sent again.
            client.read(message.data(), message.size());
            all.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    reportPercentiles(state, all);
}

} // namespace

// Wall-clock time, because the benchmark thread spends part of it waiting for the other threads,
// and that wait is not CPU time.
BENCHMARK_CAPTURE(socketWrites, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(blockingWrites, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(socketWrites, tls, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(blockingWrites, tls, true)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration already holds 10,000 trips, which are the samples for the percentiles; the
// latencies are in the counters, and the reported time is that of the whole run.
BENCHMARK_CAPTURE(socketRoundTrips, plain, false, Queues::Separate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(socketRoundTrips, plain_shared_queue, false, Queues::Shared)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(blockingRoundTrips, plain, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(socketRoundTrips, tls, true, Queues::Separate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(blockingRoundTrips, tls, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

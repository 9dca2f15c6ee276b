// What the socket tests share: a delegate that records every message and
// lets the test wait for them, a plain loopback peer with blocking calls,
// test certificates made with the openssl tool, and openssl's own TLS server
// as a peer.
#pragma once

#include "dispatch/Queue.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"
#include "xmpp/socket/TcpSocket.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::testing {

constexpr auto kSocketBound = std::chrono::seconds(10);

struct SocketEvent {
    enum class Kind {
        Connected,
        Read,
        PartialRead,
        Wrote,
        PartialWrite,
        Secured,
        Disconnected,
        ReadStreamClosed,
        Accepted,
        ReadTimeoutAsked,
        WriteTimeoutAsked,
    };
    Kind kind;
    long tag = 0;
    std::string text;         // bytes read
    std::size_t length = 0;   // partial lengths, bytes done at a time-out
    double elapsed = 0;       // time-out questions
    std::string host;         // connected
    std::uint16_t port = 0;   // connected
    std::optional<fd::Error> error;
    fd::Ref<TcpSocket> socket; // the socket the message was about (accepted: the new one)
    TcpData data;             // read: the view handed over
};

class RecordingSocketDelegate : public TcpSocketDelegate {
public:
    using Kind = SocketEvent::Kind;

    std::vector<SocketEvent> events() const;
    std::size_t count(Kind kind) const;
    // Waits until `count` events of the kind have arrived; the last of them.
    std::optional<SocketEvent> waitFor(Kind kind, std::size_t count = 1,
                                       std::chrono::milliseconds bound = kSocketBound) const;
    // Waits for the first event that satisfies `match`.
    std::optional<SocketEvent> waitForEvent(const std::function<bool(const SocketEvent&)>& match,
                                            std::chrono::milliseconds bound = kSocketBound) const;
    // The read texts, joined.
    std::string readText() const;

    // Answers to the time-out questions, in order (none left: no extension).
    void answerTimeouts(std::vector<double> answers);
    // Runs on the delegate queue for each accepted socket (after it is recorded).
    std::function<void(const fd::Ref<TcpSocket>&)> onAccept;
    // Runs on the delegate queue for each completed read.
    std::function<void(const fd::Ref<TcpSocket>&, const SocketEvent&)> onRead;

    void socketDidAcceptNewSocket(const fd::Ref<TcpSocket>& socket, const fd::Ref<TcpSocket>& newSocket) override;
    void socketDidConnectToHost(const fd::Ref<TcpSocket>& socket, const std::string& host, std::uint16_t port) override;
    void socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData& data, long tag) override;
    void socketDidReadPartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t length, long tag) override;
    void socketDidWriteDataWithTag(const fd::Ref<TcpSocket>& socket, long tag) override;
    void socketDidWritePartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t length, long tag) override;
    std::optional<double> socketShouldTimeoutReadWithTag(const fd::Ref<TcpSocket>& socket, long tag, double elapsed,
                                                         std::size_t bytesDone) override;
    std::optional<double> socketShouldTimeoutWriteWithTag(const fd::Ref<TcpSocket>& socket, long tag, double elapsed,
                                                          std::size_t bytesDone) override;
    void socketDidCloseReadStream(const fd::Ref<TcpSocket>& socket) override;
    void socketDidDisconnect(const fd::Ref<TcpSocket>& socket, const std::optional<fd::Error>& error) override;
    void socketDidSecure(const fd::Ref<TcpSocket>& socket) override;

private:
    void record(SocketEvent event);
    std::optional<double> nextAnswer();

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<SocketEvent> events_;
    std::deque<double> answers_;
};

// Polls `condition` until it holds or the bound passes: for states that only
// change when something arrives from outside (a peer's bytes or its end).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = kSocketBound);

// The error's code when it is in the domain, else a code no test expects.
long codeIn(const std::optional<fd::Error>& error, std::string_view domain);

// A socket with a recording delegate on its own delegate queue.
struct SocketUnderTest {
    std::shared_ptr<RecordingSocketDelegate> delegate = std::make_shared<RecordingSocketDelegate>();
    fd::Ref<dispatch::Queue> delegateQueue = dispatch::Queue::serial("socket.delegate");
    fd::Ref<TcpSocket> socket = fd::make<TcpSocket>(delegate, delegateQueue);
};

// A listening socket on 127.0.0.1 with blocking calls for the test thread.
class PlainPeer {
public:
    PlainPeer();
    ~PlainPeer();
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    int port() const { return port_; }
    // Waits for the next connection; false after the bound.
    bool accept();
    // Whether a connection waits to be accepted (no waiting).
    bool hasPendingConnection() const;
    void send(std::string_view bytes);
    // Reads until `length` bytes arrived (or the connection ended).
    std::string receive(std::size_t length);
    // Reads until the connection ends.
    std::string receiveAll();
    void shutdownWrite();
    void closeConnection();
    void closeListener();
    int connection() const { return connection_; }

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// Certificates made once per test program with the openssl tool: an
// authority that the program trusts (TrustStore) and one it does not, and
// server certificates signed by them.
struct TestCertificateFiles {
    std::filesystem::path authority;
    std::filesystem::path localhostCertificate, localhostKey; // "localhost" and 127.0.0.1
    std::filesystem::path otherNameCertificate, otherNameKey; // "other.test"
    std::filesystem::path untrustedCertificate, untrustedKey; // "localhost" from the unknown authority
};
const TestCertificateFiles& testCertificates();
std::string readTextFile(const std::filesystem::path& path);
// TLS settings of a server side that presents the "localhost" certificate.
fd::Value serverTlsSettings();

// openssl s_server on a free loopback port. What it receives shows in its
// output; what is written to it goes to the client.
class OpenSslServer {
public:
    // `extra` arguments follow the certificate options.
    OpenSslServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                  const std::vector<std::string>& extra = {});
    int port() const { return port_; }
    ChildProcess& process() { return *process_; }
    bool started() const { return port_ > 0; }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

} // namespace tov::testing

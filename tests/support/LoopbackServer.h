// A small HTTP(S) peer on a free loopback port for the HTTP tests: it records
// every request (with the number of the connection that carried it) and
// answers each as scripted: a reply, silence while the connection stays
// open, a close, or a reset. A connection stays open for its next request
// unless the reply says "Connection: close" (keep-alive).
#pragma once

#include "network/HTTPHeaders.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tov::testing {

class LoopbackServer {
public:
    enum class Action {
        Reply, // write `response` (raw bytes); close when it says "Connection: close"
        Hang,  // say nothing; keep the connection open until the server ends
        Close, // close the connection without a reply
        Reset, // reset the connection without a reply
    };
    struct Script {
        Action action = Action::Reply;
        std::string response; // raw HTTP bytes for Reply
        // Close after the reply even when it keeps the connection (the
        // server gives up on a connection the client thinks is kept).
        bool closeAfter = false;
        // When set: the reply's first `pauseAfter` bytes go out, then the
        // server thread calls this (it may block until the test has seen
        // them arrive) before it writes the rest.
        std::function<void()> beforeRest{};
        std::size_t pauseAfter = 0;
    };
    struct Received {
        std::string method;
        std::string target;
        net::HTTPHeaderFields headers;
        std::string body;
        std::string head;   // the request line and fields exactly as they came, with the empty line
        int connection = 0; // 1 for the first connection accepted, and so on
    };
    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };
    // Answers a request when no script is queued.
    using Handler = std::function<Script(const Received& request)>;

    explicit LoopbackServer(std::optional<Tls> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/path" (https with TLS); `host` replaces the address.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    // The action for the next request; without one the handler answers, else 200 "ok".
    void push(Script script);
    void setHandler(Handler handler);
    // A complete response that closes the connection.
    static std::string response(int status, std::string_view body, const net::HTTPHeaderFields& extra = {});
    // A complete response that keeps the connection open.
    static std::string keepAliveResponse(int status, std::string_view body, const net::HTTPHeaderFields& extra = {});

    std::vector<Received> received() const;
    // Connections accepted so far, and those the server has closed.
    int connectionCount() const;
    int closedConnectionCount() const;
    // Waits (at most `bound`) until the server has closed `count` connections.
    bool waitForClosedConnections(int count, std::chrono::seconds bound = std::chrono::seconds(10)) const;
    // Waits (at most `bound`) until `count` requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(10)) const;

private:
    struct Connection;

    void serve();
    void accept();
    // False when the connection is done with.
    bool readFrom(Connection& connection);
    bool answer(Connection& connection, Received request);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<Script> scripts_;
    Handler handler_;
    std::vector<Received> received_;
    int connections_ = 0;
    int closed_ = 0;
    std::vector<std::unique_ptr<Connection>> open_; // serving thread only
    std::thread thread_;
};


// A test certificate authority that issues server and client certificates, all PEM.
class TestAuthority {
public:
    struct Issued {
        std::string certificatePem;
        std::string keyPem;
    };

    explicit TestAuthority(const std::string& name = "Tov Test Authority");
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& certificatePem() const { return certificatePem_; }
    // A server certificate for the names (as in a subjectAltName extension).
    Issued issueServer(const std::string& altNames = "DNS:localhost,IP:127.0.0.1");
    // A client certificate with the common name.
    Issued issueClient(const std::string& commonName);

private:
    struct Key;
    std::unique_ptr<Key> key_;
    std::string certificatePem_;
    long serial_ = 1;
};

// A test certificate authority and a server certificate it signed, for
// "localhost" and 127.0.0.1, all PEM.
struct TestCertificates {
    std::string authorityPem;
    std::string serverCertificatePem;
    std::string serverKeyPem;
};
TestCertificates makeTestCertificates();
// A server certificate for "localhost" and 127.0.0.1 signed by its own key:
// no authority vouches for it.
LoopbackServer::Tls makeSelfSignedCertificate();

// A TLS server context with the certificate and key (PEM); throws when they do not load.
std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverTlsContext(const std::string& certificatePem,
                                                              const std::string& keyPem);

} // namespace tov::testing

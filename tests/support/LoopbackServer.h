// A small HTTP(S) peer on a free loopback port for tests of URL loading:
// each connection carries one request, which the server records and then
// answers as scripted (a reply, no reply while the connection stays open, or
// an immediate close).
#pragma once

#include "network/HTTPHeaders.h"

#include <chrono>
#include <condition_variable>
#include <deque>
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
    enum class Action { Reply, Hang, Close };
    struct Script {
        Action action = Action::Reply;
        std::string response; // raw HTTP bytes for Reply
    };
    struct Received {
        std::string method;
        std::string target;
        net::HTTPHeaderFields headers;
        std::string body;
    };
    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };

    explicit LoopbackServer(std::optional<Tls> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/path" (https with TLS); `host` replaces the address.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    // The action for the next request; without one the server answers 200 "ok".
    void push(Script script);
    // A complete response that closes the connection.
    static std::string response(int status, std::string_view body, const net::HTTPHeaderFields& extra = {});

    std::vector<Received> received() const;
    // Waits (at most `bound`) until `count` requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(10)) const;

private:
    struct Connection;

    void serve();
    void handle(int fd);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<Script> scripts_;
    std::vector<Received> received_;
    std::vector<std::unique_ptr<Connection>> held_; // hanging connections, closed at the end
    std::thread thread_;
};

// A loopback port on which nothing listens: connections are refused at once.
int closedPort();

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

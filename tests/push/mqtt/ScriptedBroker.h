// A scripted peer on a free loopback port: it accepts TCP (optionally TLS)
// connections, keeps every byte each one sends, and sends whatever bytes the
// test gives it. It never answers on its own, so pings go unanswered unless
// the test answers them. One serving thread, non-blocking sockets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tov::testing {

class ScriptedBroker {
public:
    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };
    struct Options {
        std::optional<Tls> tls;
        // A small receive buffer makes large writes of the client partial.
        int receiveBuffer = 0;
    };

    ScriptedBroker();
    explicit ScriptedBroker(Options options);
    ~ScriptedBroker();
    ScriptedBroker(const ScriptedBroker&) = delete;
    ScriptedBroker& operator=(const ScriptedBroker&) = delete;

    int port() const { return port_; }

    // Connections accepted (TLS handshakes completed) so far.
    std::size_t connections() const;
    bool waitForConnections(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Bytes received on a connection (the latest when index is -1).
    std::string received(int index = -1) const;
    // Waits until the connection received at least `count` bytes.
    bool waitForBytes(std::size_t count, int index = -1, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Drops what a connection received so far (the latest when -1).
    void clearReceived(int index = -1);
    // Whether the client closed the connection.
    bool waitForClose(int index = -1, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    bool isClosedByPeer(int index = -1) const;

    void send(const std::string& bytes, int index = -1);
    // Closes the connection from this side.
    void close(int index = -1);
    // While paused the connection is not read, so the client's writes back up.
    void pauseReading(bool paused);

private:
    struct Connection;

    void serve();
    void wake();
    Connection* at(int index) const;

    Options options_;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool paused_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// "0a 0b ff" style text to bytes (blanks ignored).
std::string hex(std::string_view text);
// Bytes as lower-case hex pairs separated by blanks, for messages.
std::string toHex(std::string_view bytes);
// Received bytes cut into whole packets (header, length bytes, body), read
// here apart from the client's own codec.
std::vector<std::string> packets(std::string_view bytes);

} // namespace tov::testing

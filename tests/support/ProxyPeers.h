// Debian's proxies as test peers, each started in the foreground on a free
// loopback port with its own configuration and stopped by its process id:
// tinyproxy (an HTTP proxy that also opens CONNECT tunnels, optionally
// asking for Basic credentials) and microsocks (SOCKS 5 without
// authentication). Both log what they were asked to reach.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tov::testing {

class ChildProcess;

class TinyproxyServer {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };
    // `outgoing`: the loopback address its connections to servers come from
    // (a server tells proxied requests from direct ones by it).
    explicit TinyproxyServer(std::optional<Credentials> basicAuth = std::nullopt, std::string outgoing = {});
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;

    bool isRunning() const { return running_; }
    int port() const { return port_; }
    // tinyproxy's log: the requests and tunnels it served.
    std::string log() const;

    static bool available();

private:
    std::filesystem::path directory_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

class MicrosocksServer {
public:
    explicit MicrosocksServer(std::string outgoing = {});
    ~MicrosocksServer();
    MicrosocksServer(const MicrosocksServer&) = delete;
    MicrosocksServer& operator=(const MicrosocksServer&) = delete;

    bool isRunning() const { return running_; }
    int port() const { return port_; }
    // What microsocks printed (one line per connection it made).
    std::string output() const;

    static bool available();

private:
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

} // namespace tov::testing

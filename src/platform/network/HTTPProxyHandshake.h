// Internal: what an HTTP read stream says to its proxy before the request,
// as bytes in and out (the stream does the I/O): SOCKS version 5 without
// authentication, the server named by host name or address, or an HTTP
// CONNECT with the proxy's credentials alone.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov::net {

// Failures of a SOCKS proxy: the reply code it gave (1 to 8), or 0 for a
// reply that breaks the protocol or asks for authentication.
inline constexpr const char* kHTTPSOCKSErrorDomain = "kCFStreamErrorDomainSOCKS";

namespace detail {

class ProxyHandshake {
public:
    enum class Kind { SOCKS, Connect };
    enum class Result { NeedMore, Done, Refused, Failed };

    // `host` and `port` name the server behind the proxy; `authorization`
    // is sent as "Proxy-Authorization" with a CONNECT.
    ProxyHandshake(Kind kind, std::string host, int port, std::optional<std::string> authorization);

    // Bytes to send now; empty while a reply is awaited.
    std::string_view pending() const { return std::string_view(out_).substr(sent_); }
    void sent(std::size_t count);
    // The most bytes to read now: never past the end of the proxy's reply.
    std::size_t wanted() const;
    // Takes bytes of the proxy's reply. Refused: a CONNECT answered other
    // than 2xx; reply() holds what was read, the head complete.
    Result received(const std::uint8_t* bytes, std::size_t count);
    const fd::Error& error() const { return error_; }
    const std::string& reply() const { return in_; }

private:
    Result fail(long code, std::string_view description);
    Result socksReceived();
    // The length of a SOCKS connect reply whose first five bytes are in.
    std::size_t replyLength() const;
    Result connectReceived();

    enum class Phase { Greeting, Connecting, ConnectHead, Done };

    Kind kind_;
    std::string host_;
    int port_;
    Phase phase_;
    std::string out_;
    std::size_t sent_ = 0;
    std::string in_;
    fd::Error error_;
};

} // namespace detail

} // namespace tov::net

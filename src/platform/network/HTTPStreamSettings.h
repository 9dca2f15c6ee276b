// What sets an HTTP read stream's connection apart, beyond its endpoint: the
// TLS peer name and client identity, and the proxy it goes through. Streams
// share a kept connection only when these are equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov::net {

// A client certificate chain (leaf first) and its private key, PEM.
struct TLSClientIdentity {
    std::string certificateChainPem;
    std::string privateKeyPem;

    bool operator==(const TLSClientIdentity&) const = default;
};

struct HTTPStreamTLSSettings {
    // The name the server's certificate must carry (the URL's host).
    std::string peerName;
    std::optional<TLSClientIdentity> clientIdentity;

    bool operator==(const HTTPStreamTLSSettings&) const = default;
};

// A proxy between the stream and the server. An HTTP proxy gets http
// requests with the absolute URL and tunnels https ones (CONNECT); a SOCKS
// proxy (version 5, no authentication) connects to the server by name.
struct HTTPStreamProxy {
    enum class Kind { HTTP, SOCKS };
    Kind kind = Kind::HTTP;
    std::string host;
    int port = 0;

    bool operator==(const HTTPStreamProxy&) const = default;
};

} // namespace tov::net

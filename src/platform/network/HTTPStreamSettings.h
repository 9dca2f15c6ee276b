// What sets an HTTP read stream's connection apart, beyond its endpoint: the
// TLS peer name and client identity. Streams share a kept connection only
// when these are equal.
#pragma once

#include <optional>
#include <string>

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

} // namespace tov::net

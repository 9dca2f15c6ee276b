// Internal: the byte pipe under an HTTP read stream, over a connected
// non-blocking socket, in clear or through TLS. Calls never block: they say
// what they wait for instead.
#pragma once

#include "foundation/Error.h"
#include "foundation/UniqueFd.h"
#include "network/HTTPStreamSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tov::net::detail {

enum class IoStatus {
    Done,      // `count` bytes moved (a handshake: finished)
    WantRead,  // call again once the socket is readable
    WantWrite, // call again once the socket is writable
    Closed,    // the peer closed (reads only)
    Failed,    // `error` says why
};

struct IoResult {
    IoStatus status = IoStatus::Done;
    std::size_t count = 0;
    fd::Error error;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual int fd() const = 0;
    // Plain transports are ready at once.
    virtual IoResult handshake() = 0;
    virtual IoResult read(std::uint8_t* buffer, std::size_t length) = 0;
    virtual IoResult write(const std::uint8_t* buffer, std::size_t length) = 0;
    // Bytes already taken off the socket and waiting to be read (TLS records).
    virtual bool hasBufferedInput() const = 0;
    // The socket itself, for a plain transport whose connection goes on in
    // TLS (after a proxy's tunnel); none for the others.
    virtual fd::UniqueFd releaseSocket() { return {}; }
};

std::unique_ptr<Transport> makePlainTransport(fd::UniqueFd socket);
// TLS over the socket: the server's chain is checked against the system's
// authorities and TrustStore, and its name against settings.peerName; the
// client identity, when set, is offered.
fd::ErrorOr<std::unique_ptr<Transport>> makeTLSTransport(fd::UniqueFd socket, const HTTPStreamTLSSettings& settings);

// Domain of TLS failures (-9800 to -9818).
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// An error in the POSIX domain for an errno value met on a socket.
fd::Error socketError(int code);

} // namespace tov::net::detail

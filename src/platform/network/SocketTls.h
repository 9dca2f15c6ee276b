// Internal: the TLS client session (TlsSession) of a socket stream pair, over
// memory buffers so the pair owns all socket I/O. TlsSession checks the chain
// against the system's and TrustStore's authorities and the peer name.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tov::net::detail {

class SocketTls {
public:
    enum class Progress { Done, NeedsMore, Failed };

    // A client session that will check `peerName`; an error when OpenSSL
    // refuses to set it up.
    static fd::ErrorOr<std::unique_ptr<SocketTls>> client(const std::string& peerName);
    ~SocketTls();
    SocketTls(const SocketTls&) = delete;
    SocketTls& operator=(const SocketTls&) = delete;

    // Bytes that came from the socket.
    void feed(std::span<const std::uint8_t> encrypted);
    // Bytes waiting to go to the socket (taken and cleared).
    std::vector<std::uint8_t> takeOutgoing();
    bool hasOutgoing() const;

    Progress handshake();
    // Decrypted bytes into `out`: the count, 0 when none is ready yet, -1 on a
    // failure; `closed` turns true when the peer ended the session cleanly.
    long read(std::uint8_t* out, std::size_t length, bool& closed);
    // Encrypts all of `bytes` (they go out through takeOutgoing); false on a failure.
    bool write(std::span<const std::uint8_t> bytes);
    // Queues close_notify for the socket (once, best effort).
    void closeNotify();
    // Why the last step failed (verification result included).
    fd::Error failure() const;

private:
    struct State;
    explicit SocketTls(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tov::net::detail

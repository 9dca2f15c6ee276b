// One TLS connection, client or server side, over OpenSSL, whose encrypted
// bytes travel through two functions of the owner (read and write), so the
// owner keeps its own descriptor, buffering and event loop. Trust is the
// system's authorities plus those added to TrustStore before the session is
// made; a client always verifies the chain and the peer's name (a host name,
// or an address when the name is numeric) and never connects without a peer
// name. TLS 1.2 is the lowest version ever spoken, whatever is asked: lower
// bounds are raised to it.
//
// Status numbers (TlsStatus) are those of the phone platform's TLS interface,
// so errors built from them read the same there and here:
//   0      Success
//   -9800  Protocol           malformed or unexpected traffic
//   -9801  Negotiation        no common version or cipher suite (our refusal)
//   -9803  WouldBlock         the I/O functions could not go on; call again
//   -9805  ClosedGraceful     the peer sent close_notify
//   -9806  ClosedAbort        the connection ended without close_notify
//   -9807  XCertChainInvalid  the peer's chain does not verify
//   -9809  Crypto             a cryptographic failure
//   -9810  Internal           OpenSSL failed for another reason
//   -9812  UnknownRootCert    the chain ends in an authority we do not trust
//   -9814  CertExpired        a certificate of the chain has expired
//   -9815  CertNotYetValid    a certificate of the chain is not valid yet
//   -9824  PeerHandshakeFail  the peer ended the handshake (alert)
//   -9830  IllegalParam       a call out of order (new bytes while a write is pending)
//   -9836  PeerProtocolVersion the peer refused our versions (alert)
//   -9843  HostNameMismatch   the certificate is not for the peer name
//   -9848  BadConfiguration   a client without peer name, a server without certificate
//
// Writes: when a write would block, the session keeps the chunk it was given
// (it has been accepted); the next write must be a push (no bytes), which
// reports the whole chunk as processed once it has gone out.
//
// Not done here: no session resumption, no client certificates asked by a
// server, no renegotiation, no ALPN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tov::net {

enum class TlsStatus : int {
    Success = 0,
    Protocol = -9800,
    Negotiation = -9801,
    WouldBlock = -9803,
    ClosedGraceful = -9805,
    ClosedAbort = -9806,
    XCertChainInvalid = -9807,
    Crypto = -9809,
    Internal = -9810,
    UnknownRootCert = -9812,
    CertExpired = -9814,
    CertNotYetValid = -9815,
    PeerHandshakeFail = -9824,
    IllegalParam = -9830,
    PeerProtocolVersion = -9836,
    HostNameMismatch = -9843,
    BadConfiguration = -9848,
};

// Protocol versions, numbered as the phone platform numbers them.
enum class TlsProtocol : int { SSL3 = 2, TLS1 = 4, TLS11 = 7, TLS12 = 8, TLS13 = 10 };

// What one I/O function did: Success when all bytes moved, WouldBlock with a
// partial count, ClosedAbort (or another status) when the transport failed.
struct TlsIoResult {
    TlsStatus status = TlsStatus::Success;
    std::size_t count = 0;
};

class TlsSession {
public:
    enum class Side { Client, Server };
    // Fill `into` from the transport (raw TLS records).
    using ReadFunction = std::function<TlsIoResult(std::uint8_t* into, std::size_t length)>;
    // Hand `from` to the transport.
    using WriteFunction = std::function<TlsIoResult(const std::uint8_t* from, std::size_t length)>;

    // Null when OpenSSL cannot make a context.
    static std::unique_ptr<TlsSession> make(Side side);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Side side() const;
    // Required before the handshake.
    void setIo(ReadFunction read, WriteFunction write);
    // The name the peer's certificate must carry (client side); also sent as
    // the server name unless numeric. False for an empty name.
    bool setPeerName(std::string_view name);
    // PEM texts holding the certificate chain (leaf first) and its private
    // key, in any order across the texts. False when no certificate or no
    // matching key is found.
    bool setCertificates(std::span<const std::string> pemTexts);
    // Bounds on the version; below TLS 1.2 counts as TLS 1.2.
    bool setProtocolVersionMin(TlsProtocol version);
    bool setProtocolVersionMax(TlsProtocol version);
    // Cipher suites by their IANA numbers, in order of preference; numbers
    // OpenSSL does not know are skipped. False when none is known.
    bool setEnabledCiphers(std::span<const std::uint16_t> suites);

    // Drives the handshake: Success once done, WouldBlock while waiting for
    // the transport, another status when it failed.
    TlsStatus handshake();
    // Decrypted bytes into `into`: Success with `processed` > 0, WouldBlock
    // (nothing decrypted yet), ClosedGraceful, ClosedAbort, another status.
    TlsStatus read(std::uint8_t* into, std::size_t length, std::size_t& processed);
    // Encrypts and sends; see the class comment for WouldBlock. A push is a
    // call with no bytes.
    TlsStatus write(const std::uint8_t* from, std::size_t length, std::size_t& processed);
    // Decrypted bytes waiting to be read.
    std::size_t bufferedReadSize() const;
    // Sends close_notify (once, best effort).
    void close();

    // After the handshake: the version spoken and the cipher suite's IANA number.
    TlsProtocol negotiatedProtocol() const;
    std::uint16_t negotiatedCipher() const;
    // Text of the last failure OpenSSL reported (for logs), empty when none.
    const std::string& lastFailure() const;

    struct State; // OpenSSL's side, kept out of this header

private:
    explicit TlsSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tov::net

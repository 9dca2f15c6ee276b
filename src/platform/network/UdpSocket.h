// A connected IPv4 UDP socket for one request and its answer: send in one
// call, wait for the answer with a deadline on the program clock, receive.
// Failures carry the system's error number (POSIX domain).
#pragma once

#include "foundation/Error.h"
#include "foundation/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tov::net {

// Which step of the exchange failed, for callers that report them apart.
enum class UdpStep { Create, Connect, Send, Wait, Receive };

struct UdpError {
    UdpStep step;
    int code; // errno
};

class UdpSocket {
public:
    enum class Readiness { Readable, TimedOut, ErrorPending };

    // A socket connected to a dotted IPv4 address and port.
    static fd::ErrorOr<UdpSocket> connectTo(std::string_view address, std::uint16_t port);

    // Sends the datagram in one call; answers the byte count sent.
    fd::ErrorOr<std::size_t> send(std::span<const std::uint8_t> bytes);
    // Waits until an answer can be read, an error is pending on the socket
    // (an ICMP refusal, say) or `timeout` seconds have passed.
    fd::ErrorOr<Readiness> wait(double timeout);
    // Reads one datagram (cut to the buffer's size); answers its length.
    fd::ErrorOr<std::size_t> receive(std::span<std::uint8_t> buffer);
    // The pending socket error (SO_ERROR), which reading it clears.
    int pendingError();

    int descriptor() const { return fd_.get(); }

    // The step and errno of an error made by this class.
    static UdpError details(const fd::Error& error);

private:
    explicit UdpSocket(fd::UniqueFd fd) : fd_(std::move(fd)) {}

    fd::UniqueFd fd_;
};

// The first IPv4 address the system resolver gives for the host, dotted;
// empty when it gives none.
std::string resolveFirstIPv4(std::string_view host);
// Whether the text is a dotted IPv4 address the system's parser accepts.
bool isIPv4Address(std::string_view text);

} // namespace tov::net

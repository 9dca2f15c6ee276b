// Plain POSIX calls; the wait goes through the dispatch layer so that it ends
// at its deadline under the virtual clock too.
#include "network/UdpSocket.h"

#include "dispatch/Clock.h"
#include "dispatch/FdWait.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tov::net {

namespace {

// Carries one datagram exchange over a connected socket and turns failed system calls into errors
// that name the step. A caller gets a socket from connectTo, then sends, waits and receives; after
// ErrorPending, pendingError tells the cause. udpError packs step and errno into an error and
// details unpacks them, so the two must agree on the "step" key. The two functions at the end
// convert and check host addresses without needing a socket.
constexpr const char* kUdpErrorDomain = "NSPOSIXErrorDomain";

fd::Error udpError(UdpStep step, int code)
{
    return fd::Error(kUdpErrorDomain, code, fd::Value::dictionary({{"step", fd::Value(static_cast<int>(step))}}));
}

} // namespace

UdpError UdpSocket::details(const fd::Error& error)
{
    return {static_cast<UdpStep>(error.userInfo()["step"].intValue()), static_cast<int>(error.code())};
}

fd::ErrorOr<UdpSocket> UdpSocket::connectTo(std::string_view address, std::uint16_t port)
{
    // UniqueFd owns the descriptor from here on, so the early returns below close it.
    fd::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return udpError(UdpStep::Create, errno);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // inet_pton answers 0 for malformed text without setting errno, hence the fixed EINVAL. The
    // copy into a string supplies the terminating zero that a string_view may lack.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &peer.sin_addr) != 1)
        return udpError(UdpStep::Connect, EINVAL);
    // Connecting a UDP socket sends nothing. It fixes the peer, so that send needs no address,
    // datagrams from other senders are dropped, and ICMP errors are reported on this socket.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return udpError(UdpStep::Connect, errno);
    return UdpSocket(std::move(fd));
}

fd::ErrorOr<std::size_t> UdpSocket::send(std::span<const std::uint8_t> bytes)
{
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0)
        return udpError(UdpStep::Send, errno);
    return static_cast<std::size_t>(n);
}

fd::ErrorOr<UdpSocket::Readiness> UdpSocket::wait(double timeout)
{
    dispatch::IoEvents ready =
        dispatch::waitForDescriptor(fd_.get(), dispatch::IoEvents::Read, dispatch::Clock::deadlineAfter(timeout));
    // Read is tested first: when a datagram and an error are both reported, the datagram wins.
    if (any(ready & dispatch::IoEvents::Read))
        return Readiness::Readable;
    if (any(ready & dispatch::IoEvents::Error))
        return Readiness::ErrorPending;
    return Readiness::TimedOut;
}

fd::ErrorOr<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer)
{
    // MSG_DONTWAIT keeps the call from blocking if the datagram is gone after all; that shows as
    // EAGAIN. A result of 0 is an empty datagram, not an end of stream.
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0)
        return udpError(UdpStep::Receive, errno);
    return static_cast<std::size_t>(n);
}

int UdpSocket::pendingError()
{
    int error = 0;
    socklen_t length = sizeof error;
    // If the query itself fails, its own errno is answered in place of the socket's; 0 means no
    // error was pending.
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

std::string resolveFirstIPv4(std::string_view host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type; the type
    // has no other effect on the result.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host.empty() || ::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &list) != 0 || !list)
        return {};
    std::string result;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            result = text;
            break;
        }
    }
    ::freeaddrinfo(list);
    return result;
}

bool isIPv4Address(std::string_view text)
{
    in_addr address{};
    return !text.empty() && ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

} // namespace tov::net

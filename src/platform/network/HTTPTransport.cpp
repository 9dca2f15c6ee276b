// The plain transport: recv and send on the non-blocking socket.
#include "network/HTTPTransport.h"

#include "foundation/FileUtil.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tov::net::detail {

// Takes the code as an argument, so the caller reads errno right after the failed call, before
// another call can change it.
fd::Error socketError(int code)
{
    return fd::Error(fd::kPOSIXErrorDomain, code,
                     fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value(std::strerror(code))}}));
}

namespace {

class PlainTransport final : public Transport {
public:
    explicit PlainTransport(fd::UniqueFd socket) : socket_(std::move(socket)) {}

    int fd() const override { return socket_.get(); }
    IoResult handshake() override { return {}; }

    IoResult read(std::uint8_t* buffer, std::size_t length) override
    {
        for (;;) {
            // `length` must not be 0: recv would then return 0 as well, which is taken below for
            // the peer's close.
            ssize_t n = ::recv(socket_.get(), buffer, length, 0);
            if (n > 0)
                return {IoStatus::Done, static_cast<std::size_t>(n), {}};
            if (n == 0)
                return {IoStatus::Closed, 0, {}};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {IoStatus::WantRead, 0, {}};
            return {IoStatus::Failed, 0, socketError(errno)};
        }
    }

    IoResult write(const std::uint8_t* buffer, std::size_t length) override
    {
        for (;;) {
            ssize_t n = ::send(socket_.get(), buffer, length, MSG_NOSIGNAL);
            // A short send is also Done: with 300 of 1000 bytes taken the count is 300, and the
            // caller offers the other 700 again.
            if (n >= 0)
                return {IoStatus::Done, static_cast<std::size_t>(n), {}};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {IoStatus::WantWrite, 0, {}};
            return {IoStatus::Failed, 0, socketError(errno)};
        }
    }

    // recv writes straight into the caller's buffer, so nothing is ever held back here.
    bool hasBufferedInput() const override { return false; }
    // Ownership leaves with the return value, so no read or write may follow on this transport.
    fd::UniqueFd releaseSocket() override { return std::move(socket_); }

private:
    fd::UniqueFd socket_;
};

} // namespace

std::unique_ptr<Transport> makePlainTransport(fd::UniqueFd socket)
{
    return std::make_unique<PlainTransport>(std::move(socket));
}

} // namespace tov::net::detail

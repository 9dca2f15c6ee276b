// The TLS transport of the HTTP read stream: the one place that joins the
// stream to the TLS session, whose records travel over the stream's
// non-blocking socket.
#include "network/HTTPTransport.h"

#include "network/TlsSession.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tov::net::detail {

namespace {

// Stream errors of TLS stay in -9800..-9818; a wrong name counts as a chain that does not verify.
fd::Error tlsError(TlsStatus status, const std::string& failure)
{
    int code = static_cast<int>(status);
    int reported = code;
    // The mismatch is tested before the range, so a wrong name is always reported as an invalid
    // chain. Other codes from -9818 to -9800 pass unchanged (-9805 stays -9805); one outside, such
    // as -9850, becomes Protocol.
    if (status == TlsStatus::HostNameMismatch)
        reported = static_cast<int>(TlsStatus::XCertChainInvalid);
    else if (code < -9818 || code > -9800)
        reported = static_cast<int>(TlsStatus::Protocol);
    // Built from the code before mapping, so the session's own status can still be read from the
    // error.
    std::string description = "TLS failed with status " + std::to_string(code);
    if (!failure.empty())
        description += ": " + failure;
    return fd::Error::withDescription(kOSStatusErrorDomain, reported, description);
}

// Runs the session over the socket through two callbacks. A callback that cannot go on notes the
// direction in blocked_, and the method that called the session returns it as its own status. A
// read can therefore answer WantWrite, and a write WantRead.
class TLSTransport final : public Transport {
public:
    TLSTransport(fd::UniqueFd socket, std::unique_ptr<TlsSession> session)
        : socket_(std::move(socket)), session_(std::move(session))
    {
        int fd = socket_.get();
        // The callbacks keep `this` and the descriptor number, so the object must stay at one
        // address and hold its socket as long as the session may call them.
        session_->setIo(
            [this, fd](std::uint8_t* into, std::size_t length) -> TlsIoResult {
                for (;;) {
                    ssize_t n = ::recv(fd, into, length, 0);
                    if (n > 0)
                        return {TlsStatus::Success, static_cast<std::size_t>(n)};
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        blocked_ = IoStatus::WantRead;
                        return {TlsStatus::WouldBlock, 0};
                    }
                    return {TlsStatus::ClosedAbort, 0};
                }
            },
            [this, fd](const std::uint8_t* from, std::size_t length) -> TlsIoResult {
                std::size_t sent = 0;
                while (sent < length) {
                    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would
                    // raise SIGPIPE, which ends the process by default.
                    ssize_t n = ::send(fd, from + sent, length - sent, MSG_NOSIGNAL);
                    if (n >= 0) {
                        sent += static_cast<std::size_t>(n);
                        continue;
                    }
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        blocked_ = IoStatus::WantWrite;
                        // The count goes back even when blocked: if 600 of 1000 bytes went out,
                        // the session learns that 400 remain.
                        return {TlsStatus::WouldBlock, sent};
                    }
                    return {TlsStatus::ClosedAbort, sent};
                }
                return {TlsStatus::Success, sent};
            });
    }

    // This body runs before the members are destroyed, so the callbacks still have the socket
    // should the session send something while closing.
    ~TLSTransport() override { session_->close(); }

    int fd() const override { return socket_.get(); }

    IoResult handshake() override
    {
        // Set anew for each call, so that a WouldBlock with no callback behind it does not return
        // the direction of an earlier call.
        blocked_ = IoStatus::WantRead;
        TlsStatus status = session_->handshake();
        if (status == TlsStatus::Success)
            return {};
        if (status == TlsStatus::WouldBlock)
            return {blocked_, 0, {}};
        return {IoStatus::Failed, 0, tlsError(status, session_->lastFailure())};
    }

    IoResult read(std::uint8_t* buffer, std::size_t length) override
    {
        blocked_ = IoStatus::WantRead;
        std::size_t processed = 0;
        TlsStatus status = session_->read(buffer, length, processed);
        switch (status) {
        case TlsStatus::Success: return {IoStatus::Done, processed, {}};
        case TlsStatus::WouldBlock: return {blocked_, 0, {}};
        // Either kind of close is a plain Closed without an error; whether the response was
        // complete is left to the caller.
        case TlsStatus::ClosedGraceful:
        case TlsStatus::ClosedAbort: return {IoStatus::Closed, 0, {}};
        default: return {IoStatus::Failed, 0, tlsError(status, session_->lastFailure())};
        }
    }

    IoResult write(const std::uint8_t* buffer, std::size_t length) override
    {
        blocked_ = IoStatus::WantWrite;
        std::size_t processed = 0;
        // A chunk the session took while blocked goes out by pushes; the
        // caller offers the same bytes again meanwhile.
        if (pending_ > 0) {
            // The empty write adds no data and only pushes what the session already holds; passing
            // the caller's bytes again would send them twice.
            TlsStatus status = session_->write(nullptr, 0, processed);
            if (status == TlsStatus::WouldBlock)
                return {blocked_, 0, {}};
            if (status != TlsStatus::Success)
                return {IoStatus::Failed, 0, tlsError(status, session_->lastFailure())};
            // The count is that of the blocked call, whatever length is offered now. If 4096 bytes
            // blocked, 0 were reported then and 4096 are reported here, once, so the caller must
            // not change or drop them in between.
            std::size_t done = pending_;
            pending_ = 0;
            return {IoStatus::Done, done, {}};
        }
        TlsStatus status = session_->write(buffer, length, processed);
        if (status == TlsStatus::Success)
            return {IoStatus::Done, processed, {}};
        if (status == TlsStatus::WouldBlock) {
            pending_ = length;
            return {blocked_, 0, {}};
        }
        return {IoStatus::Failed, 0, tlsError(status, session_->lastFailure())};
    }

    // Bytes held in the session do not make the socket readable, so a caller that waits only on
    // the socket would miss them.
    bool hasBufferedInput() const override { return session_->bufferedReadSize() > 0; }

private:
    fd::UniqueFd socket_;
    std::unique_ptr<TlsSession> session_;
    IoStatus blocked_ = IoStatus::WantRead;
    std::size_t pending_ = 0;
};

} // namespace

fd::ErrorOr<std::unique_ptr<Transport>> makeTLSTransport(fd::UniqueFd socket, const HTTPStreamTLSSettings& settings)
{
    // Peer name and identity are set before the transport exists, thus before any handshake; the
    // handshake itself is left to the caller.
    auto session = TlsSession::make(TlsSession::Side::Client);
    if (!session)
        return tlsError(TlsStatus::Internal, "no TLS context");
    if (!session->setPeerName(settings.peerName))
        return tlsError(TlsStatus::BadConfiguration, "no peer name");
    if (settings.clientIdentity) {
        std::vector<std::string> pems = {settings.clientIdentity->certificateChainPem,
                                         settings.clientIdentity->privateKeyPem};
        if (!session->setCertificates(pems))
            return tlsError(TlsStatus::BadConfiguration, "the client identity has no certificate with its key");
    }
    return std::unique_ptr<Transport>(std::make_unique<TLSTransport>(std::move(socket), std::move(session)));
}

} // namespace tov::net::detail

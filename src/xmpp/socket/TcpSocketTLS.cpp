// TcpSocket: TLS started by a marker in both queues, over a TLS session whose
// records travel through the socket's own descriptor and TLS pre-buffer.
#include "xmpp/socket/TcpSocket.h"

#include "dispatch/Queue.h"
#include "network/TlsSession.h"
#include "xmpp/socket/TcpPackets.h"
#include "xmpp/socket/TcpSocketErrors.h"
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tov {

using namespace tcpsocket;

namespace {

// A starting size only; ensureCapacityForWrite enlarges the store when more ciphertext has to be
// held.
constexpr std::size_t kSslPreBufferCapacity = 4096;
// The most ciphertext taken from the descriptor ahead of the TLS session.
constexpr std::size_t kSslReadAhead = 64 * 1024;

// A protocol bound by its name; 0 (no bound) for any other text.
int protocolNamed(const fd::Value& name)
{
    // Callers read 0 as "set no bound", so an unknown name leaves the session's own limit in place
    // and raises no error.
    if (!name.isText())
        return 0;
    std::string_view text = name.text();
    if (text == "kSSLProtocol3")
        return static_cast<int>(net::TlsProtocol::SSL3);
    if (text == "kTLSProtocol1")
        return static_cast<int>(net::TlsProtocol::TLS1);
    if (text == "kTLSProtocol11")
        return static_cast<int>(net::TlsProtocol::TLS11);
    if (text == "kTLSProtocol12")
        return static_cast<int>(net::TlsProtocol::TLS12);
    return 0;
}

std::string pemText(const fd::Value& value)
{
    if (value.isText())
        return std::string(value.text());
    // Values that are not text are taken as raw bytes and copied unchanged.
    auto bytes = value.bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

void TcpSocket::startTLS(fd::Value settings)
{
    // An empty dictionary lets the lookups in sslStartTLS run as usual and fall back to the
    // defaults.
    if (!settings.isDictionary())
        settings = fd::Value::dictionary(std::vector<std::pair<fd::Value, fd::Value>>{});
    auto packet = std::make_shared<TcpSpecialPacket>(std::move(settings));
    runAsync([self = self(), packet = std::move(packet)] {
        std::uint32_t& flags = self->flags_;
        // TLSQueued keeps a second marker out of the queues while it is set.
        if ((flags & Started) && !(flags & NoNewReadsWrites) && !(flags & TLSQueued)) {
            // The same packet goes into both queues, so the switch to TLS has one fixed place in
            // each direction.
            self->readQueue_.push_back(packet);
            self->writeQueue_.push_back(packet);
            flags |= TLSQueued;
            // Whichever queue reaches the marker first just sets its flag and waits; the second
            // one to arrive finds both flags set in maybeStartTLS and starts the session.
            self->maybeDequeueRead();
            self->maybeDequeueWrite();
        }
    });
}

void TcpSocket::maybeStartTLS()
{
    // Only once everything queued before the request has been read and written.
    if ((flags_ & StartingReadTLS) && (flags_ & StartingWriteTLS))
        sslStartTLS();
}

void TcpSocket::sslStartTLS()
{
    // The cast holds because StartingReadTLS is set just when a marker becomes the current read.
    // The reference points into that packet and is valid only while currentRead_ keeps it.
    const fd::Value& settings = static_cast<TcpSpecialPacket&>(*currentRead_).tlsSettings;
    bool isServer = settings[kCFStreamSSLIsServer].boolValue();
    sslContext_ = net::TlsSession::make(isServer ? net::TlsSession::Side::Server : net::TlsSession::Side::Client);
    if (!sslContext_) {
        closeWithError(otherError("Error in SSLCreateContext"));
        return;
    }
    // The callbacks capture a bare `this`, so the session must not be used after the socket is
    // gone.
    sslContext_->setIo([this](std::uint8_t* buffer, std::size_t length) { return sslReadWithBuffer(buffer, length); },
                       [this](const std::uint8_t* buffer, std::size_t length) {
                           return sslWriteWithBuffer(buffer, length);
                       });

    const fd::Value& peerName = settings[kCFStreamSSLPeerName];
    if (peerName.isText() && !sslContext_->setPeerName(peerName.text())) {
        closeWithError(otherError("Error in SSLSetPeerDomainName"));
        return;
    }
    const fd::Value& certificates = settings[kCFStreamSSLCertificates];
    if (!certificates.isNil()) {
        std::vector<std::string> texts;
        for (const fd::Value& item : certificates)
            texts.push_back(pemText(item));
        if (!sslContext_->setCertificates(texts)) {
            closeWithError(otherError("Error in SSLSetCertificate"));
            return;
        }
    }

    const fd::Value& minimum = settings[kTcpSocketSSLProtocolVersionMin];
    const fd::Value& maximum = settings[kTcpSocketSSLProtocolVersionMax];
    int low = protocolNamed(minimum);
    int high = protocolNamed(maximum);
    // The single level is a fallback, consulted when neither bound was given; it pins minimum and
    // maximum to the same version.
    if (minimum.isNil() && maximum.isNil()) {
        const fd::Value& level = settings[kCFStreamSSLLevel];
        if (level.isText() && level.text() == kCFStreamSocketSecurityLevelSSLv3)
            low = high = static_cast<int>(net::TlsProtocol::SSL3);
        else if (level.isText() && level.text() == kCFStreamSocketSecurityLevelTLSv1)
            low = high = static_cast<int>(net::TlsProtocol::TLS1);
    }
    // A bound of 0 skips its setter.
    if ((low && !sslContext_->setProtocolVersionMin(static_cast<net::TlsProtocol>(low))) ||
        (high && !sslContext_->setProtocolVersionMax(static_cast<net::TlsProtocol>(high)))) {
        closeWithError(otherError("Error in SSLSetProtocolVersionMinMax"));
        return;
    }

    const fd::Value& suites = settings[kTcpSocketSSLCipherSuites];
    if (suites.isArray()) {
        std::vector<std::uint16_t> numbers;
        // TLS cipher suite numbers are 16 bits wide; a larger value loses its upper bits here.
        for (const fd::Value& number : suites)
            numbers.push_back(static_cast<std::uint16_t>(number.longLongValue()));
        if (!sslContext_->setEnabledCiphers(numbers)) {
            closeWithError(otherError("Error in SSLSetEnabledCiphers"));
            return;
        }
    }

    // Records that came with the last plain read belong to the handshake.
    sslPreBuffer_ = std::make_unique<TcpSocketPreBuffer>(kSslPreBufferCapacity);
    // These bytes must move before the handshake starts, as sslReadWithBuffer looks in the TLS
    // pre-buffer and not in this one. It also leaves preBuffer_ empty, ready to hold decrypted
    // data from now on.
    std::size_t waiting = preBuffer_->availableBytes();
    if (waiting > 0) {
        sslPreBuffer_->ensureCapacityForWrite(waiting);
        copyBytes(sslPreBuffer_->writeBuffer(), preBuffer_->readBuffer(), waiting);
        sslPreBuffer_->didWrite(waiting);
        preBuffer_->didRead(waiting);
    }
    // Zero stands for "no close seen yet", which flushSSLBuffers and doReadEOF both test.
    sslErrCode_ = 0;
    sslContinueHandshake();
}

void TcpSocket::sslContinueHandshake()
{
    if (!sslContext_)
        return;
    // Called again from doReadData and doWriteData as events arrive, and the session continues
    // from where it stopped.
    net::TlsStatus status = sslContext_->handshake();
    if (status == net::TlsStatus::WouldBlock)
        return; // the next read or write event goes on
    if (status != net::TlsStatus::Success) {
        closeWithError(sslError(static_cast<int>(status), sslContext_->lastFailure()));
        return;
    }
    // Both flags must be cleared before the queues move on, or the next read or write would run
    // into the handshake branch again. Secure is set at the same point, so requests queued behind
    // the marker go through the session.
    flags_ &= ~(StartingReadTLS | StartingWriteTLS);
    flags_ |= Secure;
    notifyDelegate([](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) { d.socketDidSecure(s); });
    // Releases the marker from both directions; until then neither queue can advance.
    endCurrentRead();
    endCurrentWrite();
    maybeDequeueRead();
    maybeDequeueWrite();
}

void TcpSocket::flushSSLBuffers()
{
    // Decrypted bytes that are still unread stop the flush, so a read has to use them up before
    // more is decrypted ahead.
    if (!sslContext_ || preBuffer_->availableBytes() > 0)
        return;
    // Decrypting ahead is bounded: with no read waiting, the rest stays in the
    // kernel (whose buffer can hold tens of megabytes) until a read asks.
    constexpr std::size_t kDecryptAhead = 256 * 1024;
    auto estimate = [this] {
        const std::size_t held = preBuffer_->availableBytes();
        if (held >= kDecryptAhead)
            return std::size_t{0};
        const std::size_t waiting =
            socketFDBytesAvailable_ + sslPreBuffer_->availableBytes() + sslContext_->bufferedReadSize();
        // With 200 KB already held and 100 KB waiting, this allows 56 KB, which fills the 256 KB
        // bound exactly.
        return std::min(waiting, kDecryptAhead - held);
    };
    // The estimate is renewed on each pass because the session's read calls sslReadWithBuffer,
    // which changes the counts it is built from.
    for (std::size_t wanted = estimate(); wanted > 0; wanted = estimate()) {
        preBuffer_->ensureCapacityForWrite(wanted);
        std::size_t processed = 0;
        net::TlsStatus status = sslContext_->read(preBuffer_->writeBuffer(), wanted, processed);
        // Committed before the status is examined, as bytes can arrive together with a close or a
        // WouldBlock.
        preBuffer_->didWrite(processed);
        if (status != net::TlsStatus::Success) {
            // Keep the peer's close for the end-of-file decision.
            if (sslErrCode_ == 0 &&
                (status == net::TlsStatus::ClosedGraceful || status == net::TlsStatus::ClosedAbort))
                sslErrCode_ = static_cast<int>(status);
            break;
        }
    }
}

net::TlsIoResult TcpSocket::sslReadWithBuffer(std::uint8_t* buffer, std::size_t length)
{
    using net::TlsStatus;
    // With no ciphertext at hand the descriptor is not touched; the read source is resumed to
    // announce more.
    if (socketFDBytesAvailable_ == 0 && sslPreBuffer_->availableBytes() == 0) {
        resumeReadSource();
        return {TlsStatus::WouldBlock, 0};
    }
    std::size_t total = 0;
    std::size_t left = length;
    // Bytes taken ahead earlier must be handed over before newer ones from the descriptor.
    if (std::size_t buffered = sslPreBuffer_->availableBytes(); buffered > 0) {
        std::size_t n = std::min(buffered, left);
        copyBytes(buffer, sslPreBuffer_->readBuffer(), n);
        sslPreBuffer_->didRead(n);
        total += n;
        left -= n;
    }
    if (left == 0)
        return {TlsStatus::Success, total};
    // A partial result carries its count with WouldBlock, so the session keeps what it received.
    if (socketFDBytesAvailable_ == 0)
        return {TlsStatus::WouldBlock, total};

    // Take more than wanted when the descriptor has it, up to a bound: the
    // rest of what was taken waits in the TLS pre-buffer, the rest of the
    // flood in the kernel (a loopback buffer grows to 32 MB).
    bool intoPreBuffer = socketFDBytesAvailable_ > left;
    // With 5 bytes wanted and 100000 available, 65536 are read. A wish above the bound is
    // honoured: 70000 wanted out of 200000 reads 70000.
    std::size_t toRead = intoPreBuffer ? std::max(left, std::min(socketFDBytesAvailable_, kSslReadAhead)) : left;
    std::uint8_t* target = buffer + total;
    if (intoPreBuffer) {
        // The TLS pre-buffer is empty by now, since bytes are still lacking after it was drained.
        // What is read next therefore sits at its front.
        sslPreBuffer_->ensureCapacityForWrite(toRead);
        target = sslPreBuffer_->writeBuffer();
    }
    ssize_t result = ::read(socketFD(), target, toRead);
    // A result of 0 is the end of the stream at the transport level, with no TLS close message
    // delivered by this call, so it is reported as an abrupt close.
    if (result <= 0) {
        bool blocked = result < 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
        socketFDBytesAvailable_ = 0;
        return {blocked ? TlsStatus::WouldBlock : TlsStatus::ClosedAbort, total};
    }
    std::size_t count = static_cast<std::size_t>(result);
    socketFDBytesAvailable_ = socketFDBytesAvailable_ <= count ? 0 : socketFDBytesAvailable_ - count;
    if (intoPreBuffer) {
        sslPreBuffer_->didWrite(count);
        // Of 65536 bytes read for a wish of 5, 5 are copied out and 65531 wait for the next call.
        std::size_t n = std::min(count, left);
        copyBytes(buffer + total, sslPreBuffer_->readBuffer(), n);
        sslPreBuffer_->didRead(n);
        // Reports the bytes that reached the session, not those taken from the kernel.
        count = n;
    }
    total += count;
    left -= count;
    return {left == 0 ? TlsStatus::Success : TlsStatus::WouldBlock, total};
}

net::TlsIoResult TcpSocket::sslWriteWithBuffer(const std::uint8_t* buffer, std::size_t length)
{
    using net::TlsStatus;
    // Without known room no send is tried; the writable event sets the flag and drives the next
    // attempt.
    if (!(flags_ & SocketCanAcceptBytes)) {
        resumeWriteSource();
        return {TlsStatus::WouldBlock, 0};
    }
    ssize_t result = ::send(socketFD(), buffer, length, MSG_NOSIGNAL);
    if (result < 0) {
        bool blocked = errno == EWOULDBLOCK || errno == EAGAIN;
        // Cleared for real failures as well, but the write source is resumed only when waiting can
        // help.
        flags_ &= ~SocketCanAcceptBytes;
        if (blocked)
            resumeWriteSource(); // so that a handshake waiting on the descriptor goes on
        return {blocked ? TlsStatus::WouldBlock : TlsStatus::ClosedAbort, 0};
    }
    if (result == 0) {
        flags_ &= ~SocketCanAcceptBytes;
        return {TlsStatus::WouldBlock, 0};
    }
    std::size_t count = static_cast<std::size_t>(result);
    // A short send returns its count along with WouldBlock, which tells the session how much has
    // left and that the rest is still to go.
    return {count == length ? TlsStatus::Success : TlsStatus::WouldBlock, count};
}

} // namespace tov

// The request's streams and timer live on the calling thread's run loop.
#include "push/mqtt/VuSingleTcpRequest.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "push/mqtt/VuDns.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuSettings.h"
#include "security/Cryptor.h"

namespace tov {

namespace {
// Sends one encrypted frame, collects the answer and passes it to a result block at most once.
// setupWithHost() builds the frame, arms the time limit and connects; after that, stream events
// drive sendData() and receiveData(). Reply, stream end, error, timeout and close() all go through
// closeWithErrorCode(), which tears down the connection and decodes what has arrived. Timer and
// stream handlers hold the request weakly, so the caller must keep its reference until the block
// has run.
constexpr std::size_t kInitialBuffer = 1024;
}

// The vector's size is the room available; uiReceivedBufferLen_ counts the bytes really received.
VuSingleTcpRequest::VuSingleTcpRequest() : pReceivedBuffer_(kInitialBuffer) {}

// Dropping the last reference ends the request silently: the result block is not called.
// closeWithErrorCode() cannot be used here because it needs shared_from_this().
VuSingleTcpRequest::~VuSingleTcpRequest()
{
    if (auto timer = timeoutTimer_.lock())
        timer->invalidate();
    for (auto* s : {static_cast<net::SocketStream*>(readStream_.get()), static_cast<net::SocketStream*>(writeStream_.get())}) {
        if (s) {
            s->setDelegate(nullptr);
            s->close();
        }
    }
}

fd::Ref<VuSingleTcpRequest> VuSingleTcpRequest::singleTcpRequestWithHost(const std::string& host, std::uint16_t port,
                                                                         bool usingSSL, const std::string& peerName,
                                                                         std::vector<std::uint8_t> data,
                                                                         double expiration, ResultBlock resultBlock)
{
    auto request = fd::make<VuSingleTcpRequest>();
    request->setupWithHost(host, port, usingSSL, peerName, std::move(data), expiration, std::move(resultBlock));
    return request;
}

std::optional<std::vector<std::uint8_t>> VuSingleTcpRequest::encryptData(const std::vector<std::uint8_t>& data) const
{
    auto out = sec::crypt(sec::CryptOperation::Encrypt, sec::CipherAlgorithm::AES,
                          sec::kCryptorPKCS7Padding | sec::kCryptorECBMode,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key_.data()), key_.size()),
                          {}, data);
    if (!out) {
        VuLog(4, "encrypte tcp data error: %d", static_cast<int>(out.error().code()));
        return std::nullopt;
    }
    return std::move(out.value());
}

namespace {

// Takes the key as an argument so that the static replyFromFrame() and decryptData() can share it.
std::optional<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> bytes, const std::string& key)
{
    auto out = sec::crypt(sec::CryptOperation::Decrypt, sec::CipherAlgorithm::AES,
                          sec::kCryptorPKCS7Padding | sec::kCryptorECBMode,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                          {}, bytes);
    if (!out) {
        VuLog(4, "decrypt tcp data error: %d", static_cast<int>(out.error().code()));
        return std::nullopt;
    }
    return std::move(out.value());
}

} // namespace

std::optional<std::vector<std::uint8_t>> VuSingleTcpRequest::decryptData(const std::uint8_t* bytes,
                                                                         std::size_t length) const
{
    return decrypt({bytes, length}, key_);
}

std::optional<std::vector<std::uint8_t>> VuSingleTcpRequest::replyFromFrame(std::span<const std::uint8_t> received,
                                                                            const std::string& key)
{
    // Two length bytes and at least one payload byte are the least that can hold a reply.
    if (received.size() < 3)
        return std::nullopt;
    // The bytes 00 12 announce 18: the header plus one 16-byte AES block. With 10 bytes received
    // there is no reply yet; with 20, the last two are ignored.
    std::size_t expected = (std::size_t(received[0]) << 8) | received[1];
    // The payload is what the frame announced: bytes past it are not the reply's.
    if (expected < 3 || received.size() < expected)
        return std::nullopt;
    return decrypt(received.subspan(2, expected - 2), key);
}

void VuSingleTcpRequest::setupWithHost(const std::string& host, std::uint16_t port, bool usingSSL,
                                       const std::string& peerName, std::vector<std::uint8_t> data, double expiration,
                                       ResultBlock resultBlock)
{
    // everSetUp_ is never lowered again, unlike setuped_, so a finished request cannot be started
    // a second time.
    if (everSetUp_)
        return;
    everSetUp_ = true;
    setuped_ = true;
    resultBlock_ = std::move(resultBlock);
    // Read once and kept, so the reply is decrypted with the key that encrypted the request even
    // if the setting changes meanwhile. It must be set before encryptData() uses it.
    key_ = VuSettings::current().tokenKey;
    std::vector<std::uint8_t> payload = encryptData(data).value_or(std::vector<std::uint8_t>());
    // Padding rounds up to whole 16-byte blocks and adds a full block when the data already fits.
    // So 65519 bytes of data become 65520 and pass, while 65520 become 65536 and are refused. The
    // result block then runs before setupWithHost() returns.
    if (payload.size() + 2 > kMaxFrame) {
        closeWithErrorCode(1); // the length field cannot count it
        return;
    }
    sendData_.reserve(payload.size() + 2);
    // High byte first: a 256-byte payload makes a frame of 258, written as 01 02.
    sendData_.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
    sendData_.push_back(static_cast<std::uint8_t>(payload.size() + 2));
    sendData_.insert(sendData_.end(), payload.begin(), payload.end());
    fd::Weak<fd::Object> weak = weak_from_this();
    auto timer = dispatch::Timer::scheduled(expiration, dispatch::Repeats::No, [weak](dispatch::Timer&) {
        if (auto self = std::static_pointer_cast<VuSingleTcpRequest>(weak.lock()))
            self->timeout();
    });
    // Stored before connecting, because connectToHost() may fail at once and closeWithErrorCode()
    // must then find the timer to cancel it.
    timeoutTimer_ = timer;
    connectToHost(host, port, usingSSL, peerName);
}

void VuSingleTcpRequest::connectToHost(const std::string& host, std::uint16_t port, bool usingSSL,
                                       const std::string& peerName)
{
    auto address = VuDns::resolveHost(host);
    if (!address) {
        VuLog(4, "tcp resolve host(%s) failed", host.c_str());
        // The result block runs inside the setup call here too, so a caller cannot count on having
        // the returned request by then.
        closeWithErrorCode(103);
        return;
    }
    std::optional<net::SocketTlsSettings> tls;
    if (usingSSL)
        tls = net::SocketTlsSettings{peerName.empty() ? host : peerName};
    auto pair = net::SocketStreamPair::toHost(*address, port, std::move(tls));
    readStream_ = pair.input;
    writeStream_ = pair.output;
    fd::Weak<fd::Object> weak = weak_from_this();
    // Both streams share one handler; readSide records which of them raised the event.
    auto delegateFor = [weak](bool readSide) {
        return [weak, readSide](net::SocketStreamEvent event) {
            if (auto self = std::static_pointer_cast<VuSingleTcpRequest>(weak.lock()))
                self->streamHandleEvent(readSide, event);
        };
    };
    // Handlers and run loop are in place before open(), so that no event of the opening is missed.
    readStream_->setDelegate(delegateFor(true));
    writeStream_->setDelegate(delegateFor(false));
    auto loop = dispatch::RunLoop::current();
    readStream_->schedule(loop, dispatch::kDefaultMode);
    writeStream_->schedule(loop, dispatch::kDefaultMode);
    writeStream_->open();
    readStream_->open();
}

void VuSingleTcpRequest::streamHandleEvent(bool readSide, net::SocketStreamEvent event)
{
    // Events that still arrive after the close are ignored.
    if (!setuped_)
        return;
    auto keep = shared_from_this();
    switch (event) {
    case net::SocketStreamEvent::HasBytesAvailable:
        if (readSide)
            receiveData();
        return;
    case net::SocketStreamEvent::HasSpaceAvailable:
        if (!readSide)
            sendData();
        return;
    case net::SocketStreamEvent::EndEncountered:
        VuLog(4, readSide ? "single tcp read stream meet end" : "single tcp write stream meet end");
        // The end of the stream is no error in itself. Code 0 can therefore come without a reply,
        // when the frame was incomplete or did not decrypt, and the block has to check both.
        closeWithErrorCode(0);
        return;
    case net::SocketStreamEvent::ErrorOccurred:
        VuLog(4, readSide ? "single tcp read stream event error occurred"
                          : "single tcp write stream event error occurred");
        closeWithErrorCode(103);
        return;
    default:
        return;
    }
}

void VuSingleTcpRequest::sendData()
{
    if (uiSendDataLen_ >= sendData_.size() || !writeStream_)
        return;
    // A write may take only part of the frame. If 10 of 18 bytes go out, the next space event
    // continues at offset 10 with the remaining 8; once all are sent, the test above ends the
    // work.
    long n = writeStream_->write(sendData_.data() + uiSendDataLen_, sendData_.size() - uiSendDataLen_);
    if (n < 0) {
        VuLog(4, "write stream error ocurred");
        closeWithErrorCode(103);
        return;
    }
    uiSendDataLen_ += static_cast<std::uint32_t>(n);
}

void VuSingleTcpRequest::receiveData()
{
    if (!readStream_)
        return;
    // A full buffer doubles from 1024 up to 65536 bytes. That is more than any frame can hold, so
    // filling it too ends the request.
    if (uiReceivedBufferLen_ == pReceivedBuffer_.size()) {
        // A reply never outgrows its 16-bit length.
        if (pReceivedBuffer_.size() > kMaxFrame) {
            closeWithErrorCode(1);
            return;
        }
        pReceivedBuffer_.resize(pReceivedBuffer_.size() * 2);
    }
    long n = readStream_->read(pReceivedBuffer_.data() + uiReceivedBufferLen_,
                               pReceivedBuffer_.size() - uiReceivedBufferLen_);
    if (n < 0) {
        VuLog(4, "read stream error ocurred when receiveData");
        closeWithErrorCode(103);
        return;
    }
    // Zero bytes read means the peer has finished; what is in the buffer is still tried as a
    // reply.
    if (n == 0) {
        closeWithErrorCode(0);
        return;
    }
    uiReceivedBufferLen_ += static_cast<std::uint32_t>(n);
    // The length may arrive split over two reads, so it is taken once both bytes are there. Zero
    // stands for not known yet.
    if (uiReceivedBufferLen_ >= 2 && uiExpectedReceiveBytes_ == 0)
        uiExpectedReceiveBytes_ = (std::uint32_t(pReceivedBuffer_[0]) << 8) | pReceivedBuffer_[1];
    // A complete frame ends the request without waiting for the peer to close the connection.
    if (uiExpectedReceiveBytes_ != 0 && uiReceivedBufferLen_ >= uiExpectedReceiveBytes_)
        closeWithErrorCode(0);
}

void VuSingleTcpRequest::closeWithErrorCode(long code)
{
    // Timeout, stream events and the owner can each ask for the close; the first one decides the
    // code and later calls do nothing.
    if (closed_)
        return;
    closed_ = true;
    setuped_ = false;
    // The result block may drop the caller's last reference, so the object is held until this call
    // ends.
    auto keep = shared_from_this();
    for (auto* s : {static_cast<net::SocketStream*>(readStream_.get()), static_cast<net::SocketStream*>(writeStream_.get())}) {
        if (s) {
            // Detached before closing, so that closing cannot lead back into streamHandleEvent().
            s->setDelegate(nullptr);
            s->unschedule();
            s->close();
        }
    }
    readStream_.reset();
    writeStream_.reset();
    if (auto timer = timeoutTimer_.lock(); timer && timer->isValid())
        timer->invalidate();
    if (!resultBlock_)
        return;
    auto reply = replyFromFrame({pReceivedBuffer_.data(), uiReceivedBufferLen_}, key_);
    // Moved into a local so that whatever the block captured is released after the call; a block
    // holding the request itself would otherwise keep it alive.
    ResultBlock block = std::move(resultBlock_);
    block(code, reply);
}

} // namespace tov

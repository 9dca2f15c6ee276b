// One framed, encrypted request and its one reply over a TCP (optionally
// verified TLS) connection. A frame is a 16-bit big-endian length counting
// the whole frame, then the payload under AES-128 in ECB mode with PKCS#7
// padding. Result codes: 0 the reply arrived (or the stream ended), 1 the
// request or the reply does not fit a frame, 100 the time limit passed,
// 103 the host could not be reached or a stream failed, 104 closed by its owner.
#pragma once

#include "foundation/Object.h"
#include "network/SocketStreamPair.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tov::dispatch {
class Timer;
}

namespace tov {

class VuSingleTcpRequest : public fd::Object {
public:
    using ResultBlock = std::function<void(long code, const std::optional<std::vector<std::uint8_t>>& reply)>;
    // A frame's length field counts at most this many bytes.
    static constexpr std::size_t kMaxFrame = 65535;

    VuSingleTcpRequest();
    ~VuSingleTcpRequest() override;

    // With TLS the certificate must carry `peerName` (the host when empty).
    static fd::Ref<VuSingleTcpRequest> singleTcpRequestWithHost(const std::string& host, std::uint16_t port,
                                                                bool usingSSL, const std::string& peerName,
                                                                std::vector<std::uint8_t> data, double expiration,
                                                                ResultBlock resultBlock);
    // Once per request; later calls do nothing.
    void setupWithHost(const std::string& host, std::uint16_t port, bool usingSSL, const std::string& peerName,
                       std::vector<std::uint8_t> data, double expiration, ResultBlock resultBlock);

    void close() { closeWithErrorCode(104); }
    void closeWithErrorCode(long code);
    void timeout() { closeWithErrorCode(100); }

    std::optional<std::vector<std::uint8_t>> encryptData(const std::vector<std::uint8_t>& data) const;
    std::optional<std::vector<std::uint8_t>> decryptData(const std::uint8_t* bytes, std::size_t length) const;

    bool isSetup() const { return setuped_; }

    // The reply in the bytes received so far: the decryption of the payload
    // of a complete frame (nothing when the frame is short or does not decrypt).
    static std::optional<std::vector<std::uint8_t>> replyFromFrame(std::span<const std::uint8_t> received,
                                                                   const std::string& key);

private:
    void connectToHost(const std::string& host, std::uint16_t port, bool usingSSL, const std::string& peerName);
    void sendData();
    void receiveData();
    void streamHandleEvent(bool readSide, net::SocketStreamEvent event);

    ResultBlock resultBlock_;
    fd::Weak<dispatch::Timer> timeoutTimer_;
    bool setuped_ = false;
    bool everSetUp_ = false;
    bool closed_ = false;
    fd::Ref<net::SocketInputStream> readStream_;
    fd::Ref<net::SocketOutputStream> writeStream_;
    std::vector<std::uint8_t> sendData_;
    std::uint32_t uiSendDataLen_ = 0;
    std::vector<std::uint8_t> pReceivedBuffer_;
    std::uint32_t uiReceivedBufferLen_ = 0;
    std::uint32_t uiExpectedReceiveBytes_ = 0;
    std::string key_;
};

} // namespace tov

// Reads packets from the input stream of a connection: the header byte, the
// remaining length (at most four bytes, at most the cap the decoder was
// given), then the body in chunks of at most 768 bytes; one packet per
// bytes-available event at most.
#pragma once

#include "foundation/Object.h"
#include "network/SocketStreamPair.h"
#include "push/mqtt/MQTTMessage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tov::dispatch {
class RunLoop;
}

namespace tov {

class MQTTDecoder;

class MQTTDecoderDelegate {
public:
    virtual ~MQTTDecoderDelegate() = default;
    virtual void decoderNewMessage(MQTTDecoder& decoder, const fd::Ref<MQTTMessage>& message) = 0;
    // Event 1: the connection closed; 2: it failed (or sent an impossible length).
    virtual void decoderHandleEvent(MQTTDecoder& decoder, int event) = 0;
};

class MQTTDecoder : public fd::Object {
public:
    enum Status : std::int32_t {
        Initializing = 0,
        ReadingHeader = 1,
        ReadingLength = 2,
        ReadingBody = 3,
        ConnectionClosed = 4,
        ConnectionError = 5,
    };
    enum Event : int { EventClosed = 1, EventError = 2 };

    // Announced lengths above this are a stream error.
    static constexpr std::uint32_t kDefaultMaxLength = 4 * 1024 * 1024;
    static constexpr std::size_t kChunk = 768;

    MQTTDecoder(fd::Ref<net::SocketInputStream> stream, fd::Ref<dispatch::RunLoop> runLoop, std::string runLoopMode,
                std::uint32_t maxLength = kDefaultMaxLength);

    void setDelegate(fd::Weak<MQTTDecoderDelegate> delegate) { delegate_ = std::move(delegate); }
    std::int32_t status() const { return status_; }

    void open();
    void close();
    void streamHandleEvent(net::SocketStreamEvent event);

private:
    void fail(Status status, int event);
    void readAvailable();

    fd::Ref<net::SocketInputStream> stream_;
    fd::Ref<dispatch::RunLoop> runLoop_;
    std::string runLoopMode_;
    std::uint32_t maxLength_;
    std::int32_t status_ = Initializing;
    std::uint8_t header_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t lengthMultiplier_ = 1;
    std::optional<MQTTBytes> dataBuffer_;
    fd::Weak<MQTTDecoderDelegate> delegate_;
};

} // namespace tov

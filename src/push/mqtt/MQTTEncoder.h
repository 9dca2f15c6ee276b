// Writes packets to the output stream of a connection, one at a time: a
// packet the socket takes only in part is finished on later space events
// before the delegate hears "ready" again.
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

class MQTTEncoder;

class MQTTEncoderDelegate {
public:
    virtual ~MQTTEncoderDelegate() = default;
    // Event 0: ready for one packet; 1: the stream failed.
    virtual void encoderHandleEvent(MQTTEncoder& encoder, int event) = 0;
};

class MQTTEncoder : public fd::Object {
public:
    enum Status : std::int32_t { Initializing = 0, Ready = 1, Sending = 2, Error = 4 };
    enum Event : int { EventReady = 0, EventError = 1 };

    MQTTEncoder(fd::Ref<net::SocketOutputStream> stream, fd::Ref<dispatch::RunLoop> runLoop, std::string runLoopMode);

    // The delegate is held weakly: it owns the encoder.
    void setDelegate(fd::Weak<MQTTEncoderDelegate> delegate) { delegate_ = std::move(delegate); }
    std::int32_t status() const { return status_; }
    const fd::Ref<net::SocketOutputStream>& stream() const { return stream_; }

    void open();
    void close();
    // Writes one packet; does nothing unless the status is Ready. False when
    // nothing was written: not ready, or a body over the protocol's limit
    // (refused before a byte goes out; the status stays).
    bool encodeMessage(const MQTTMessage& message);
    void streamHandleEvent(net::SocketStreamEvent event);

private:
    void report(int event);
    void fail();

    fd::Ref<net::SocketOutputStream> stream_;
    fd::Ref<dispatch::RunLoop> runLoop_;
    std::string runLoopMode_;
    std::int32_t status_ = Initializing;
    std::optional<MQTTBytes> buffer_;
    std::size_t byteIndex_ = 0;
    fd::Weak<MQTTEncoderDelegate> delegate_;
};

} // namespace tov

// The encoder's state machine: 0 initializing, 1 ready, 2 sending, 4 error.
#include "push/mqtt/MQTTEncoder.h"

#include "dispatch/RunLoop.h"

namespace tov {

// Sends one packet at a time over a socket stream, driven by its space events. The first such
// event makes the encoder Ready and tells the delegate, which may then call encodeMessage. What
// the socket does not take waits in buffer_, with byteIndex_ marking the bytes already sent, and
// later space events write the rest. A failure leads to Error, a status the encoder does not
// leave.
MQTTEncoder::MQTTEncoder(fd::Ref<net::SocketOutputStream> stream, fd::Ref<dispatch::RunLoop> runLoop,
                         std::string runLoopMode)
    : stream_(std::move(stream)), runLoop_(std::move(runLoop)), runLoopMode_(std::move(runLoopMode))
{
}

void MQTTEncoder::open()
{
    if (!stream_)
        return;
    fd::Weak<fd::Object> weak = weak_from_this();
    stream_->setDelegate([weak](net::SocketStreamEvent event) {
        if (auto self = std::static_pointer_cast<MQTTEncoder>(weak.lock()))
            self->streamHandleEvent(event);
    });
    stream_->schedule(runLoop_, runLoopMode_);
    stream_->open();
}

// An unsent rest is not flushed. status_ keeps its value, yet encodeMessage refuses from here on
// because stream_ is null.
void MQTTEncoder::close()
{
    if (!stream_)
        return;
    stream_->close();
    stream_->setDelegate(nullptr);
    stream_->unschedule();
    stream_.reset();
}

void MQTTEncoder::report(int event)
{
    if (auto delegate = delegate_.lock())
        delegate->encoderHandleEvent(*this, event);
}

void MQTTEncoder::fail()
{
    status_ = Error;
    report(EventError);
}

bool MQTTEncoder::encodeMessage(const MQTTMessage& message)
{
    if (status_ != Ready || buffer_ || byteIndex_ != 0 || !stream_ || !message.fitsOnWire())
        return false;
    MQTTBytes bytes = message.wireBytes();
    long n = stream_->write(bytes.data(), bytes.size());
    // The failure reaches the delegate as EventError; the true returned here only says that the
    // packet was not refused.
    if (n < 0) {
        fail();
        return true;
    }
    // After 300 of 1000 bytes the whole packet is kept with byteIndex_ at 300. A complete write
    // leaves the status Ready.
    if (static_cast<std::size_t>(n) < bytes.size()) {
        buffer_ = std::move(bytes);
        byteIndex_ = static_cast<std::size_t>(n);
        status_ = Sending;
    }
    return true;
}

void MQTTEncoder::streamHandleEvent(net::SocketStreamEvent event)
{
    auto keep = shared_from_this();
    switch (event) {
    case net::SocketStreamEvent::EndEncountered:
    case net::SocketStreamEvent::ErrorOccurred:
        // After a failed write or an earlier end or error event the delegate already knows, so it
        // is not told twice.
        if (status_ != Error)
            fail();
        return;
    case net::SocketStreamEvent::HasSpaceAvailable:
        break;
    default:
        return;
    }
    switch (status_) {
    case Sending: {
        if (!stream_ || !buffer_)
            return;
        long n = stream_->write(buffer_->data() + byteIndex_, buffer_->size() - byteIndex_);
        if (n < 0) {
            fail();
            return;
        }
        byteIndex_ += static_cast<std::size_t>(n);
        // Finishing the rest does not report ready; the next space event does, through the Ready
        // case.
        if (byteIndex_ == buffer_->size()) {
            buffer_.reset();
            byteIndex_ = 0;
            status_ = Ready;
        }
        return;
    }
    case Initializing:
        status_ = Ready;
        report(EventReady);
        return;
    case Ready:
        report(EventReady);
        return;
    default:
        return;
    }
}

} // namespace tov

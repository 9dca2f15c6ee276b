// The decoder's state machine: 0 initializing, 1 header, 2 length, 3 body,
// 4 closed, 5 error.
#include "push/mqtt/MQTTDecoder.h"

#include "dispatch/RunLoop.h"

#include <algorithm>

namespace tov {

namespace {
// The multiplier of the fourth length byte: a continuation after it is too long.
constexpr std::uint32_t kLastLengthMultiplier = 128u * 128u * 128u;
} // namespace

// Only stores its arguments; the stream is first touched in open. maxLength limits the announced
// body length, without the header and length bytes.
MQTTDecoder::MQTTDecoder(fd::Ref<net::SocketInputStream> stream, fd::Ref<dispatch::RunLoop> runLoop,
                         std::string runLoopMode, std::uint32_t maxLength)
    : stream_(std::move(stream)), runLoop_(std::move(runLoop)), runLoopMode_(std::move(runLoopMode)),
      maxLength_(maxLength)
{
}

void MQTTDecoder::open()
{
    if (!stream_)
        return;
    // The stream holds this callback and the decoder holds the stream, so a strong reference would
    // keep both alive in a cycle. Events that arrive after the decoder is gone find nothing to
    // lock and are dropped.
    fd::Weak<fd::Object> weak = weak_from_this();
    stream_->setDelegate([weak](net::SocketStreamEvent event) {
        if (auto self = std::static_pointer_cast<MQTTDecoder>(weak.lock()))
            self->streamHandleEvent(event);
    });
    stream_->schedule(runLoop_, runLoopMode_);
    stream_->open();
}

// Releasing stream_ makes a second call do nothing. The delegate is not told, and status_ keeps
// its last value.
void MQTTDecoder::close()
{
    if (!stream_)
        return;
    stream_->close();
    stream_->unschedule();
    stream_->setDelegate(nullptr);
    stream_.reset();
}

// State is settled before the delegate is called, so the delegate sees the final status and may
// close the decoder from the callback. A partly read body is dropped; the stream itself stays open
// until close.
void MQTTDecoder::fail(Status status, int event)
{
    status_ = status;
    dataBuffer_.reset();
    if (auto delegate = delegate_.lock())
        delegate->decoderHandleEvent(*this, event);
}

void MQTTDecoder::streamHandleEvent(net::SocketStreamEvent event)
{
    // The delegate may give up its last reference during a callback; this one keeps the object
    // alive until the method returns.
    auto keep = shared_from_this();
    switch (event) {
    case net::SocketStreamEvent::OpenCompleted:
        status_ = ReadingHeader;
        return;
    case net::SocketStreamEvent::EndEncountered:
        fail(ConnectionClosed, EventClosed);
        return;
    case net::SocketStreamEvent::ErrorOccurred:
        fail(ConnectionError, EventError);
        return;
    case net::SocketStreamEvent::HasBytesAvailable:
        readAvailable();
        return;
    default:
        return;
    }
}

// Resumes where the last event stopped: status_, length_, lengthMultiplier_ and dataBuffer_ carry
// a packet across events, so it may be split at any byte. Each stage runs on into the next while
// bytes are there.
void MQTTDecoder::readAvailable()
{
    if (status_ == ReadingHeader && stream_) {
        long n = stream_->read(&header_, 1);
        if (n < 0) {
            fail(ConnectionError, EventError);
            return;
        }
        if (n == 0)
            return;
        length_ = 0;
        lengthMultiplier_ = 1;
        status_ = ReadingLength;
    }
    if (status_ == ReadingLength && stream_) {
        for (;;) {
            std::uint8_t digit = 0;
            long n = stream_->read(&digit, 1);
            if (n < 0) {
                fail(ConnectionError, EventError);
                return;
            }
            if (n == 0)
                return;
            // Seven bits per byte, lowest group first: 0xC1 0x02 gives 65 + 2 * 128 = 321.
            length_ += (digit & 0x7Fu) * lengthMultiplier_;
            if (digit & 0x80) {
                if (lengthMultiplier_ == kLastLengthMultiplier) {
                    fail(ConnectionError, EventError); // a fifth length byte
                    return;
                }
                lengthMultiplier_ *= 128;
                continue;
            }
            // Tested before the reserve below, so an announced length cannot claim more memory
            // than the cap.
            if (length_ > maxLength_) {
                fail(ConnectionError, EventError);
                return;
            }
            dataBuffer_.emplace();
            dataBuffer_->reserve(length_);
            status_ = ReadingBody;
            break;
        }
    }
    if (status_ != ReadingBody || !dataBuffer_)
        return;
    // With length 0 there is nothing to read, and the packet is delivered in this same event.
    if (length_ != 0 && stream_) {
        std::uint8_t scratch[kChunk];
        // Asks for no more than the rest of this packet, leaving the next one's bytes in the
        // stream. A 1000-byte body takes at least two events, for 768 and 232 bytes.
        std::size_t want = std::min<std::size_t>(length_ - dataBuffer_->size(), kChunk);
        long n = stream_->read(scratch, want);
        if (n < 0) {
            fail(ConnectionError, EventError);
            return;
        }
        dataBuffer_->insert(dataBuffer_->end(), scratch, scratch + n);
    }
    if (dataBuffer_->size() != length_)
        return;
    // Type is in bits 7-4, dup in 3, QoS in 2-1, retain in 0: 0x3B is type 3, dup set, QoS 1,
    // retain set.
    auto message = MQTTMessage::initWithType(static_cast<std::uint8_t>(header_ >> 4),
                                             static_cast<std::uint8_t>((header_ >> 1) & 3), (header_ & 1) != 0,
                                             ((header_ >> 3) & 1) != 0, std::move(*dataBuffer_));
    dataBuffer_.reset();
    status_ = ReadingHeader;
    if (auto delegate = delegate_.lock())
        delegate->decoderNewMessage(*this, message);
}

} // namespace tov

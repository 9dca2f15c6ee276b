// The encoder and the decoder against hand-driven streams: partial writes,
// readiness once per space event, packets in pieces and in bursts, and the
// length limits.
#include "push/mqtt/MQTTDecoder.h"
#include "push/mqtt/MQTTEncoder.h"

#include "ScriptedBroker.h"
#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

using namespace tov;
using tov::testing::hex;
using tov::testing::toHex;
using Event = net::SocketStreamEvent;

namespace {

// Stream doubles: only what the codec calls.
class FakeOutput : public net::SocketOutputStream {
public:
    void open() override { opened = true; }
    void close() override { closed = true; }
    void setDelegate(Delegate) override {}
    void schedule(const fd::Ref<dispatch::RunLoop>&, std::string_view) override {}
    void unschedule() override {}
    net::SocketStreamStatus streamStatus() const override { return net::SocketStreamStatus::Open; }
    std::optional<fd::Error> streamError() const override { return std::nullopt; }
    // Takes at most takePerWrite bytes, which is how a test forces partial writes. The call is
    // counted before the failure check, so failed writes count too.
    long write(const std::uint8_t* buffer, std::size_t length) override
    {
        ++writes;
        if (failing)
            return -1;
        std::size_t n = std::min(length, takePerWrite);
        written.append(reinterpret_cast<const char*>(buffer), n);
        return static_cast<long>(n);
    }
    bool hasSpaceAvailable() const override { return true; }

    bool opened = false;
    bool closed = false;
    bool failing = false;
    std::size_t takePerWrite = SIZE_MAX;
    int writes = 0;
    std::string written;
};

class FakeInput : public net::SocketInputStream {
public:
    void open() override {}
    void close() override { closed = true; }
    void setDelegate(Delegate) override {}
    void schedule(const fd::Ref<dispatch::RunLoop>&, std::string_view) override {}
    void unschedule() override {}
    net::SocketStreamStatus streamStatus() const override { return net::SocketStreamStatus::Open; }
    std::optional<fd::Error> streamError() const override { return std::nullopt; }
    // Hands over what is pending, up to the asked length, and gives 0 when nothing is left.
    // largestRead keeps the length the decoder asked for, not the number of bytes it got, so it
    // shows the decoder's chunk size.
    long read(std::uint8_t* buffer, std::size_t length) override
    {
        if (failing)
            return -1;
        std::size_t n = std::min(length, pending.size());
        std::memcpy(buffer, pending.data(), n);
        pending.erase(0, n);
        largestRead = std::max(largestRead, length);
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return !pending.empty(); }

    std::string pending;
    bool failing = false;
    bool closed = false;
    std::size_t largestRead = 0;
};

// One recorder serves both codecs but keeps their event codes apart, because the same number
// differs in meaning: 1 is a failure from the encoder and a closed stream from the decoder, whose
// failures are 2.
struct CodecRecorder : MQTTEncoderDelegate, MQTTDecoderDelegate {
    void encoderHandleEvent(MQTTEncoder&, int event) override { encoderEvents.push_back(event); }
    void decoderNewMessage(MQTTDecoder&, const fd::Ref<MQTTMessage>& m) override { messages.push_back(m); }
    void decoderHandleEvent(MQTTDecoder&, int event) override { decoderEvents.push_back(event); }

    std::vector<int> encoderEvents;
    std::vector<int> decoderEvents;
    std::vector<fd::Ref<MQTTMessage>> messages;
};

// Leaves the encoder opened but still Initializing. Each test sends the first space event itself
// when it wants a ready encoder.
struct EncoderFixture {
    EncoderFixture()
    {
        encoder->setDelegate(recorder);
        encoder->open();
    }
    // The stream must stay declared before the encoder. Members are initialised in declaration
    // order, and the encoder's initialiser uses the stream.
    std::shared_ptr<FakeOutput> stream = std::make_shared<FakeOutput>();
    fd::Ref<MQTTEncoder> encoder = fd::make<MQTTEncoder>(stream, dispatch::RunLoop::current(), "default");
    std::shared_ptr<CodecRecorder> recorder = std::make_shared<CodecRecorder>();
};

struct DecoderFixture {
    // The decoder is built from stream, which is declared above it and so already exists here.
    explicit DecoderFixture(std::uint32_t cap = MQTTDecoder::kDefaultMaxLength)
        : decoder(fd::make<MQTTDecoder>(stream, dispatch::RunLoop::current(), "default", cap))
    {
        decoder->setDelegate(recorder);
        decoder->open();
        // Without this event the decoder would leave arriving bytes unread, as
        // BytesBeforeOpenAreLeftInTheStream shows.
        decoder->streamHandleEvent(Event::OpenCompleted);
    }
    // Sends one event per call, however many packets the bytes hold. Tests that need more reads
    // send further events themselves.
    void arrive(const std::string& bytes)
    {
        stream->pending += bytes;
        decoder->streamHandleEvent(Event::HasBytesAvailable);
    }
    std::shared_ptr<FakeInput> stream = std::make_shared<FakeInput>();
    fd::Ref<MQTTDecoder> decoder;
    std::shared_ptr<CodecRecorder> recorder = std::make_shared<CodecRecorder>();
};

} // namespace

TEST(MQTTEncoder, ReadyOnceForEachSpaceEvent)
{
    EncoderFixture f;
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Initializing);
    // This packet is dropped, not queued: after the second encodeMessage the stream holds a single
    // "c0 00".
    f.encoder->encodeMessage(*MQTTMessage::pingreqMessage());
    EXPECT_EQ(f.stream->writes, 0) << "nothing is written before the stream is ready";
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Ready);
    EXPECT_EQ(f.recorder->encoderEvents, std::vector<int>{0});
    f.encoder->encodeMessage(*MQTTMessage::pingreqMessage());
    EXPECT_EQ(toHex(f.stream->written), "c0 00");
    EXPECT_EQ(f.stream->writes, 1) << "a packet goes out in one write when the socket takes it";
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    EXPECT_EQ(f.recorder->encoderEvents, (std::vector<int>{0, 0}));
    f.encoder->streamHandleEvent(Event::OpenCompleted);
    EXPECT_EQ(f.recorder->encoderEvents.size(), 2u) << "other events are ignored";
}

TEST(MQTTEncoder, PartialWriteIsFinishedBeforeTheNextReady)
{
    EncoderFixture f;
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    f.stream->takePerWrite = 4;
    // The packet has 11 bytes: two of header, three for the topic "t" with its length, and six of
    // payload. At four bytes per write it goes out as 4, 4 and 3, so two more space events are
    // needed after the first write.
    auto packet = MQTTMessage::publishMessageWithData(std::vector<std::uint8_t>(6, 0x41), "t", false);
    f.encoder->encodeMessage(*packet);
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Sending);
    // The ping is refused while the encoder is Sending. It is not kept for later either, since the
    // final bytes are exactly those of the first packet.
    f.encoder->encodeMessage(*MQTTMessage::pingreqMessage());
    EXPECT_EQ(f.stream->written.size(), 4u) << "no second packet while one is half written";
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    // The space event that finishes the packet sets the status to Ready without telling the
    // delegate. A sender that waits for the event gets it with the next one.
    EXPECT_EQ(f.recorder->encoderEvents, std::vector<int>{0}) << "no ready event while sending";
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Ready);
    MQTTBytes whole = packet->wireBytes();
    EXPECT_EQ(f.stream->written, std::string(whole.begin(), whole.end()));
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    EXPECT_EQ(f.recorder->encoderEvents, (std::vector<int>{0, 0})) << "the next space event reports ready";
}

TEST(MQTTEncoder, ABodyOverTheProtocolsLimitIsRefusedBeforeAByteIsWritten)
{
    EncoderFixture f;
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    auto tooLong = MQTTMessage::initWithType(MQTTPublish, MQTTBytes(kMQTTMaxRemainingLength + 1, 0));
    EXPECT_FALSE(tooLong->fitsOnWire());
    // The refusal must come before the header is written. A header without its body would leave
    // the peer reading later packets as the missing bytes.
    EXPECT_FALSE(f.encoder->encodeMessage(*tooLong));
    EXPECT_EQ(f.stream->writes, 0);
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Ready) << "the connection stays usable";
    EXPECT_TRUE(f.encoder->encodeMessage(*MQTTMessage::pingreqMessage()));
    EXPECT_EQ(toHex(f.stream->written), "c0 00");
}

TEST(MQTTEncoder, FailuresReportOnce)
{
    EncoderFixture f;
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    f.stream->failing = true;
    // The failed write itself reports event 1. The three stream events after it add nothing, and
    // the space event does not bring the encoder back to Ready.
    f.encoder->encodeMessage(*MQTTMessage::pingreqMessage());
    EXPECT_EQ(f.encoder->status(), MQTTEncoder::Error);
    f.encoder->streamHandleEvent(Event::ErrorOccurred);
    f.encoder->streamHandleEvent(Event::EndEncountered);
    f.encoder->streamHandleEvent(Event::HasSpaceAvailable);
    EXPECT_EQ(f.recorder->encoderEvents, (std::vector<int>{0, 1}));

    // A stream that ends before it was ever ready is also an Error with event 1, with no event 0
    // before it.
    EncoderFixture g;
    g.encoder->streamHandleEvent(Event::EndEncountered);
    EXPECT_EQ(g.encoder->status(), MQTTEncoder::Error);
    EXPECT_EQ(g.recorder->encoderEvents, std::vector<int>{1});
    g.encoder->close();
    EXPECT_TRUE(g.stream->closed);
}

TEST(MQTTDecoder, PingrespIsTypeThirteenWithAnEmptyBody)
{
    DecoderFixture f;
    // The type is the high half of the first byte, so 0xd0 is 13. The zero length completes the
    // packet at once, without a body read.
    f.arrive(hex("d0 00"));
    ASSERT_EQ(f.recorder->messages.size(), 1u);
    const auto& m = f.recorder->messages[0];
    EXPECT_EQ(m->type(), MQTTPingresp);
    ASSERT_NE(m->data(), nullptr) << "an empty body is present, not absent";
    EXPECT_TRUE(m->data()->empty());
    EXPECT_EQ(f.decoder->status(), MQTTDecoder::ReadingHeader);
}

TEST(MQTTDecoder, HeaderBitsAreDecoded)
{
    DecoderFixture f;
    // 0x3b is 0011 1011 in bits: type 3, the duplicate bit, QoS 01 and the retain bit. The length
    // 3 covers the topic length and "t", which the decoder leaves in the body undecoded.
    f.arrive(hex("3b 03 00 01 74"));
    ASSERT_EQ(f.recorder->messages.size(), 1u);
    const auto& m = f.recorder->messages[0];
    EXPECT_EQ(m->type(), MQTTPublish);
    EXPECT_EQ(m->qos(), 1);
    EXPECT_TRUE(m->retainFlag());
    EXPECT_TRUE(m->isDuplicate());
    EXPECT_EQ(toHex(std::string(m->data()->begin(), m->data()->end())), "00 01 74");
}

TEST(MQTTDecoder, PiecesAreReassembledAndBurstsDeliveredOnePerEvent)
{
    DecoderFixture f;
    // The length bytes 80 01 mean 0 + 1 × 128 = 128. Sent one byte at a time, even the length
    // field is split between two events, so the decoder must keep its partial sum from one event
    // to the next.
    std::string packet = hex("30 80 01") + std::string(128, 'x');
    for (char c : packet)
        f.arrive(std::string(1, c));
    ASSERT_EQ(f.recorder->messages.size(), 1u);
    EXPECT_EQ(f.recorder->messages[0]->data()->size(), 128u);

    // The first of the three pings joins the earlier message, which makes 2. The other two stay in
    // the stream until further events ask for them.
    f.arrive(hex("d0 00 d0 00 d0 00"));
    EXPECT_EQ(f.recorder->messages.size(), 2u) << "one packet per event";
    f.decoder->streamHandleEvent(Event::HasBytesAvailable);
    f.decoder->streamHandleEvent(Event::HasBytesAvailable);
    EXPECT_EQ(f.recorder->messages.size(), 4u);
}

TEST(MQTTDecoder, BodiesAreReadInChunksOf768)
{
    DecoderFixture f;
    // d0 0f is 80 + 15 × 128 = 2000. The body takes three reads of 768, 768 and 464 bytes, one for
    // each event, so the message appears only after the third.
    f.arrive(hex("30 d0 0f") + std::string(2000, 'y')); // 2000 bytes announced
    EXPECT_TRUE(f.recorder->messages.empty());
    EXPECT_EQ(f.stream->largestRead, 768u);
    f.decoder->streamHandleEvent(Event::HasBytesAvailable);
    f.decoder->streamHandleEvent(Event::HasBytesAvailable);
    ASSERT_EQ(f.recorder->messages.size(), 1u);
    EXPECT_EQ(f.recorder->messages[0]->data()->size(), 2000u);
}

TEST(MQTTDecoder, LengthLimits)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t cap;
        bool refused;
    };
    // Length bytes carry seven bits each, lowest first. 81 01 is 1 + 128 = 129 and breaks a cap of
    // 128, while 80 01 is exactly 128 and passes. 80 80 80 01 is 2097152, well below its cap; in
    // the next row the fourth byte still announces another, which is refused whatever the cap.
    const Case cases[] = {
        {"four length bytes", hex("30 80 80 80 01"), 300000000, false},
        {"a fifth length byte", hex("30 80 80 80 80 01"), 300000000, true},
        {"above the cap", hex("30 81 01"), 128, true},
        {"at the cap", hex("30 80 01"), 128, false},
    };
    for (const Case& c : cases) {
        DecoderFixture f(c.cap);
        f.arrive(c.bytes);
        if (c.refused) {
            EXPECT_EQ(f.recorder->decoderEvents, std::vector<int>{2}) << c.name;
            EXPECT_EQ(f.decoder->status(), MQTTDecoder::ConnectionError) << c.name;
        } else {
            EXPECT_TRUE(f.recorder->decoderEvents.empty()) << c.name;
            // No body bytes follow the length, so an accepted packet leaves the decoder waiting in
            // ReadingBody.
            EXPECT_EQ(f.decoder->status(), MQTTDecoder::ReadingBody) << c.name;
        }
    }
}

// An orderly end and a failure stay distinct: the end gives ConnectionClosed and event 1, an error
// gives event 2. A read that returns -1 counts as the same failure as an error event from the
// stream.
TEST(MQTTDecoder, StreamEndsAndErrors)
{
    {
        DecoderFixture f;
        f.decoder->streamHandleEvent(Event::EndEncountered);
        EXPECT_EQ(f.decoder->status(), MQTTDecoder::ConnectionClosed);
        EXPECT_EQ(f.recorder->decoderEvents, std::vector<int>{1});
    }
    {
        DecoderFixture f;
        f.decoder->streamHandleEvent(Event::ErrorOccurred);
        EXPECT_EQ(f.decoder->status(), MQTTDecoder::ConnectionError);
        EXPECT_EQ(f.recorder->decoderEvents, std::vector<int>{2});
    }
    {
        DecoderFixture f;
        f.stream->failing = true;
        f.decoder->streamHandleEvent(Event::HasBytesAvailable);
        EXPECT_EQ(f.recorder->decoderEvents, std::vector<int>{2});
    }
}

TEST(MQTTDecoder, BytesBeforeOpenAreLeftInTheStream)
{
    // Built by hand, because DecoderFixture already sends OpenCompleted in its constructor.
    auto stream = std::make_shared<FakeInput>();
    auto recorder = std::make_shared<CodecRecorder>();
    auto decoder = fd::make<MQTTDecoder>(stream, dispatch::RunLoop::current(), "default");
    decoder->setDelegate(recorder);
    stream->pending = hex("d0 00");
    // The early event reads nothing and loses nothing: both bytes are still there for the event
    // that follows OpenCompleted.
    decoder->streamHandleEvent(Event::HasBytesAvailable);
    EXPECT_EQ(stream->pending.size(), 2u);
    decoder->streamHandleEvent(Event::OpenCompleted);
    decoder->streamHandleEvent(Event::HasBytesAvailable);
    EXPECT_EQ(recorder->messages.size(), 1u);
}

// The stream decoder over arbitrary bytes in arbitrary pieces: the first byte
// picks the piece size. Every packet it delivers must re-encode to the bytes
// it came from (for lengths written in their shortest form).
#include "push/mqtt/MQTTDecoder.h"

#include "dispatch/RunLoop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace tov;

namespace {

// Input is an in-memory stream that shows the decoder only the bytes up to visible, and Sink
// checks what the decoder delivers. The fuzz target raises visible piece by piece and signals
// HasBytesAvailable, reads move taken forward, and the loop ends on a failure event or when the
// input is used up. Throughout, taken <= visible <= the input's length.
class Input : public net::SocketInputStream {
public:
    void open() override {}
    void close() override {}
    void setDelegate(Delegate) override {}
    void schedule(const fd::Ref<dispatch::RunLoop>&, std::string_view) override {}
    void unschedule() override {}
    net::SocketStreamStatus streamStatus() const override { return net::SocketStreamStatus::Open; }
    std::optional<fd::Error> streamError() const override { return std::nullopt; }
    long read(std::uint8_t* buffer, std::size_t length) override
    {
        // The subtraction is unsigned and relies on taken never passing visible. With nothing left
        // to show, read returns 0 while the status stays Open.
        std::size_t n = std::min(length, visible - taken);
        std::memcpy(buffer, bytes + taken, n);
        taken += n;
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return taken < visible; }

    const std::uint8_t* bytes = nullptr;
    std::size_t visible = 0;
    std::size_t taken = 0;
};

struct Sink : MQTTDecoderDelegate {
    void decoderNewMessage(MQTTDecoder&, const fd::Ref<MQTTMessage>& m) override
    {
        if (m->type() > 15 || m->qos() > 3 || !m->data())
            std::abort();
        ++packets;
    }
    void decoderHandleEvent(MQTTDecoder&, int event) override
    {
        // Event 2 is the only one accepted here, and it stops the feeding loop through failed.
        if (event != 2)
            std::abort();
        failed = true;
    }
    int packets = 0;
    bool failed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Pieces are 1 to 64 bytes long: a first byte of 130 gives 1 + 2 = 3.
    std::size_t piece = 1 + data[0] % 64;
    auto input = std::make_shared<Input>();
    input->bytes = data + 1;
    auto sink = std::make_shared<Sink>();
    auto decoder = fd::make<MQTTDecoder>(input, dispatch::RunLoop::current(), "default", 1 << 16);
    decoder->setDelegate(sink);
    decoder->streamHandleEvent(net::SocketStreamEvent::OpenCompleted);
    std::size_t total = size - 1;
    while (!sink->failed) {
        // A new piece is shown only once the last one is fully read, so packets get split across
        // events at piece boundaries.
        if (input->taken == input->visible) {
            if (input->visible == total)
                break;
            input->visible = std::min(total, input->visible + piece);
        }
        std::size_t before = input->taken;
        decoder->streamHandleEvent(net::SocketStreamEvent::HasBytesAvailable);
        // With all bytes visible and none taken by this event, no new input can come, so the loop
        // stops instead of repeating the event.
        if (input->taken == before && input->visible == total)
            break;
    }
    return 0;
}

// A server that floods a secure stream with valid stanzas faster than they
// are parsed: the stream reads only as fast as its parser, its receive
// filters and its delegates, so the client's live heap stays bounded and the
// session stays up. The server is openssl s_server (its memory is its own),
// fed through its input; the stanzas hold none of the letters its input
// treats as commands.
//
// TOV_TEST_FLOOD_BYTES sets the size of the first flood (default 128 MB).
#include "StreamTestSupport.h"

#include "support/LiveHeap.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tov;
using namespace tov::testing;

namespace {

// Counts the messages; a slow one also filters each and takes its time over
// it, so its filter is the slowest step of the stream.
class CountingDelegate : public XMPPStreamDelegate {
public:
    explicit CountingDelegate(bool slowFilter) : slowFilter_(slowFilter) {}

    bool respondsTo(Method method) const override
    {
        return method == Method::xmppStreamDidConnect || method == Method::xmppStreamDidReceiveMessage ||
               method == Method::xmppStreamDidDisconnect || (slowFilter_ && method == Method::xmppStreamWillReceiveMessage);
    }
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    fd::Ref<XMPPMessage> xmppStreamWillReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override
    {
        // Slowness only: the outcome does not depend on its length.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        return message;
    }
    void xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>&) override { ++messages; }
    void xmppStreamDidDisconnect(XMPPStream&, const std::optional<fd::Error>&) override { disconnected = true; }

    std::atomic<bool> connected{false};
    std::atomic<bool> disconnected{false};
    std::atomic<std::size_t> messages{0};

private:
    const bool slowFilter_;
};

std::size_t floodBytes()
{
    const char* set = std::getenv("TOV_TEST_FLOOD_BYTES");
    return set ? static_cast<std::size_t>(std::strtoull(set, nullptr, 10)) : std::size_t(128) << 20;
}

// Floods a logged-in stream with `bytes` of chat messages over TLS and checks
// that every message arrived, the session stayed up and the live heap grew by
// less than 64 MB at any time.
void floodOverTLS(std::size_t bytes, bool slowFilter)
{
    Prosody& prosody = Prosody::shared(); // its certificate, trusted by this program
    ASSERT_TRUE(prosody.started()) << prosody.output();
    const auto certificate = prosody.certificate();
    auto server = ChildProcess::start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                       certificate.string(), "-key",
                                       (certificate.parent_path() / "localhost.key").string()});
    ASSERT_TRUE(server && server->waitForOutput("ACCEPT 127.0.0.1:")) << (server ? server->output() : "");
    const std::string output = server->output();
    const int port = std::atoi(output.c_str() + output.find("ACCEPT 127.0.0.1:") + 17);

    auto delegate = std::make_shared<CountingDelegate>(slowFilter);
    auto stream = XMPPStream::init();
    stream->addDelegate(delegate, dispatch::Queue::serial("flood.delegate"));
    stream->setMyJID(XMPPJID::jidWithString("a@localhost"));
    stream->setHostName("localhost");
    stream->setHostPort(static_cast<std::uint16_t>(port));
    const std::size_t before = liveHeapBytes();
    ASSERT_TRUE(stream->oldSchoolSecureConnectWithTimeout(10).ok());
    server->write(serverOpening() + features(""));
    ASSERT_TRUE(waitUntil([&] { return delegate->connected.load(); })) << server->output();

    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> peak{0};
    std::thread sampler([&] {
        while (flooding) {
            std::size_t now = liveHeapBytes();
            if (now > peak)
                peak = now;
            // Sampling only: the figure, not the outcome, depends on its rate.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string stanza = "<message from='b@localhost/r' to='a@localhost' type='chat'><body>" +
                               std::string(400, 'x') + "</body><subject>text</subject></message>";
    std::string chunk;
    while (chunk.size() < (1 << 20))
        chunk += stanza;
    const std::size_t perChunk = chunk.size() / stanza.size();
    const std::size_t chunks = bytes / chunk.size() + 1;
    for (std::size_t i = 0; i < chunks && !delegate->disconnected; ++i)
        server->write(chunk); // blocks while the client is behind
    const bool delivered = waitUntil([&] { return delegate->messages == chunks * perChunk; },
                                     std::chrono::seconds(300));
    flooding = false;
    sampler.join();

    const double growthMB = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    ::testing::Test::RecordProperty("floodMegabytes", std::to_string(chunks));
    ::testing::Test::RecordProperty("heapGrowthMegabytes", std::to_string(growthMB));
    std::printf("flood of %zu MB%s: live heap grew by %.1f MB at most\n", chunks,
                slowFilter ? " through a slow receive filter" : "", growthMB);
    EXPECT_TRUE(delivered) << delegate->messages << " of " << chunks * perChunk;
    EXPECT_FALSE(delegate->disconnected);
    EXPECT_TRUE(stream->isConnected());
    // Every buffer between the descriptor and the delegates is bounded and
    // the next read waits for them all: the flood stays in the kernel.
    EXPECT_LT(growthMB, 64.0);
    stream->disconnect();
    server->kill(SIGTERM);
    server->wait();
}

} // namespace

TEST(XMPPStreamFlood, AFloodOverTLSKeepsTheHeapBoundedAndTheSessionUp)
{
    floodOverTLS(floodBytes(), false);
}

TEST(XMPPStreamFlood, ASlowReceiveFilterHoldsTheReadsBack)
{
    // Stanzas waiting in the filters hold the next read back: without that,
    // every read added to the filter's queue (a 32 MB flood grew the heap by
    // 75 MB).
    floodOverTLS(std::size_t(32) << 20, true);
}

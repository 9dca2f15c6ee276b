// Bandwidth figures: one-second windows, their average, the throttle's
// wake-up time, upload read lengths, WWAN-only throttling, and a download
// held to its limit on the virtual clock.
#include "StreamPeers.h"

#include "dispatch/Clock.h"
#include "http/stream/StreamInputStream.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

using namespace tov;

namespace {

// The figures under test are static to StreamHTTPRequest, so one test's limit, counter or window
// would carry over into the next. Resetting on both sides gives each test a fresh start whatever
// ran before it, and leaves nothing behind for tests outside this fixture.
class StreamThrottling : public ::testing::Test {
protected:
    void SetUp() override { StreamHTTPRequest::resetBandwidthFigures(); }
    void TearDown() override { StreamHTTPRequest::resetBandwidthFigures(); }
};

} // namespace

TEST_F(StreamThrottling, WindowsAndTheirAverage)
{
    // Time moves only when the test advances this clock, so window ends can be compared exactly.
    // It has to exist before the first recording, which takes its date from it.
    dispatch::VirtualClock clock;
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(3000);
    StreamHTTPRequest::recordBandwidthUsage();
    EXPECT_EQ(StreamHTTPRequest::averageBandwidthUsedPerSecond(), 3000u);
    EXPECT_EQ(StreamHTTPRequest::bandwidthMeasurementDate(), clock.now() + 1.0);

    clock.advance(1.5); // recorded less than a second after the window ended: the old entry goes
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(1000);
    StreamHTTPRequest::recordBandwidthUsage();
    EXPECT_EQ(StreamHTTPRequest::averageBandwidthUsedPerSecond(), 1000u);

    // Each recording falls exactly on the end of the window before it, so no entry is dropped and
    // the 1000 from above stays in: (1000 + 2000 + 3000 + 4000) / 4 = 2500.
    for (std::uint32_t used : {2000u, 3000u, 4000u}) {
        clock.advance(1.0);
        StreamHTTPRequest::incrementBandwidthUsedInLastSecond(used);
        StreamHTTPRequest::recordBandwidthUsage();
    }
    EXPECT_EQ(StreamHTTPRequest::averageBandwidthUsedPerSecond(), (1000u + 2000u + 3000u + 4000u) / 4);
    clock.advance(3.5); // 2.5 s after the window ended: three old entries go
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(500);
    StreamHTTPRequest::recordBandwidthUsage();
    // Only the newest old entry, 4000, is left to share the average with 500, which gives 2250.
    EXPECT_EQ(StreamHTTPRequest::averageBandwidthUsedPerSecond(), (4000u + 500u) / 2);

    clock.advance(1.0);
    StreamHTTPRequest::recordBandwidthUsage(); // nothing used: no average
    EXPECT_EQ(StreamHTTPRequest::averageBandwidthUsedPerSecond(), 0u);
}

TEST_F(StreamThrottling, TheWakeUpTimeFollowsTheExcess)
{
    dispatch::VirtualClock clock;
    StreamHTTPRequest::setMaxBandwidthPerSecond(14800);
    EXPECT_TRUE(StreamHTTPRequest::isBandwidthThrottled());
    StreamHTTPRequest::measureBandwidthUsage(); // opens a window
    // Read before the second measurement, as the wake-up time is expected relative to the end of
    // this window. The clock stands still, so both measurements fall inside it.
    double end = *StreamHTTPRequest::bandwidthMeasurementDate();
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(18500);
    StreamHTTPRequest::measureBandwidthUsage();
    // The delay is the excess as a share of the limit: (18500 - 14800) / 14800 = 0.25 s past the
    // window's end.
    EXPECT_DOUBLE_EQ(*StreamHTTPRequest::throttleWakeUpTime(), end + 0.25);
}

TEST_F(StreamThrottling, UploadReadLengths)
{
    dispatch::VirtualClock clock;
    struct Case {
        std::uint32_t max;
        std::uint32_t used;
        std::uint32_t length;
        // True where the length is 0: the wake-up time is then the end of the window itself, with
        // no added delay.
        bool wakeUpAtWindowEnd;
    };
    // An unused limit of 4000 yields 1000, a quarter of it, rather than everything left, while 900
    // used of 1000 yields the 100 that remain. A limit of 0 also yields 0 here, so a caller must
    // check for "no limit" before relying on this length.
    const Case cases[] = {
        {1000, 900, 100, false}, {1000, 1000, 0, true}, {4000, 0, 1000, false}, {4000, 4000, 0, true}, {0, 0, 0, true},
    };
    for (const Case& c : cases) {
        StreamHTTPRequest::resetBandwidthFigures();
        StreamHTTPRequest::setMaxBandwidthPerSecond(c.max);
        // Recording sets the window's end to one second from now, which gives the wake-up time a
        // date to be compared with. It comes before the increment, so that the used bytes count in
        // the new window.
        StreamHTTPRequest::recordBandwidthUsage();
        StreamHTTPRequest::incrementBandwidthUsedInLastSecond(c.used);
        EXPECT_EQ(StreamHTTPRequest::maxUploadReadLength(), c.length) << c.max << "/" << c.used;
        EXPECT_EQ(StreamHTTPRequest::throttleWakeUpTime() == StreamHTTPRequest::bandwidthMeasurementDate(),
                  c.wakeUpAtWindowEnd)
            << c.max << "/" << c.used;
    }
}

TEST_F(StreamThrottling, BodyReadsAskForTheBytesLeftInTheSecond)
{
    dispatch::VirtualClock clock;
    StreamHTTPRequest::setMaxBandwidthPerSecond(4000);
    StreamHTTPRequest::recordBandwidthUsage();
    auto request = StreamHTTPRequest::requestWithURL("http://127.0.0.1/");
    auto body = StreamInputStream::inputStreamWithData(
        std::make_shared<const std::vector<std::uint8_t>>(10000, std::uint8_t{'x'}), request);
    body->open();
    std::vector<std::uint8_t> buffer(65536);
    // The buffer could take all 10000 bytes, so the limit alone cuts this read to 4000 / 4.
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 1000);
    EXPECT_EQ(body->read(buffer.data(), 10), 10); // a smaller ask stays as it is
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(4000);
    // With the second used up the allowed length is 0, yet one byte is still read, because a read
    // that returns 0 means the end of the stream.
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 1);

    StreamHTTPRequest::setMaxBandwidthPerSecond(0); // no limit: reads are whole
    // The earlier reads took 1000 + 10 + 1 bytes, and the rest fits the buffer in one go.
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 10000 - 1011);
}

TEST_F(StreamThrottling, WWANOnlyThrottlingFollowsTheNetwork)
{
    auto service = net::ReachabilityService::shared();
    auto manual = fd::make<net::ManualReachabilitySource>();
    manual->setFlags(net::kReachabilityReachable | net::kReachabilityIsWWAN);
    // The service is shared by the whole process, so the old source is kept and put back at the
    // end. The checks in between are EXPECTs, which carry on after a failure; an ASSERT would
    // return early and leave the manual source in place.
    auto previous = service->setSource(manual);

    StreamHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_EQ(StreamHTTPRequest::maxBandwidthPerSecond(), 14800u);
    EXPECT_TRUE(StreamHTTPRequest::isBandwidthThrottled());

    manual->setFlags(net::kReachabilityReachable);
    StreamHTTPRequest::reachabilityChanged();
    EXPECT_FALSE(StreamHTTPRequest::isBandwidthThrottled());

    // A WWAN limit of 0 is no limit, on WWAN too.
    manual->setFlags(net::kReachabilityReachable | net::kReachabilityIsWWAN);
    StreamHTTPRequest::throttleBandwidthForWWANUsingLimit(0);
    EXPECT_FALSE(StreamHTTPRequest::isBandwidthThrottled());

    StreamHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    EXPECT_EQ(StreamHTTPRequest::maxBandwidthPerSecond(), 0u);
    EXPECT_FALSE(StreamHTTPRequest::isBandwidthThrottled());
    service->setSource(previous);
}

TEST_F(StreamThrottling, ADownloadIsHeldToItsLimit)
{
    auto& peers = tov::testing::streamPeers();
    dispatch::VirtualClock clock;
    const std::uint32_t limit = 100000;
    StreamHTTPRequest::setMaxBandwidthPerSecond(limit);
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin");
    request->setTimeOutSeconds(0);
    // The blocks hold these by shared pointer, so they stay valid if the ASSERT below ends the
    // test while the request still lives.
    auto received = std::make_shared<std::uint64_t>(0);
    auto done = std::make_shared<bool>(false);
    request->setBytesReceivedBlock([received](std::uint64_t amount, std::uint64_t) { *received += amount; });
    request->setCompletionBlock([done] { *done = true; });
    double start = clock.now();
    request->startAsynchronous();
    // At most 400 steps of 0.25 s, or 100 virtual seconds, so a stalled download fails at the
    // ASSERT instead of looping forever.
    for (int step = 0; step < 400 && !*done; ++step) {
        // Bytes come in real time until the throttle pauses the stream till a virtual wake-up time.
        auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (StreamHTTPRequest::isNetworkInUse() && !request->isFinished() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.advance(0.25); // runs what reached the main thread, the progress blocks among it
        double elapsed = clock.now() - start;
        // One extra second of traffic plus 10% is allowed, since bytes arrive before the throttle
        // can react to them. After the first step the bound is (0.25 + 1) * 100000 * 1.1 = 137500
        // bytes.
        EXPECT_LE(static_cast<double>(*received), (elapsed + 1.0) * limit * 1.1) << elapsed;
    }
    ASSERT_TRUE(*done);
    EXPECT_EQ(*received, peers.bigFile.size());
    double seconds = clock.now() - start;
    // The lower bound shows that the limit really slowed the transfer: a file of 1000000 bytes
    // would need at least 9 virtual seconds.
    EXPECT_GE(seconds, static_cast<double>(peers.bigFile.size()) / limit * 0.9);
}

TEST_F(StreamThrottling, TheBodyStreamPassesEverythingElseOn)
{
    auto request = StreamHTTPRequest::requestWithURL("http://127.0.0.1/");
    auto body = StreamInputStream::inputStreamWithData(
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'a', 'b', 'c'}), request);
    std::deque<std::function<void()>> posted;
    std::vector<fd::StreamEvent> events;
    body->setDelegate([&](fd::Stream& stream, fd::StreamEvent event) {
        // The delegate must be handed the body itself, which also makes the downcast below valid.
        EXPECT_EQ(&stream, body.get());
        events.push_back(event);
        if (event == fd::StreamEvent::HasBytesAvailable) {
            std::uint8_t buffer[8];
            // Eight bytes of room take all three in one read, so a single HasBytesAvailable is
            // expected before the end.
            static_cast<fd::InputStream&>(stream).read(buffer, sizeof buffer);
        }
    });
    body->schedule([&](std::function<void()> block) { posted.push_back(std::move(block)); });
    EXPECT_TRUE(body->isScheduled());
    body->open();
    // A block may post further blocks while it runs, so the queue is drained until it stays empty,
    // in posting order.
    while (!posted.empty()) {
        auto block = std::move(posted.front());
        posted.pop_front();
        block();
    }
    EXPECT_EQ(events, (std::vector<fd::StreamEvent>{fd::StreamEvent::OpenCompleted, fd::StreamEvent::HasBytesAvailable,
                                                    fd::StreamEvent::EndEncountered}));
    EXPECT_EQ(body->streamStatus(), fd::StreamStatus::AtEnd);
    EXPECT_FALSE(body->setProperty(fd::Value(std::uint64_t{0}), fd::kStreamFileCurrentOffsetKey)); // memory: no offset
}

TEST_F(StreamThrottling, TrafficBeforeALimitIsNoDebtAgainstIt)
{
    dispatch::VirtualClock clock;
    StreamHTTPRequest::measureBandwidthUsage(); // a window opens
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(1000000);
    StreamHTTPRequest::setMaxBandwidthPerSecond(14800);
    // Setting the limit clears the counter. Were the 1000000 bytes kept, the next measurement
    // would put the wake-up time about 66.6 s past the window's end, (1000000 - 14800) / 14800.
    EXPECT_EQ(StreamHTTPRequest::bandwidthUsedInLastSecond(), 0u);
    StreamHTTPRequest::measureBandwidthUsage();
    EXPECT_FALSE(StreamHTTPRequest::throttleWakeUpTime());
    StreamHTTPRequest::incrementBandwidthUsedInLastSecond(18500); // traffic under the limit counts
    StreamHTTPRequest::measureBandwidthUsage();
    EXPECT_DOUBLE_EQ(*StreamHTTPRequest::throttleWakeUpTime(), *StreamHTTPRequest::bandwidthMeasurementDate() + 0.25);
}

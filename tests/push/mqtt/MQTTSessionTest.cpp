// The session on its own thread against the scripted broker, on the virtual
// clock: connection outcomes, queued requests, retransmission at 13 ticks and
// expiry at 19, QoS 2 both ways, extension answers, pings and close.
#include "push/mqtt/MQTTSession.h"

#include "support/LoopbackServer.h"
#include "PushTestSupport.h"
#include "SessionRecorder.h"
#include "ScriptedBroker.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "network/TrustStore.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuValues.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace tov;
using tov::testing::byteSpan;
using tov::testing::eventually;
using tov::testing::hex;
using tov::testing::ScriptedBroker;
using tov::testing::toHex;
using tov::testing::id8;
using Recorder = tov::testing::SessionRecorder;
using tov::testing::Delivered;
using tov::testing::Result;

namespace {

// "id" as the 8 big-endian bytes of the vendor profile.

// The CONNECT of client "c1", user "u", password "p", keep-alive 290, clean.
const std::string kConnect = hex("10 16 00 06 4d 51 49 73 64 70 13 c2 01 22 00 02 63 31 00 01 75 00 01 70");

// Runs one session on its own client thread while the test thread plays the broker and moves the
// clock. Members are destroyed in reverse order, so the clock, declared first, outlives the client
// thread and the session.
class SessionTest : public ::testing::Test {
protected:
    // Derived fixtures pass broker options through here, since the broker has to be built with its
    // buffer size or TLS identity.
    explicit SessionTest(ScriptedBroker::Options options = {}) : broker(std::move(options)) {}

    void TearDown() override
    {
        // The session is scheduled on the client thread's run loop, so the fixture gives up its
        // reference there and not on the test thread.
        client.run([&] { session.reset(); });
    }

    // Tests read locals filled in by the block as soon as this returns, so it relies on run()
    // waiting for the block to finish. client.post() is the form that does not wait.
    void onClient(const std::function<void()>& block) { client.run(block); }

    // Not gtest's SetUp hook: a test calls it itself, directly or through establish().
    // RunLoop::current() has to be evaluated inside the block, where it is the client thread's
    // loop.
    void setUp(std::uint16_t keepAlive = 290)
    {
        onClient([&] {
            session = MQTTSession::initWithDelegate(recorder);
            session->setupWithRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
            session->setClientId("c1", "u", "p", keepAlive, true);
        });
    }

    // Only starts the connection. The caller waits on the broker or the recorder for the outcome,
    // and may call it again on the same session once the last connection has ended.
    void connect(bool tls = false, const std::string& peer = {})
    {
        onClient([&] { session->connectToHost("127.0.0.1", broker.port(), tls, peer); });
    }

    // Set up, connected, CONNECT seen and CONNACK 0 given.
    void establish()
    {
        setUp();
        connect();
        ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
        ASSERT_EQ(toHex(broker.received()), toHex(kConnect));
        // Without this the CONNECT would stay at the front of what every later expectReceived()
        // compares.
        broker.clearReceived();
        // CONNACK with a two-byte body. The second body byte is the return code, here 0 for
        // accepted.
        broker.send(hex("20 02 00 00"));
        ASSERT_TRUE(eventually([&] { return recorder->hasEvent(0); }));
    }

    // Waits until the broker holds exactly `expected` (from the last clear).
    void expectReceived(const std::string& expected)
    {
        // The bytes may arrive in several pieces, so the length is awaited first. The comparison
        // then also catches surplus bytes that are already there, but not ones that arrive later.
        EXPECT_TRUE(broker.waitForBytes(expected.size()));
        EXPECT_EQ(toHex(broker.received()), toHex(expected));
    }

    // Moves time in n steps of 1 rather than one jump of n, so the session's timer work can happen
    // between the steps.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            clock.advance(1);
    }

    // Ends of connections pause the client thread for a second of program time.
    bool eventuallyEvent(int event)
    {
        // The second block moves time between the checks, by an amount that depends on how often
        // it polls. Tests that count exact ticks therefore do so before they call this.
        return eventually([&] { return recorder->hasEvent(event); }, [&] { clock.advance(0.5); });
    }

    // Reads the status on the client thread, so the answer also comes after any block queued there
    // earlier.
    std::int32_t status()
    {
        std::int32_t s = 0;
        onClient([&] { s = session->status(); });
        return s;
    }

    dispatch::VirtualClock clock;
    tov::testing::ClientThread client;
    ScriptedBroker broker;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Empty until setUp() and released in TearDown(), so a test must call setUp() or establish()
    // before using it.
    fd::Ref<MQTTSession> session;
};

} // namespace

TEST_F(SessionTest, ConnectsWithTheVendorConnect)
{
    establish();
    EXPECT_EQ(status(), MQTTSession::Connected);
    std::uint16_t period = 0;
    onClient([&] { period = session->keepAliveInterval(); });
    // A keep-alive above 60 is shortened by 60 to get the ping period: 290 - 60 = 230.
    EXPECT_EQ(period, 230);
}

TEST_F(SessionTest, ConnackCodesDecideTheEvent)
{
    struct Case {
        const char* answer;
        int event;
    };
    // Codes 2, 4 and 5 are refused logins (event 1), codes 1 and 3 are connection errors (event
    // 3). The last two are protocol errors (event 4): a CONNACK with code 0 but three body bytes
    // instead of two, and a PINGRESP where the CONNACK belongs.
    const Case cases[] = {
        {"20 02 00 02", 1}, {"20 02 00 04", 1}, {"20 02 00 05", 1},
        {"20 02 00 01", 3}, {"20 02 00 03", 3}, {"20 03 00 00 00", 4},
        {"d0 00", 4},
    };
    // One session serves all the cases, which also shows that it can connect again after each kind
    // of failure.
    setUp();
    for (const Case& c : cases) {
        recorder->events.clear();
        broker.clearReceived();
        // Taken before connecting, so the wait below is for this case's connection and the answer
        // does not go to the previous one.
        std::size_t before = broker.connections();
        connect();
        ASSERT_TRUE(broker.waitForConnections(before + 1));
        ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
        broker.send(hex(c.answer));
        // The client ends the connection on the answer, then pauses before it
        // reports: time moves only once it has read the answer, or a loaded
        // machine would see the connect time-out instead.
        EXPECT_TRUE(broker.waitForClose()) << c.answer;
        ASSERT_TRUE(eventuallyEvent(c.event)) << c.answer;
        // Compares the whole list, so a second event for the same failure would be caught as well.
        EXPECT_EQ(recorder->eventList(), std::vector<int>{c.event}) << c.answer;
        EXPECT_EQ(status(), MQTTSession::Ended);
    }
}

TEST_F(SessionTest, NoConnackWithinTenTicksIsAConnectionError)
{
    setUp();
    connect();
    ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
    // Nine ticks are still within the limit. The tenth ends the attempt, and eventuallyEvent()
    // then moves time on through the pause that comes before the report.
    tick(9);
    EXPECT_TRUE(recorder->eventList().empty());
    tick(1);
    ASSERT_TRUE(eventuallyEvent(3));
}

TEST_F(SessionTest, RequestsBeforeConnackAreWrittenAfterIt)
{
    setUp();
    connect();
    ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
    broker.clearReceived();
    // The connection is open but not yet accepted, so both requests have to wait in the blocked
    // queue.
    onClient([&] {
        session->subscribeToTopic("a", 1, 1);
        session->subscribeToTopic("b", 1, 2);
    });
    std::size_t queued = 0;
    onClient([&] { queued = session->blockedQueueSize(); });
    EXPECT_EQ(queued, 2u);
    broker.send(hex("20 02 00 00"));
    // The first right after CONNACK, the second on the next ready event.
    expectReceived(hex("82 0c") + id8(1) + hex("00 01 61 01") + hex("82 0c") + id8(2) + hex("00 01 62 01"));
    // SUBACKs of nine bytes: the 8-byte id and one granted QoS byte. They finish requests 1 and 2
    // with code 0.
    broker.send(hex("90 09") + id8(1) + hex("01") + hex("90 09") + id8(2) + hex("01"));
    ASSERT_TRUE(eventually([&] { return recorder->resultList().size() == 2; }));
    EXPECT_EQ(recorder->result(1)->code, 0);
    EXPECT_EQ(recorder->result(2)->code, 0);
    // Queued requests were written without a retransmission.
    broker.clearReceived();
    // Goes past tick 13, when an unanswered request would be sent again.
    tick(14);
    EXPECT_TRUE(broker.received().empty());
}

TEST_F(SessionTest, TheQueueOfRequestsWaitingForTheSocketIsBoundedAndAFullOneIsReported)
{
    setUp();
    connect();
    ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
    const std::size_t limit = MQTTSession::kMaxQueuedPackets;
    // Fills the queue to its limit, then adds one QoS 0 and one QoS 1 publish, because both kinds
    // have to be refused.
    onClient([&] {
        for (std::size_t i = 1; i <= limit; ++i)
            session->publishDataAtMostOnce(byteSpan("q"), "t", false, i);
        session->publishDataAtMostOnce(byteSpan("q"), "t", false, limit + 1);
        session->publishDataAtLeastOnce(byteSpan("q"), "t", false, limit + 2);
    });
    std::size_t queued = 0;
    onClient([&] { queued = session->blockedQueueSize(); });
    EXPECT_EQ(queued, limit);
    // A QoS 0 publish expects no acknowledgement, so it already counts as done while it is still
    // queued.
    EXPECT_EQ(recorder->result(limit)->code, 0);
    for (std::uint64_t refused : {limit + 1, limit + 2}) {
        ASSERT_TRUE(recorder->result(refused).has_value()) << refused;
        EXPECT_EQ(recorder->result(refused)->code, 4) << refused;
        EXPECT_EQ(recorder->result(refused)->desc, std::optional<std::string>("the outgoing queue is full"));
    }
    // Once connected the queue drains, and room comes back.
    broker.send(hex("20 02 00 00"));
    // The queue drains over several ready events on the client thread, so its size is polled there
    // until it reaches 0.
    ASSERT_TRUE(eventually([&] {
        std::size_t left = 1;
        onClient([&] { left = session->blockedQueueSize(); });
        return left == 0;
    }));
    onClient([&] { session->publishDataAtLeastOnce(byteSpan("q"), "t", false, limit + 3); });
    // A refusal would have set code 4 during the call. No result means that the QoS 1 publish was
    // taken.
    EXPECT_FALSE(recorder->result(limit + 3).has_value()) << "sent, waiting for its acknowledgement";
}

TEST_F(SessionTest, QueuedRequestTimesOutWhenNoConnackComes)
{
    setUp();
    // connect() is never called here. The deadline runs from the request itself, so 18 ticks leave
    // it open and the 19th ends it with code 2.
    onClient([&] { session->publishDataAtLeastOnce(byteSpan("x"), "t", false, 9); });
    tick(18);
    EXPECT_FALSE(recorder->result(9));
    tick(1);
    ASSERT_TRUE(recorder->result(9));
    EXPECT_EQ(recorder->result(9)->code, 2);
}

TEST_F(SessionTest, UnansweredPublishIsRetriedAtThirteenAndExpiresAtNineteen)
{
    establish();
    onClient([&] { session->publishDataAtLeastOnce(byteSpan("hi"), "t", false, 5); });
    // The body is 13 (0x0d) bytes: 3 for the topic with its length, 8 for the id, 2 for "hi".
    std::string publish = hex("32 0d 00 01 74") + id8(5) + "hi";
    expectReceived(publish);
    broker.clearReceived();
    tick(12);
    EXPECT_TRUE(broker.received().empty());
    tick(1);
    std::string again = publish;
    // The retransmission differs only in the DUP bit of the first byte: 0x32 | 0x08 = 0x3A.
    again[0] = static_cast<char>(0x3A);
    expectReceived(again);
    // 13 + 5 = 18 ticks since the publish, one short of the expiry. The retransmission does not
    // start the deadline afresh.
    tick(5);
    EXPECT_FALSE(recorder->result(5));
    tick(1);
    ASSERT_TRUE(recorder->result(5));
    EXPECT_EQ(recorder->result(5)->code, 2);
    // Starts at 1 so that the expected 0 can only come from the session.
    std::size_t flows = 1;
    onClient([&] { flows = session->txFlowCount(); });
    EXPECT_EQ(flows, 0u);
}

TEST_F(SessionTest, QosTwoPublishSwitchesToPubrel)
{
    establish();
    onClient([&] { session->publishDataExactlyOnce(byteSpan("d"), "t", false, 7); });
    expectReceived(hex("34 0c 00 01 74") + id8(7) + "d");
    broker.clearReceived();
    // PUBREC moves the flow to its second half: from here on the session sends, and repeats, the
    // PUBREL and no longer the PUBLISH.
    broker.send(hex("50 08") + id8(7));
    expectReceived(hex("60 08") + id8(7));
    broker.clearReceived();
    // The clock has stood still since the publish, so this is tick 13 for the whole flow. The
    // repeated PUBREL carries the DUP bit: 0x60 | 0x08 = 0x68.
    tick(13);
    expectReceived(hex("68 08") + id8(7)); // the PUBREL is retransmitted
    broker.send(hex("70 08") + id8(7));
    ASSERT_TRUE(eventually([&] { return recorder->result(7).has_value(); }));
    EXPECT_EQ(recorder->result(7)->code, 0);
}

TEST_F(SessionTest, LatePubrecFindsNoFlow)
{
    establish();
    onClient([&] { session->publishDataExactlyOnce(byteSpan("d"), "t", false, 7); });
    // The publish takes 14 bytes, 2 of header and 12 of body. With its retransmission that makes
    // the 28 awaited below.
    ASSERT_TRUE(broker.waitForBytes(14));
    tick(19);
    ASSERT_TRUE(broker.waitForBytes(28)); // the retransmission at 13
    ASSERT_TRUE(recorder->result(7));
    EXPECT_EQ(recorder->result(7)->code, 2);
    broker.clearReceived();
    // The flow expired at tick 19, so this id no longer belongs to anything.
    broker.send(hex("50 08") + id8(7));
    // A message behind it shows when the PUBREC was read.
    broker.send(hex("30 04 00 01 74 7a"));
    // Packets are handled in the order they arrive, so once this message is delivered the PUBREC
    // before it has been dealt with.
    ASSERT_TRUE(eventually([&] { return recorder->messageList().size() == 1; }));
    EXPECT_TRUE(broker.received().empty()) << "no PUBREL for a flow that is gone";
}

TEST_F(SessionTest, IncomingQosTwoIsDeliveredOnce)
{
    establish();
    std::string publish = hex("34 0d 00 01 74") + id8(3) + "hi";
    // The same id twice before any PUBREL. Each copy is answered with a PUBREC, but only one
    // message is kept for delivery.
    broker.send(publish);
    broker.send(publish);
    expectReceived(hex("50 08") + id8(3) + hex("50 08") + id8(3));
    EXPECT_TRUE(recorder->messageList().empty()) << "delivery waits for PUBREL";
    broker.send(hex("60 08") + id8(3));
    ASSERT_TRUE(eventually([&] { return recorder->messageList().size() == 1; }));
    Delivered d = recorder->messageList()[0];
    EXPECT_EQ(d.data, "hi");
    EXPECT_EQ(d.topic, "t");
    EXPECT_EQ(d.id, 3u);
    EXPECT_EQ(d.qos, 2);
    // Repeated while being processed: PUBREC again, no second delivery.
    broker.clearReceived();
    // The PUBREL goes first, so the PUBREC answering the PUBLISH shows both were read.
    broker.send(hex("60 08") + id8(3));
    // The message is delivered but not yet completed by the delegate. The repeated PUBREL
    // therefore gets no PUBCOMP, and the only answer expected is the PUBREC for this PUBLISH.
    broker.send(publish);
    expectReceived(hex("50 08") + id8(3));
    broker.clearReceived();
    // The receiver says when it is done with the message, and only then does the session write the
    // PUBCOMP.
    onClient([&] { session->pubCompWithMessageId(3); });
    expectReceived(hex("70 08") + id8(3));
    // A PUBREL for a completed id gets another PUBCOMP.
    broker.clearReceived();
    broker.send(hex("60 08") + id8(3));
    expectReceived(hex("70 08") + id8(3));
    EXPECT_EQ(recorder->messageList().size(), 1u);
}

TEST_F(SessionTest, IncomingQosZeroAndOne)
{
    establish();
    // Three packets in one write: QoS 0, QoS 1 with id 4, and a QoS 1 packet with only 2 bytes
    // where the 8-byte id belongs. The last must not become a message.
    broker.send(hex("30 05 00 01 74 68 69") + hex("32 0d 00 01 74") + id8(4) + "yo" + hex("32 05 00 01 74") +
                id8(0).substr(0, 2));
    ASSERT_TRUE(eventually([&] { return recorder->messageList().size() == 2; }));
    auto list = recorder->messageList();
    EXPECT_EQ(list[0].data, "hi");
    // A QoS 0 packet carries no id, and the delegate sees 0 instead.
    EXPECT_EQ(list[0].id, 0u);
    EXPECT_EQ(list[1].data, "yo");
    EXPECT_EQ(list[1].id, 4u);
    EXPECT_EQ(list[1].qos, 1);
    EXPECT_TRUE(broker.received().empty()) << "QoS 1 is acknowledged by the delegate, not the session";
    onClient([&] { session->pubAckWithMessageId(4); });
    expectReceived(hex("40 08") + id8(4));
}

TEST_F(SessionTest, MalformedAcknowledgementsAreIgnored)
{
    establish();
    onClient([&] {
        session->publishDataAtLeastOnce(byteSpan("x"), "t", false, 1);
        session->unsubscribeTopic("t", 2);
        session->publishDataAtLeastOnce(byteSpan("x"), "t", false, 3);
    });
    // The publishes take 14 bytes each and the unsubscribe 13: 2 of header, 8 of id and 3 of
    // topic.
    ASSERT_TRUE(broker.waitForBytes(14 + 13 + 14));
    broker.send(hex("40 0a") + id8(1) + hex("00 00"));  // PUBACK with a 10-byte body
    broker.send(hex("b0 09") + id8(2) + hex("00"));     // UNSUBACK with 9
    broker.send(hex("40 08") + id8(0));                 // id 0
    broker.send(hex("70 08") + id8(3));                 // PUBCOMP for a QoS 1 publish
    broker.send(hex("40 08") + id8(3));                 // the right answer
    // The valid PUBACK comes last, so its result shows that the four packets before it were read
    // and left their requests alone.
    ASSERT_TRUE(eventually([&] { return recorder->result(3).has_value(); }));
    EXPECT_FALSE(recorder->result(1));
    EXPECT_FALSE(recorder->result(2));
    // Requests 1 and 2 are still open, so they run into their normal expiry with code 2.
    tick(19);
    EXPECT_EQ(recorder->result(1)->code, 2);
    EXPECT_EQ(recorder->result(2)->code, 2);
}

TEST_F(SessionTest, ExtensionAnswers)
{
    // Some of the lines checked below are logged at level 4, so the level is raised before the
    // session starts.
    VuSetLogLevel(4);
    tov::testing::LogCapture log;
    establish();
    onClient([&] {
        session->getTopicList("al", 11);
        session->getAliasListOfTopic("t", 12);
        session->getStatusOfAlias("al", 13);
        session->publish2Data(byteSpan("d"), "t", std::nullopt, 14);
        session->getStatusOfAlias("al", 15);
        session->getTopicList("al", 16);
        session->getStatusOfAlias("al", 17);
    });
    // Builds an extension answer: 8-byte id, command, status, 2-byte payload length, payload.
    // `announced` replaces the true length to make a packet that contradicts itself.
    auto ack = [](std::uint64_t id, int command, int status, std::string payload, int announced = -1) {
        std::size_t n = announced < 0 ? payload.size() : static_cast<std::size_t>(announced);
        std::string body = id8(id) + static_cast<char>(command) + static_cast<char>(status) +
                           static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) + payload;
        // The remaining length is written as one byte, which holds only for bodies under 128
        // bytes. The longest here has 12 + 35 = 47.
        return hex("f0") + static_cast<char>(body.size()) + body;
    };
    broker.send(ack(11, 4, 0, R"({"topics":["a","b"]})"));
    // The 7 is not a string and is skipped, leaving two aliases. The count comes from "occupancy"
    // and not from the list, hence 9 beside an array of 2.
    broker.send(ack(12, 6, 0, R"({"alias":["x",7,"y"],"occupancy":9})"));
    broker.send(ack(13, 10, 0, "online"));
    broker.send(ack(14, 8, 0, ""));
    // A status other than 0 fails the request with code 1, and the description is the payload
    // followed by the status: "nope[status:3]".
    broker.send(ack(15, 10, 3, "nope"));
    // Valid JSON, but an array where a dictionary is expected, so the request fails although its
    // status is 0.
    broker.send(ack(16, 4, 0, "[1]"));
    broker.send(ack(17, 10, 0, "abc", 9)); // announces more than it carries
    ASSERT_TRUE(eventually([&] { return recorder->resultList().size() == 7; }));

    auto topics = recorder->result(11);
    EXPECT_EQ(topics->code, 0);
    EXPECT_EQ(topics->argument.size(), 2u);
    EXPECT_EQ(topics->argument[1].text(), "b");

    auto aliases = recorder->result(12);
    EXPECT_EQ(aliases->code, 0);
    auto list = aliases->argument.objectAs<VuArraryCount>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 9u);
    ASSERT_EQ(list->array.size(), 2u);
    EXPECT_EQ(list->array[1].objectAs<VuUserState>()->alias(), std::optional<std::string>("y"));
    // This answer lists aliases without their state, so the state stays empty.
    EXPECT_FALSE(list->array[std::size_t(0)].objectAs<VuUserState>()->state());

    EXPECT_EQ(recorder->result(13)->argument.text(), "online");
    EXPECT_EQ(recorder->result(14)->code, 0);
    EXPECT_EQ(recorder->result(15)->code, 1);
    EXPECT_EQ(recorder->result(15)->desc, std::optional<std::string>("nope[status:3]"));
    EXPECT_EQ(recorder->result(16)->code, 1);
    EXPECT_TRUE(log.has("VIVUD[1]: parse get topic list ack data error, result is not dict"));
    EXPECT_EQ(recorder->result(17)->code, 1);
    // The length does not fit the body, so the answer counts as status 255 with no text, whatever
    // status byte it carried.
    EXPECT_EQ(recorder->result(17)->desc, std::optional<std::string>("[status:255]"));
    EXPECT_TRUE(log.has("VIVUD[4]: unrecognized response data got"));
    EXPECT_TRUE(log.has("VIVUD[4]: extension command ack failed status[255], error[[status:255]]"));
    // The level is not tied to this fixture and would otherwise carry over into later tests.
    VuSetLogLevel(3);
}

TEST_F(SessionTest, PingsEveryPeriodAndEndsWithoutAnAnswer)
{
    establish();
    tick(229);
    EXPECT_TRUE(broker.received().empty());
    tick(1);
    expectReceived(hex("c0 00"));
    broker.send(hex("d0 00"));
    // The ping timer returns to 0 once the PINGRESP is read. Waiting for that keeps the next
    // period from starting with a ping still open.
    ASSERT_TRUE(eventually([&] {
        std::int32_t t = -1;
        onClient([&] { t = session->pingTimer(); });
        return t == 0;
    }));
    broker.clearReceived();
    tick(230);
    expectReceived(hex("c0 00"));
    // Silent broker: the ping fails 9 ticks after it was sent.
    tick(8);
    // After 8 ticks the connected event is still the only one. The ninth fails the ping.
    EXPECT_TRUE(recorder->eventList() == std::vector<int>{0});
    tick(1);
    ASSERT_TRUE(eventuallyEvent(3));
}

TEST_F(SessionTest, ShortKeepAliveHalvesThePeriod)
{
    struct Case {
        std::uint16_t keepAlive;
        std::uint16_t period;
    };
    // Exactly 60 pings too, at half the keep-alive.
    const Case cases[] = {{290, 230}, {61, 1}, {60, 30}, {59, 29}, {30, 15}, {1, 1}, {0, 0}};
    setUp();
    for (const Case& c : cases) {
        std::uint16_t period = 99;
        onClient([&] {
            session->setClientId("c1", "u", "p", c.keepAlive, true);
            period = session->keepAliveInterval();
        });
        EXPECT_EQ(period, c.period) << c.keepAlive;
    }
}

TEST_F(SessionTest, CloseReportsEveryRequestEarliestDeadlineFirst)
{
    establish();
    // This request is three ticks older than the other two and so has the earliest deadline.
    // Requests 2 and 3 share one and are reported in the order they were made.
    onClient([&] { session->subscribeToTopic("a", 1, 1); });
    tick(3);
    onClient([&] {
        session->subscribeToTopic("b", 1, 2);
        session->subscribeToTopic("c", 1, 3);
    });
    tick(2);
    // Posted and not run: closing pauses the client thread until time moves, and only this thread
    // moves it, so waiting for the block here would hang.
    client.post([&] { session->close(); });
    ASSERT_TRUE(eventuallyEvent(2));
    auto results = recorder->resultList();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].id, 1u);
    EXPECT_EQ(results[1].id, 2u);
    EXPECT_EQ(results[2].id, 3u);
    for (const Result& r : results)
        EXPECT_EQ(r.code, 3);
    onClient([&] { session->subscribeToTopic("d", 1, 4); });
    EXPECT_EQ(recorder->result(4)->code, 3) << "a detached session refuses at once";
}

TEST_F(SessionTest, DisconnectWithoutAConnectionDoesNothing)
{
    setUp();
    // With no connection there is nothing to end, so no event may be reported. The ping below must
    // not open a connection either.
    onClient([&] { session->disconnect(); });
    EXPECT_TRUE(recorder->eventList().empty());
    onClient([&] { session->ping(); });
    EXPECT_EQ(broker.connections(), 0u);
}

TEST_F(SessionTest, QosZeroPublishSucceedsAtOnce)
{
    establish();
    onClient([&] { session->publishDataAtMostOnce(byteSpan("z"), "t", true, 21); });
    // Read without waiting, since the result is given during the call.
    EXPECT_EQ(recorder->result(21)->code, 0);
    // The low bit of 0x31 is the retain flag, which this publish sets.
    expectReceived(hex("31 04 00 01 74 7a"));
}

TEST_F(SessionTest, OversizedFieldsAreRefusedBeforeSending)
{
    establish();
    // MQTT strings have a 2-byte length, at most 65535, so this topic cannot be encoded. The
    // request fails with code 4 during the call.
    std::string topic(70000, 'a');
    onClient([&] { session->subscribeToTopic(topic, 1, 8); });
    EXPECT_EQ(recorder->result(8)->code, 4);
}

TEST_F(SessionTest, UnknownPacketsAreLoggedAndDropped)
{
    tov::testing::LogCapture log;
    establish();
    // A second CONNACK (type 2) on an accepted connection, then type 14, which only clients send.
    // Neither may end the connection.
    broker.send(hex("20 02 00 00") + hex("e0 00"));
    ASSERT_TRUE(eventually([&] { return log.messages().size() >= 2; }));
    EXPECT_TRUE(log.has("VIVUD[1]: unkown message[2] received"));
    EXPECT_TRUE(log.has("VIVUD[1]: unkown message[14] received"));
    EXPECT_EQ(status(), MQTTSession::Connected);
}

TEST_F(SessionTest, PeerCloseEndsTheConnection)
{
    establish();
    // Unlike close(), a connection ended by the peer leaves the session attached, so later
    // requests are queued instead of refused.
    broker.close();
    ASSERT_TRUE(eventuallyEvent(3));
    EXPECT_EQ(status(), MQTTSession::Ended);
    // Requests wait for the next connection.
    onClient([&] { session->subscribeToTopic("a", 1, 1); });
    std::size_t queued = 0;
    onClient([&] { queued = session->blockedQueueSize(); });
    EXPECT_EQ(queued, 1u);
}

TEST_F(SessionTest, PendingIncomingMessagesAreBounded)
{
    establish();
    for (std::uint64_t id = 1; id <= MQTTSession::kMaxPendingIncoming + 20; ++id)
        broker.send(hex("34 0b 00 01 74") + id8(id));
    // Each PUBLISH is answered with a 10-byte PUBREC, even one that pushes an older message out.
    // This many bytes mean that all of them were read.
    ASSERT_TRUE(broker.waitForBytes(10 * (MQTTSession::kMaxPendingIncoming + 20)));
    std::size_t pending = 0;
    onClient([&] { pending = session->rxFlowCount(); });
    EXPECT_EQ(pending, MQTTSession::kMaxPendingIncoming);
    // The oldest went: its PUBREL delivers nothing; the newest is still there.
    broker.send(hex("60 08") + id8(1));
    broker.send(hex("60 08") + id8(MQTTSession::kMaxPendingIncoming + 20));
    // The PUBREL for id 1 is read first, so one message in all, with the newest id, shows that id
    // 1 delivered nothing.
    ASSERT_TRUE(eventually([&] { return recorder->messageList().size() == 1; }));
    EXPECT_EQ(recorder->messageList()[0].id, MQTTSession::kMaxPendingIncoming + 20);
}

// Gives the broker a small receive buffer, so a large packet cannot leave the session in a single
// write.
class PartialWriteSessionTest : public SessionTest {
protected:
    PartialWriteSessionTest() : SessionTest(options()) {}
    // Static, because it is called for the base constructor's argument, before this object's own
    // part exists.
    static ScriptedBroker::Options options()
    {
        ScriptedBroker::Options o;
        o.receiveBuffer = 4096;
        return o;
    }
};

TEST_F(PartialWriteSessionTest, LargePacketsArriveWholeAndInOrder)
{
    establish();
    broker.pauseReading(true);
    // 3 MiB, meant to be more than the socket takes while the broker is not reading, so that the
    // first packet gets stuck halfway.
    std::string big(3 * 1024 * 1024, 'q');
    std::size_t queued = 0;
    onClient([&] {
        session->publishDataAtMostOnce(byteSpan(big), "t", false, 1);
        session->publishDataAtMostOnce(byteSpan("after"), "t", false, 2);
        queued = session->blockedQueueSize();
    });
    EXPECT_EQ(queued, 1u) << "the second packet waits while the first is partly written";
    broker.pauseReading(false);
    // The remaining length is 3145728 + 3 = 3145731, sent 7 bits at a time, lowest first: 3, 0, 64
    // and 1, that is 3 + 64 * 16384 + 1 * 2097152. The bytes before the last have their top bit
    // set.
    std::string expected =
        hex("30") + hex("83 80 c0 01") + hex("00 01 74") + big + hex("30 08 00 01 74") + "after";
    ASSERT_TRUE(broker.waitForBytes(expected.size()));
    // EXPECT_TRUE and not EXPECT_EQ, so that a failure does not print megabytes.
    EXPECT_TRUE(broker.received() == expected);
}

class TlsSessionTest : public SessionTest {
protected:
    TlsSessionTest() : SessionTest(options()) {}
    static ScriptedBroker::Options options()
    {
        const auto& certificates = tov::testing::trustedTestCertificates();
        ScriptedBroker::Options o;
        o.tls = ScriptedBroker::Tls{certificates.serverCertificatePem, certificates.serverKeyPem};
        return o;
    }
};

TEST_F(TlsSessionTest, ConnectsOverVerifiedTls)
{
    setUp();
    connect(true, "localhost");
    ASSERT_TRUE(broker.waitForBytes(kConnect.size()));
    EXPECT_EQ(toHex(broker.received()), toHex(kConnect));
    broker.send(hex("20 02 00 00"));
    ASSERT_TRUE(eventually([&] { return recorder->hasEvent(0); }));
}

TEST_F(TlsSessionTest, RefusesACertificateForAnotherName)
{
    setUp();
    connect(true, "push.example.org");
    // The name check fails the connection during the handshake, so it is reported as a connection
    // error and no CONNECT is ever sent.
    ASSERT_TRUE(eventuallyEvent(3));
    EXPECT_EQ(broker.connections(), 0u);
}

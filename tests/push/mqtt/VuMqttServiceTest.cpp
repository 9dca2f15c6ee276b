// The operations layer and the alias service over the scripted TLS broker,
// with a hand-made owner in place of the connection manager: messages and
// presence events posted on the main thread and acknowledged afterwards,
// alias answers matched to requests, and the result codes.
#include "push/mqtt/VuAliasService.h"
#include "push/mqtt/VuMqttService.h"

#include "support/LoopbackServer.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "foundation/NotificationCenter.h"
#include "network/TrustStore.h"
#include "push/mqtt/VuUserDefauts.h"
#include "push/mqtt/VuValues.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace tov;
using tov::testing::eventually;
using tov::testing::hex;
using tov::testing::ScriptedBroker;
using tov::testing::toHex;

namespace {

using tov::testing::id8;



// Reads eight bytes, high byte first: 00 00 00 00 00 00 01 02 gives 258. The caller must make sure
// that at + 8 bytes exist.
std::uint64_t readId(const std::string& bytes, std::size_t at)
{
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i)
        id = (id << 8) | static_cast<unsigned char>(bytes[at + i]);
    return id;
}

// Stands in for the connection manager: it hands the service its credentials and broker address
// and counts the connection callbacks. The counters and reachable are atomic because the test
// thread uses them while the service runs on the client thread.
class Owner : public VuMqttServiceOwner {
public:
    fd::Ref<VuUserDefauts> userDefauts() const override { return credentials; }
    fd::Ref<VuAliasService> aliasService() const override { return alias; }
    int reachabilityStatus() const override { return reachable.load(); }
    void mqttServiceConnected(VuMqttService&) override { ++connected; }
    void mqttServiceDisconnected(VuMqttService&) override { ++disconnected; }
    // Needs loop to be set, so the fixture fills it in before it makes the service.
    void doBlockOnClientThread(std::function<void()> block) override { loop->perform(std::move(block)); }
    bool getMqttHost(std::string& host, std::uint16_t& port, std::string& peerName, MQTTBytes& track) override
    {
        host = "127.0.0.1";
        port = static_cast<std::uint16_t>(brokerPort);
        peerName = "localhost";
        // These five bytes are the payload length connect() counts on when it waits for the
        // tracking report.
        track = {1, 0, 3, 2, 0};
        return true;
    }

    fd::Ref<VuUserDefauts> credentials;
    fd::Ref<VuAliasService> alias;
    fd::Ref<dispatch::RunLoop> loop;
    int brokerPort = 0;
    std::atomic<int> reachable{1};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

// Runs a real service on a client thread against the TLS broker, with the test's own thread as the
// main thread. Broker input is handled on the client thread, notifications wait until pump()
// drains the main queue, and time-outs wait until the clock is advanced.
class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
    {
        owner->brokerPort = broker.port();
        // The order matters: the loop and credentials are in place before the service is made, the
        // alias service takes the finished service, and setup() comes last. All of it happens on
        // the client thread, because RunLoop::current() has to return that thread's loop.
        client.run([&] {
            owner->loop = dispatch::RunLoop::current();
            owner->credentials = VuUserDefauts::initAppkey("k");
            owner->credentials->reloadWithInfoDict(fd::Value::dictionary(
                {{"c", fd::Value("c1")}, {"u", fd::Value("u")}, {"p", fd::Value("p")}, {"d", fd::Value("d")}}));
            service = VuMqttService::make(owner);
            owner->alias = fd::make<VuAliasService>(service);
            service->setup();
        });
        // Registered without a name, so other notifications arrive too and are filtered out here.
        // The three vectors grow together: entry i of each describes the same notification. The
        // copy of the broker's bytes shows later what had been acknowledged by that moment.
        observer = fd::NotificationCenter::defaultCenter().addObserver("", fd::Value(), [this](const fd::Notification& n) {
            if (n.name != kVuDidReceiveMessageNotification && n.name != kVuDidReceivePresenceNotification)
                return;
            std::lock_guard lock(mutex);
            notes.push_back(n);
            brokerHadWhenNotified.push_back(broker.received());
            onMain.push_back(dispatch::Thread::isMainThread());
        });
    }

    ~ServiceTest() override
    {
        // Comes first because the observer captures this.
        fd::NotificationCenter::defaultCenter().removeObserver(observer);
        std::atomic<bool> gone{false};
        // The service is released on the thread it lives on. The wait below moves the virtual
        // clock by half a second per round, so that anything in the teardown that waits for a
        // timer can finish.
        client.post([&] {
            owner->alias.reset();
            service.reset();
            gone = true;
        });
        eventually([&] { return gone.load(); }, [&] { clock.advance(0.5); });
    }

    // Brings the service to the connected state and leaves the broker's buffer empty, so that
    // tests can count bytes from zero.
    void connect()
    {
        client.run([&] { service->connect(); });
        ASSERT_TRUE(broker.waitForBytes(2));
        broker.clearReceived();
        // CONNACK with return code 0, accepted.
        broker.send(hex("20 02 00 00"));
        // The tracking report follows CONNACK.
        ASSERT_TRUE(broker.waitForBytes(4 + 20 + 5));
        EXPECT_EQ(broker.received().substr(4, 20), "$$yreport/conn_track");
        ASSERT_TRUE(eventually([&] { return owner->connected.load() == 1; }));
        broker.clearReceived();
    }

    // Runs what is queued for the main thread. Without it no message notification is delivered,
    // and a PUBACK that waits for one is not sent.
    void pump() { dispatch::drain(); }

    std::size_t noteCount()
    {
        std::lock_guard lock(mutex);
        return notes.size();
    }

    tov::testing::TestHome home;
    // Built before the client thread and the broker and so destroyed after them, which keeps the
    // virtual time in place while they shut down.
    dispatch::VirtualClock clock;
    tov::testing::ClientThread client;
    ScriptedBroker broker{[] {
        ScriptedBroker::Options o;
        o.tls = ScriptedBroker::Tls{tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem};
        return o;
    }()};
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    fd::Ref<VuMqttService> service;
    fd::ObserverToken observer = 0;
    std::mutex mutex;
    std::vector<fd::Notification> notes;
    std::vector<std::string> brokerHadWhenNotified;
    std::vector<bool> onMain;
};

// What a completion block reported. Blocks set called last, so a test that has seen it true can
// read the other fields. The code starts at -1, which no test expects, so a block that never ran
// can't pass for a success.
struct Outcome {
    std::atomic<bool> called{false};
    bool succ = false;
    fd::Value value;
    std::uint32_t count = 0;
    long code = -1;
};

} // namespace

TEST_F(ServiceTest, MessagesAreNotifiedThenAcknowledged)
{
    connect();
    // Three publishes to topic t, at QoS 0, 1 and 2. Message ids are eight bytes here, not MQTT's
    // usual two: 0d is 13, made of 2 + 1 for the topic, 8 for the id and 2 for the text.
    broker.send(hex("30 05 00 01 74") + "q0" + hex("32 0d 00 01 74") + id8(5) + "q1" + hex("34 0d 00 01 74") + id8(6) +
                "q2");
    // PUBACK for 5 (after its notification on the main thread), PUBREC for 6.
    ASSERT_TRUE(eventually([&] { return broker.received().size() >= 20; }, [&] { pump(); }));
    // PUBREL for 6, which the client answers with PUBCOMP (70).
    broker.send(hex("60 08") + id8(6));
    // Serves for its length of 30 bytes. The order of the packets is left open, since the PUBACK
    // depends on when the main queue is drained.
    const std::string expected = hex("50 08") + id8(6) + hex("40 08") + id8(5) + hex("70 08") + id8(6);
    ASSERT_TRUE(eventually([&] { return broker.received().size() >= expected.size(); }, [&] { pump(); }));
    std::string got = broker.received();
    EXPECT_NE(got.find(hex("40 08") + id8(5)), std::string::npos);
    EXPECT_NE(got.find(hex("70 08") + id8(6)), std::string::npos);
    std::lock_guard lock(mutex);
    ASSERT_EQ(notes.size(), 3u);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_TRUE(onMain[i]);
        EXPECT_EQ(notes[i].name, kVuDidReceiveMessageNotification);
    }
    EXPECT_EQ(tov::testing::text(notes[1].object.objectAs<VuMessage>()->data()), "q1");
    // Entry 1 is q1, the QoS 1 message; the snapshot was taken inside its notification.
    EXPECT_EQ(brokerHadWhenNotified[1].find(hex("40 08") + id8(5)), std::string::npos)
        << "the PUBACK goes out after the notification";
    // Neither id contains the byte 40, so counting it counts the PUBACKs.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\x40'), 1) << "QoS 0 is not acknowledged";
}

TEST_F(ServiceTest, PresenceEvents)
{
    tov::testing::LogCapture log;
    connect();
    std::string event = R"({"action":"online","alias":"bob","timestamp":1400000000.5})";
    std::string topic = "room/p";
    // Builds a QoS 1 publish with id 9. The topic length and the remaining length each take one
    // byte, so the body has to stay below 128 bytes; the longer event here makes 2 + 6 + 8 + 58 =
    // 74.
    auto publish = [&](const std::string& t, const std::string& payload) {
        std::string body = std::string(1, '\0') + static_cast<char>(t.size()) + t + id8(9) + payload;
        return hex("32") + static_cast<char>(body.size()) + body;
    };
    broker.send(publish(topic, event));
    // The action is a number where a string is expected. The event is logged and dropped, but
    // still acknowledged, so the broker need not send it again.
    broker.send(publish(topic, R"({"action":1,"alias":"bob"})"));
    ASSERT_TRUE(eventually([&] { return broker.received().size() >= 20; }, [&] { pump(); }));
    EXPECT_EQ(broker.received(), hex("40 08") + id8(9) + hex("40 08") + id8(9)) << "presence is acknowledged too";
    std::lock_guard lock(mutex);
    ASSERT_EQ(notes.size(), 1u);
    auto presence = notes[0].object.objectAs<VuPresenceEvent>();
    ASSERT_TRUE(presence);
    // The topic is reported without its /p ending, which marks a publish as a presence event.
    EXPECT_EQ(presence->topic(), "room");
    EXPECT_EQ(presence->action(), "online");
    EXPECT_EQ(presence->alias(), "bob");
    EXPECT_DOUBLE_EQ(presence->time(), 1400000000.5);
    EXPECT_TRUE(log.hasPrefix("VIVUD[1]: illegal presence received: data="));
}

TEST_F(ServiceTest, AliasAnswersEndRequestsInOrderAndOnce)
{
    connect();
    std::vector<std::pair<fd::Value, long>> answers;
    std::mutex answersMutex;
    // Runs on the client thread while the test polls the vector, hence the lock. The error is read
    // without a null check, because blocks get one on success too, with code 0.
    auto record = [&](const fd::Value& alias, const fd::Ref<VuError>& e) {
        std::lock_guard lock(answersMutex);
        answers.push_back({alias, e->code()});
    };
    client.run([&] {
        owner->alias->getAlias(record);
        owner->alias->getAlias(record);
    });
    // One query is outstanding.
    ASSERT_TRUE(broker.waitForBytes(2 + 2 + 9 + 8));
    std::string first = broker.received();
    EXPECT_EQ(toHex(first.substr(0, 2)), "32 13");
    EXPECT_EQ(first.substr(2, 11), hex("00 09") + ",aliasget");
    broker.clearReceived();
    // The PUBACK, carrying the query's id from offset 2 + 2 + 9 = 13, only confirms the publish.
    // The request ends when the broker publishes to the same topic, as the next line does with
    // "me".
    broker.send(hex("40 08") + first.substr(13, 8));
    broker.send(hex("32 15 00 09") + ",aliasget" + id8(3) + "me");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(answersMutex);
        return answers.size() == 1;
    }));
    EXPECT_EQ(answers[0].first.text(), "me");
    EXPECT_EQ(answers[0].second, 0);
    // The answer was acknowledged, and the second request's query went out.
    ASSERT_TRUE(broker.waitForBytes(10 + 21));
    EXPECT_NE(broker.received().find(hex("40 08") + id8(3)), std::string::npos);
    EXPECT_NE(broker.received().find(hex("32 13 00 09") + ",aliasget"), std::string::npos);
    // Unanswered, it ends at its 19-second timer with 100, once.
    clock.advance(19);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(answersMutex);
        return answers.size() == 2;
    }));
    EXPECT_TRUE(answers[1].first.isNil());
    EXPECT_EQ(answers[1].second, 100);
    clock.advance(19); // its publish times out later: no second end
    // A late answer, with no request left to take it. Waiting for its PUBACK makes sure that the
    // client has handled it before the answers are counted.
    broker.send(hex("32 13 00 09") + ",aliasget" + id8(4));
    EXPECT_TRUE(eventually([&] { return broker.received().find(hex("40 08") + id8(4)) != std::string::npos; }));
    std::lock_guard lock(answersMutex);
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(ServiceTest, EmptyAliasAnswerIsAnAbsentAlias)
{
    connect();
    Outcome o;
    client.run([&] {
        owner->alias->getAlias([&](const fd::Value& alias, const fd::Ref<VuError>& e) {
            o.value = alias;
            o.code = e->code();
            o.called = true;
        });
    });
    ASSERT_TRUE(broker.waitForBytes(21));
    // A QoS 0 publish with no id and no payload: 0b is 11, the 2 + 9 bytes of the topic. The alias
    // is nil as after a time-out, so only code 0 tells the two apart.
    broker.send(hex("30 0b 00 09") + ",aliasget");
    ASSERT_TRUE(eventually([&] { return o.called.load(); }));
    EXPECT_TRUE(o.value.isNil());
    EXPECT_EQ(o.code, 0);
}

TEST_F(ServiceTest, ResultCodes)
{
    // The "VuRequest finished" line checked at the end is logged at level 4.
    tov::testing::ScopedPushLogLevel level(4);
    tov::testing::LogCapture log;
    connect();
    Outcome qos3, timedOut, offline, arrayKind;
    client.run([&] {
        service->publishData(tov::testing::bytes("x"), "t", 3, false, [&](bool succ, const fd::Ref<VuError>& e) {
            qos3.succ = succ;
            qos3.code = e->code();
            qos3.called = true;
        });
        // The broker doesn't answer this one, so it runs into its 19-second timer.
        service->subscribeToTopic("a", 1, [&](bool, const fd::Ref<VuError>& e) {
            timedOut.code = e->code();
            timedOut.called = true;
        });
    });
    EXPECT_TRUE(qos3.called.load()) << "QoS 3 publishes at QoS 0 and succeeds at once";
    EXPECT_TRUE(qos3.succ);
    EXPECT_EQ(qos3.code, 0);
    clock.advance(19);
    ASSERT_TRUE(eventually([&] { return timedOut.called.load(); }));
    EXPECT_EQ(timedOut.code, 100);

    // Only the reported status changes; the connection to the broker stays up, so the topic list
    // request below can still be sent and answered.
    owner->reachable = 0;
    broker.clearReceived();
    client.run([&] {
        service->unsubscribeTopic("a", [&](bool, const fd::Ref<VuError>& e) {
            offline.code = e->code();
            offline.called = true;
        });
        // A topic list answered with a dictionary is of the wrong kind.
        service->getTopicList("al", [&](const fd::Value& v, const fd::Ref<VuError>& e) {
            arrayKind.value = v;
            arrayKind.code = e->code();
            arrayKind.called = true;
        });
    });
    // The topic list request, found among whatever else arrived.
    std::uint64_t topicListId = 0;
    // Zero means not found yet. In a packet of type F0 the id follows the type byte and a one-byte
    // length, hence offset 2.
    ASSERT_TRUE(eventually([&] {
        for (const std::string& packet : tov::testing::packets(broker.received()))
            if (static_cast<unsigned char>(packet[0]) == 0xF0)
                topicListId = readId(packet, 2);
        return topicListId != 0;
    }));
    std::string payload = R"({"topics":{"a":1}})";
    // The reply repeats the request's id, which is how the client finds the waiting block. The
    // payload of 18 bytes makes a body of 8 + 3 + 1 + 18 = 30, so single length bytes are enough.
    std::string body = id8(topicListId) + hex("04 00 00") + static_cast<char>(payload.size()) + payload;
    broker.send(hex("f0") + static_cast<char>(body.size()) + body);
    ASSERT_TRUE(eventually([&] { return arrayKind.called.load(); }));
    // The dictionary isn't passed on: the block gets nil and code 1, the internal error.
    EXPECT_EQ(arrayKind.code, 1);
    EXPECT_TRUE(arrayKind.value.isNil());
    EXPECT_TRUE(log.hasPrefix("VIVUD[1]: request result with illegal arg["));
    // Comes after the topic list was answered, or that request would time out as well. The same
    // expiry gave 100 above, while the network was reported as reachable.
    clock.advance(19);
    ASSERT_TRUE(eventually([&] { return offline.called.load(); }));
    EXPECT_EQ(offline.code, 103) << "a time-out while offline";
    EXPECT_TRUE(log.hasPrefix("VIVUD[4]: VuRequest finished for msgid("));
}

TEST_F(ServiceTest, CloseAndOversizedRequests)
{
    connect();
    Outcome pending, huge, afterClose;
    client.run([&] {
        // An MQTT string has a 16-bit length, at most 65535 bytes, so this topic can't be encoded.
        // The request ends with 102 before run() returns.
        service->subscribeToTopic(std::string(70000, 'a'), 1, [&](bool, const fd::Ref<VuError>& e) {
            huge.code = e->code();
            huge.called = true;
        });
        service->subscribeToTopic("a", 1, [&](bool, const fd::Ref<VuError>& e) {
            pending.code = e->code();
            pending.called = true;
        });
    });
    EXPECT_EQ(huge.code, 102);
    // Posted, not run, which leaves this thread free to advance the clock while the service
    // closes.
    client.post([&] { service->close(); });
    ASSERT_TRUE(eventually([&] { return owner->disconnected.load() == 1; }, [&] { clock.advance(0.25); }));
    // Closing ends the request still waiting for its answer, with the same code that a request
    // made after the close gets.
    EXPECT_EQ(pending.code, 101);
    client.run([&] {
        service->subscribeToTopic("a", 1, [&](bool, const fd::Ref<VuError>& e) {
            afterClose.code = e->code();
            afterClose.called = true;
        });
    });
    EXPECT_EQ(afterClose.code, 101);
}

TEST_F(ServiceTest, ConnectionEvents)
{
    // The second connect() and the ping come before the broker has accepted the first connection.
    client.run([&] {
        service->connect();
        service->connect();
        service->ping();
    });
    ASSERT_TRUE(broker.waitForConnections(1));
    ASSERT_TRUE(broker.waitForBytes(2));
    EXPECT_EQ(broker.connections(), 1u) << "connect twice starts one connection";
    // Anything but CONNACK first: a protocol error, handled as a failed connection.
    broker.send(hex("d0 00"));
    ASSERT_TRUE(eventually([&] { return owner->disconnected.load() == 1; }, [&] { clock.advance(0.25); }));
    // Starts as true, so that the false below has to come from the service.
    bool started = true;
    client.run([&] { started = service->connectionStarted(); });
    EXPECT_FALSE(started);
}

// Against Debian's mosquitto over TLS: the vendor level is refused with
// CONNACK 1 and a close, the standard level is accepted, a wrong password
// is a refused login, and publishing and receiving work at QoS 0, 1 and 2.
#include "push/mqtt/MQTTSession.h"
#include "push/mqtt/VuMqttService.h"
#include "push/mqtt/VuUserDefauts.h"

#include "support/LoopbackServer.h"
#include "MosquittoBroker.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "SessionRecorder.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "network/SocketStreamPair.h"
#include "network/TrustStore.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

using namespace tov;
using tov::testing::byteSpan;
using tov::testing::eventually;
using tov::testing::hex;
using tov::testing::SessionRecorder;
using tov::testing::toHex;

namespace {

constexpr const char* kUser = "pushuser";
constexpr const char* kPassword = "s3cret-pass";

// All tests share one broker, while each has its own client thread and sessions. Client ids must
// differ between sessions, because an MQTT broker drops the older connection when an id is used
// again.
class MosquittoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto c = tov::testing::makeTestCertificates();
        broker = new tov::testing::MosquittoBroker({c.authorityPem, c.serverCertificatePem, c.serverKeyPem}, kUser,
                                                   kPassword);
        // Adds the test authority to the trust store, so the TLS connections of the tests can
        // verify the broker's certificate.
        ASSERT_TRUE(net::TrustStore::addCertificates(broker->authorityFile()).ok());
    }
    static void TearDownTestSuite()
    {
        delete broker;
        broker = nullptr;
    }

    void TearDown() override
    {
        // Released on the client thread, where the sessions were created and scheduled.
        client.run([&] { sessions.clear(); });
    }

    // Creates a session and starts connecting, but does not wait: the caller watches the recorder
    // for event 0 or a failure. The fixture keeps a reference too, so a session lives on when the
    // caller ignores the return value.
    fd::Ref<MQTTSession> newSession(const std::shared_ptr<SessionRecorder>& recorder, MQTTWireProfile profile,
                                    const std::string& clientId, const std::string& password = kPassword,
                                    bool tls = true, std::uint16_t keepAlive = 290)
    {
        fd::Ref<MQTTSession> session;
        client.run([&] {
            session = MQTTSession::initWithDelegate(recorder, profile);
            session->setupWithRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
            session->setClientId(clientId, kUser, password, keepAlive, true);
            session->connectToHost("127.0.0.1", tls ? broker->port() : broker->plainPort(), tls, "localhost");
            sessions.push_back(session);
        });
        return session;
    }

    // Does not move any clock, so by default the pause before an end is reported passes in real
    // time.
    bool eventuallyEvent(SessionRecorder& recorder, int event)
    {
        return eventually([&] { return recorder.hasEvent(event); });
    }

    static tov::testing::MosquittoBroker* broker;
    // Only the tests that move time themselves take the session's clock; the
    // rest run on real time like the broker, so a slow TLS handshake on a
    // loaded machine is not overtaken by a connect time-out on moved time.
    std::optional<dispatch::VirtualClock> clock;
    // Declared after the clock, so the client thread is gone before a virtual clock is destroyed.
    // A test that wants one must emplace it before its first session.
    tov::testing::ClientThread client;
    std::vector<fd::Ref<MQTTSession>> sessions;
};

tov::testing::MosquittoBroker* MosquittoTest::broker = nullptr;

} // namespace

TEST_F(MosquittoTest, VendorLevelGetsConnackOneAndAClose)
{
    // The raw exchange, through a socket stream pair.
    std::mutex mutex;
    std::string received;
    // Like `received`, written on the client thread and polled from the test thread, so both are
    // used under the mutex.
    bool ended = false;
    net::SocketStreamPair pair;
    client.run([&] {
        pair = net::SocketStreamPair::toHost("127.0.0.1", static_cast<std::uint16_t>(broker->port()),
                                             net::SocketTlsSettings{"localhost"});
        auto connect = MQTTMessage::connectMessageWithClientId("vendor1", kUser, kPassword, 290, true)->wireBytes();
        // The packet is copied into the delegate because the block's local is gone when the event
        // comes. The stream can report space more than once, and `sent` keeps the CONNECT from
        // being written again.
        pair.output->setDelegate([&, connect, sent = false](net::SocketStreamEvent e) mutable {
            if (e == net::SocketStreamEvent::HasSpaceAvailable && !sent) {
                sent = true;
                pair.output->write(connect.data(), connect.size());
            }
        });
        pair.input->setDelegate([&](net::SocketStreamEvent e) {
            std::lock_guard lock(mutex);
            if (e == net::SocketStreamEvent::HasBytesAvailable) {
                std::uint8_t buffer[64];
                long n = pair.input->read(buffer, sizeof buffer);
                // A read that returns 0 or an error adds nothing. The end of the stream is taken
                // only from its own event.
                received.append(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            if (e == net::SocketStreamEvent::EndEncountered)
                ended = true;
        });
        for (net::SocketStream* s : {static_cast<net::SocketStream*>(pair.input.get()),
                                     static_cast<net::SocketStream*>(pair.output.get())}) {
            s->schedule(dispatch::RunLoop::current(), dispatch::kDefaultMode);
            s->open();
        }
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return ended;
    }));
    {
        std::lock_guard lock(mutex);
        // CONNACK with return code 1, unacceptable protocol version, and nothing after it before
        // the close.
        EXPECT_EQ(toHex(received), "20 02 00 01");
    }
    // The delegates refer to locals of this test, so the streams are closed and dropped on their
    // own thread before those go away.
    client.run([&] {
        pair.input->close();
        pair.output->close();
        pair = {};
    });

    // The session reports it as a connection error.
    auto recorder = std::make_shared<SessionRecorder>();
    newSession(recorder, MQTTWireProfile::Vendor, "vendor2");
    ASSERT_TRUE(eventuallyEvent(*recorder, 3));
    // Exactly one event: the broker's close after the CONNACK must not be reported a second time.
    EXPECT_EQ(recorder->eventList(), std::vector<int>{3});
}

TEST_F(MosquittoTest, StandardLevelIsAccepted)
{
    auto recorder = std::make_shared<SessionRecorder>();
    newSession(recorder, MQTTWireProfile::Standard31, "std1");
    ASSERT_TRUE(eventually([&] { return recorder->hasEvent(0); }));
}

TEST_F(MosquittoTest, WrongPasswordIsARefusedLogin)
{
    auto recorder = std::make_shared<SessionRecorder>();
    newSession(recorder, MQTTWireProfile::Standard31, "std2", "wrong");
    // Event 1, the refused login, and not the general connection error 3 that an unsupported level
    // gives.
    ASSERT_TRUE(eventuallyEvent(*recorder, 1));
    EXPECT_EQ(recorder->eventList(), std::vector<int>{1});
}

namespace {

// The connection manager's part, as the service's unit tests need it.
class OwnerStub : public VuMqttServiceOwner {
public:
    fd::Ref<VuUserDefauts> userDefauts() const override { return credentials; }
    fd::Ref<VuAliasService> aliasService() const override { return nullptr; }
    int reachabilityStatus() const override { return 1; }
    void mqttServiceConnected(VuMqttService&) override { ++connected; }
    void mqttServiceDisconnected(VuMqttService&) override { ++disconnected; }
    // Runs the block in place, which fits because the test itself calls the service on the client
    // thread.
    void doBlockOnClientThread(std::function<void()> block) override { block(); }
    // Sends the service to the TLS listener. brokerPort has to be set before the service connects,
    // as it is 0 until then.
    bool getMqttHost(std::string& host, std::uint16_t& port, std::string& peerName, MQTTBytes& track) override
    {
        host = "127.0.0.1";
        port = static_cast<std::uint16_t>(brokerPort);
        peerName = "localhost";
        track = {1, 0, 0, 2, 0};
        return true;
    }

    fd::Ref<VuUserDefauts> credentials;
    int brokerPort = 0;
    // Counted in the service's callbacks and polled by the test thread, hence atomic.
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

} // namespace

TEST_F(MosquittoTest, RefusedLoginDropsTheStoredCredentials)
{
    tov::testing::TestHome home;
    auto owner = std::make_shared<OwnerStub>();
    owner->brokerPort = broker->port();
    fd::Ref<VuMqttService> service;
    client.run([&] {
        owner->credentials = VuUserDefauts::initAppkey("k");
        // Complete credentials with a wrong password, so the service does log in and it is the
        // broker that refuses.
        owner->credentials->reloadWithInfoDict(fd::Value::dictionary(
            {{"c", fd::Value("svc1")}, {"u", fd::Value(kUser)}, {"p", fd::Value("wrong")}, {"d", fd::Value("d")}}));
        service = VuMqttService::make(owner, MQTTWireProfile::Standard31);
        service->setup();
        service->connect();
    });
    ASSERT_TRUE(eventually([&] { return owner->disconnected.load() > 0; }));
    // Starts as true, so the expected false has to come from the credentials themselves.
    bool registered = true;
    client.run([&] { registered = owner->credentials->isRegistered(); });
    EXPECT_FALSE(registered);
    EXPECT_EQ(owner->connected.load(), 0);
    // Released on the client thread, where it was made, before the owner and the client go away.
    client.run([&] { service.reset(); });
}

TEST_F(MosquittoTest, PublishAndReceiveAtEveryQos)
{
    // Has to come before the first session, so that the sessions run on moved time from the start.
    clock.emplace();
    auto subscriber = std::make_shared<SessionRecorder>();
    // The session leaves acknowledging to its delegate, so the recorder has to do it for QoS 1 and
    // 2 to complete.
    subscriber->autoAck = true;
    auto publisher = std::make_shared<SessionRecorder>();
    auto sub = newSession(subscriber, MQTTWireProfile::Standard31, "sub1");
    auto pub = newSession(publisher, MQTTWireProfile::Standard31, "pub1");
    ASSERT_TRUE(eventually([&] { return subscriber->hasEvent(0) && publisher->hasEvent(0); }));
    // Subscribed at QoS 2 because a broker delivers at the lower of the two levels. A lower one
    // here would flatten the QoS values checked below.
    client.run([&] { sub->subscribeToTopic("tov/q", 2, 1); });
    ASSERT_TRUE(eventually([&] { return subscriber->result(1).has_value(); }));
    EXPECT_EQ(subscriber->result(1)->code, 0);
    client.run([&] {
        pub->publishDataAtMostOnce(byteSpan("zero"), "tov/q", false, 10);
        pub->publishDataAtLeastOnce(byteSpan("one"), "tov/q", false, 11);
        pub->publishDataExactlyOnce(byteSpan("two"), "tov/q", false, 12);
    });
    ASSERT_TRUE(eventually([&] { return publisher->resultList().size() == 3; }));
    for (std::uint64_t id : {10, 11, 12})
        EXPECT_EQ(publisher->result(id)->code, 0) << id;
    ASSERT_TRUE(eventually([&] { return subscriber->messageList().size() == 3; }));
    auto messages = subscriber->messageList();
    // A QoS 2 message needs more exchanges than the others, so the arrival order is not fixed.
    // Each QoS occurs once, which makes the sorted order unique.
    std::sort(messages.begin(), messages.end(), [](auto& a, auto& b) { return a.qos < b.qos; });
    EXPECT_EQ(messages[0].data, "zero");
    EXPECT_EQ(messages[0].qos, 0);
    EXPECT_EQ(messages[1].data, "one");
    EXPECT_EQ(messages[1].qos, 1);
    EXPECT_EQ(messages[2].data, "two");
    EXPECT_EQ(messages[2].qos, 2);
    // Acknowledged: nothing comes again after the broker's retry interval.
    clock->advance(30);
    EXPECT_EQ(subscriber->messageList().size(), 3u);
    client.run([&] { sub->unsubscribeTopic("tov/q", 2); });
    ASSERT_TRUE(eventually([&] { return subscriber->result(2).has_value(); }));
    EXPECT_EQ(subscriber->result(2)->code, 0);
}

TEST_F(MosquittoTest, PublishesWrittenRightBeforeACloseAllArrive)
{
    struct Case {
        const char* name;
        bool tls;
    };
    // The name goes into the topic and the client ids, so the plain and the TLS round cannot
    // receive each other's messages.
    for (const Case c : {Case{"plain", false}, Case{"tls", true}}) {
        SCOPED_TRACE(c.name);
        const std::string topic = std::string("tov/close/") + c.name;
        auto subscriber = std::make_shared<SessionRecorder>();
        subscriber->autoAck = true;
        auto publisher = std::make_shared<SessionRecorder>();
        auto sub = newSession(subscriber, MQTTWireProfile::Standard31, std::string("closesub-") + c.name, kPassword,
                              c.tls);
        auto pub = newSession(publisher, MQTTWireProfile::Standard31, std::string("closepub-") + c.name, kPassword,
                              c.tls);
        ASSERT_TRUE(eventually([&] { return subscriber->hasEvent(0) && publisher->hasEvent(0); }));
        client.run([&] { sub->subscribeToTopic(topic, 1, 1); });
        ASSERT_TRUE(eventually([&] { return subscriber->result(1).has_value(); }));
        // Written and closed in one go: nothing waits for the socket in between.
        client.post([&] {
            pub->publishDataAtMostOnce(byteSpan("one"), topic, false, 21);
            pub->publishDataAtMostOnce(byteSpan("two"), topic, false, 22);
            pub->publishDataAtMostOnce(byteSpan("three"), topic, false, 23);
            // Follows the publishes in the same block, so data the socket has not taken yet must
            // still go out before the connection ends.
            pub->close();
        });
        ASSERT_TRUE(eventuallyEvent(*publisher, 2));
        // A QoS 0 result is given at the call and does not prove delivery. That is what the
        // subscriber is for.
        for (std::uint64_t id : {21, 22, 23})
            EXPECT_EQ(publisher->result(id)->code, 0) << id;
        ASSERT_TRUE(eventually([&] { return subscriber->messageList().size() == 3; }))
            << subscriber->messageList().size() << " of 3 arrived";
        // The messages are compared in order of arrival, so a reordering at close would fail too.
        std::vector<std::string> texts;
        for (const auto& message : subscriber->messageList())
            texts.push_back(message.data);
        EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
    }
}

TEST_F(MosquittoTest, ATlsCloseSendsCloseNotify)
{
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = newSession(recorder, MQTTWireProfile::Standard31, "notifier");
    ASSERT_TRUE(eventuallyEvent(*recorder, 0));
    // Only what the broker logs from here on counts.
    const std::size_t start = broker->log().size();
    // Reads the log afresh on each call and cuts off everything before the close, including lines
    // from earlier tests.
    auto logged = [&] { return broker->log().substr(start); };
    client.post([&] { session->close(); });
    ASSERT_TRUE(eventuallyEvent(*recorder, 2));
    // The broker says when it saw the connection end; then whether it ended cleanly.
    ASSERT_TRUE(eventually([&] {
        const std::string log = logged();
        // Either line means that the broker has handled the end. Only after that does the absence
        // of an error below say anything.
        return log.find("Client notifier closed its connection") != std::string::npos ||
               log.find("Client notifier disconnected") != std::string::npos;
    })) << logged();
    // This is OpenSSL's complaint when a connection ends without close_notify.
    EXPECT_EQ(logged().find("unexpected eof"), std::string::npos) << logged();
}

TEST_F(MosquittoTest, AKeepAliveOfSixtySecondsPings)
{
    clock.emplace();
    auto recorder = std::make_shared<SessionRecorder>();
    // Uses the plain listener. At a keep-alive of 60 the session pings every 60 / 2 = 30 ticks,
    // where subtracting 60 would leave 0 and no pings. Moved time gets there quickly, long before
    // the broker's real-time limit of one and a half times the keep-alive, 90 seconds.
    newSession(recorder, MQTTWireProfile::Standard31, "keepalive60", kPassword, false, 60);
    ASSERT_TRUE(eventuallyEvent(*recorder, 0));
    // Ticks of the session's timer, not seconds of the broker's clock: the
    // broker only has to see the ping well within its own limit.
    ASSERT_TRUE(eventually([&] { return broker->log().find("Received PINGREQ from keepalive60") != std::string::npos; },
                           [&] { clock->advance(1); }))
        << broker->log();
    EXPECT_NE(broker->log().find("Sending PINGRESP to keepalive60"), std::string::npos);
}

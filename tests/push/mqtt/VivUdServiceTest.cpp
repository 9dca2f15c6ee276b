// The facade: its argument checks and early refusals, and the whole client
// end to end: setup, registration, ticket, TLS, the tracking report, a
// subscription, a message notified on the main thread before its PUBACK, and
// the back-off after failures.
#include "push/mqtt/VivUdService.h"

#include "DnsResponder.h"
#include "support/LoopbackServer.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "foundation/NotificationCenter.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "network/TrustStore.h"
#include "push/mqtt/VuDns.h"
#include "push/mqtt/VuServiceManager.h"
#include "push/mqtt/VuValues.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"
#include "support/json/JXDeserializing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>

using namespace tov;
using tov::testing::eventually;
using tov::testing::hex;
using tov::testing::LoopbackServer;
using tov::testing::ScopedSetting;
using tov::testing::ScriptedBroker;
using tov::testing::toHex;

namespace {

using tov::testing::id8;


// Collects what one completion block reported. `called` starts false, so a test can tell an answer
// that has not come yet from a refusal, which also leaves `succ` false.
struct Answer {
    bool called = false;
    bool succ = false;
    fd::Ref<VuError> error;
    bool onMain = false;
};

// The block writes through a reference, so the Answer must stay alive until the call has been
// answered; a second call would overwrite the first.
VuSuccBlock recordInto(Answer& answer)
{
    return [&answer](bool succ, const fd::Ref<VuError>& error) {
        answer.called = true;
        answer.succ = succ;
        answer.error = error;
        // The thread is sampled inside the block, because the thread that delivers the answer is
        // what the tests check, not the one that made the request.
        answer.onMain = dispatch::Thread::isMainThread();
    };
}

fd::Value data(std::string_view text)
{
    return fd::Value::data(text);
}

// The network as the client sees it, set by hand for the whole test.
class ManualNetwork {
public:
    // The flags are set before the source is installed, so nobody who asks the shared service sees
    // a state the test did not choose. The source that was in use is kept for the destructor.
    explicit ManualNetwork(bool reachable)
    {
        source_->setFlags(reachable ? net::kReachabilityReachable : 0);
        previous_ = net::ReachabilityService::shared()->setSource(source_);
    }
    // The reachability service is shared by the whole process, so without this the tests that
    // follow would go on reading this test's source.
    ~ManualNetwork() { net::ReachabilityService::shared()->setSource(previous_); }
    // Changes the source that is already installed, which lets a test take a running client
    // offline and online again.
    void set(bool reachable) { source_->setFlags(reachable ? net::kReachabilityReachable : 0); }

private:
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    fd::Ref<net::ReachabilitySource> previous_;
};

// Drops the facade and waits for its client thread to end, so what that
// thread keeps per thread is released before the test ends.
void release(fd::Ref<VivUdService>& facade)
{
    // The thread has to be fetched first: once the facade is reset there is nothing left to ask
    // for it. This local reference also keeps the thread object valid while its end is awaited.
    fd::Ref<dispatch::Thread> thread = facade->clientThread();
    // The parameter is a reference, so this empties the fixture's own member and not a copy of it.
    facade.reset();
    eventually([&] { return thread->isFinished(); });
}

// Gives each test a facade that is not set up yet, on a network that reports itself unreachable.
// That way the argument checks and refusals can be tested with no server at all.
class FacadeTest : public ::testing::Test {
protected:
    // Closing comes first, then the queued blocks are run, and the facade is dropped last. All
    // this happens in the destructor body, while the home, the network and the log still exist.
    // Closing a service that was never set up just returns false, which is ignored here.
    ~FacadeTest() override
    {
        facade->closeService();
        dispatch::drain();
        release(facade);
    }

    // Main-thread answers are queued: run them.
    bool answered(const Answer& a)
    {
        // Draining between the checks is what lets the answer arrive: the test itself occupies the
        // main thread, so a block queued there would otherwise never run.
        return eventually([&] { return a.called; }, [] { dispatch::drain(); });
    }

    // Members are built in this order and destroyed in reverse, so the home directory is there
    // before the facade is made and outlasts it.
    tov::testing::TestHome home;
    ManualNetwork network{false}; // setup never reaches out
    fd::Ref<VivUdService> facade = fd::make<VivUdService>(VuServiceManager::make());
    tov::testing::LogCapture log;
};

} // namespace

TEST(VivUdServiceNames, ValidationTable)
{
    // The name is a Value and not a string, so that a number and a nil can be passed as well as
    // text.
    struct Case {
        fd::Value name;
        bool valid;
        const char* prompt;
    };
    // The pair in the prompt is the position and length of the first illegal run. "ab c--d" stops
    // at the space, position 2 and length 1, and does not mention the dashes. The two Chinese
    // characters give 1:2, so characters are counted; their UTF-8 bytes would have given 1:6.
    // Lengths 50 and 51 sit on either side of the limit.
    const Case cases[] = {
        {fd::Value(std::string(50, 'a')), true, ""},
        {fd::Value(std::string(51, 'a')), false, "length too long( > 50)"},
        {fd::Value("a-b"), false, "illegal character in NSString at range[1:1]"},
        {fd::Value("ab c--d"), false, "illegal character in NSString at range[2:1]"},
        {fd::Value("a家家b"), false, "illegal character in NSString at range[1:2]"},
        {fd::Value("Topic_9"), true, ""},
        {fd::Value(""), false, "empty NSString"},
        {fd::Value(5), false, "not NSString"},
        {fd::Value(), false, "not NSString"},
    };
    for (const Case& c : cases) {
        // A new string for each case, so a valid name also shows that the prompt is left empty.
        std::string prompt;
        EXPECT_EQ(VivUdService::isValidTopic(c.name, &prompt), c.valid) << c.name.description();
        EXPECT_EQ(prompt, c.prompt) << c.name.description();
    }
}

TEST_F(FacadeTest, OperationsBeforeSetupAreRefusedLater)
{
    Answer a;
    // "t" is a valid topic, so the missing setup is the sole ground for refusal. It gives code
    // 101, where a bad argument gives 102.
    facade->subscribe(fd::Value("t"), recordInto(a));
    EXPECT_FALSE(a.called) << "early refusals arrive asynchronously";
    ASSERT_TRUE(answered(a));
    EXPECT_TRUE(a.onMain);
    EXPECT_FALSE(a.succ);
    EXPECT_EQ(a.error->code(), 101);
    EXPECT_EQ(a.error->localizedDescription(), std::optional<std::string>("VivUd Service NOT setup yet"));
    EXPECT_TRUE(log.has("VIVUD[1]: VivUd Service NOT setup yet"));

    bool listCalled = false;
    // The list call has a different completion: the refusal arrives as a nil array, a count of 0
    // and the same error 101.
    facade->getAliasList(fd::Value("t"), [&](const fd::Value& array, std::uint32_t count, const fd::Ref<VuError>& e) {
        listCalled = true;
        EXPECT_TRUE(array.isNil());
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(e->code(), 101);
    });
    // The block refers to a local of this test, so the test must not return before it has run.
    EXPECT_TRUE(eventually([&] { return listCalled; }, [] { dispatch::drain(); }));
}

TEST_F(FacadeTest, SetupRules)
{
    // A key that is not text is refused with a bare message, while an empty one also gets the
    // validator's reason in brackets.
    EXPECT_FALSE(facade->setupWithAppkeyOption(fd::Value(5), nullptr));
    EXPECT_TRUE(log.has("VIVUD[1]: appkey[5] is illegal"));
    EXPECT_FALSE(facade->setupWithAppkeyOption(fd::Value(""), nullptr));
    EXPECT_TRUE(log.has("VIVUD[1]: appkey[] is illegal(empty NSString)"));
    EXPECT_FALSE(facade->isSetup()) << "a refused key leaves the service as it was";

    auto option = VuSetupOption::optionWithSubKey("s", "p", "x", "a");
    EXPECT_TRUE(facade->setupWithAppkeyOption(fd::Value("key1"), option));
    EXPECT_TRUE(facade->isSetup());
    // A second setup is refused while the service is up, even with the same key.
    EXPECT_FALSE(facade->setupWithAppkeyOption(fd::Value("key1"), nullptr));
    EXPECT_TRUE(log.has("VIVUD[1]: VivUd service ALREADY setup"));
    EXPECT_TRUE(facade->closeService());
    // Closing twice is harmless: the second call returns false and logs that nothing is set up.
    EXPECT_FALSE(facade->closeService());
    EXPECT_TRUE(log.has("VIVUD[1]: VivUd Service NOT setup"));
    // Closing does not forget the key, so a different one is refused even though the service is
    // down at this point.
    EXPECT_FALSE(facade->setupWithAppkeyOption(fd::Value("key2"), nullptr));
    EXPECT_TRUE(log.has("VIVUD[1]: appkey should NOT be change once service setup"));
    EXPECT_TRUE(facade->setupAgain()) << "the kept key and option set it up again";
    dispatch::drain();
    std::string key;
    // The manager is asked on the client thread and the answer comes back through a local. Reading
    // "key1" shows that the refused "key2" was not stored.
    facade->dispatchToClientThread([&] { key = facade->manager()->appkey(); });
    dispatch::drain();
    EXPECT_EQ(key, "key1");
    std::string clientThread;
    // Blocks sent this way run on the facade's own named thread, not on the main thread.
    facade->dispatchToClientThread([&] { clientThread = dispatch::Thread::current()->name(); });
    dispatch::drain();
    EXPECT_EQ(clientThread, "zuv.ezuro.derava");
}

// The application's SIGPIPE handling survives setup, the client thread's
// work and close: the client's writes ask the system not to raise it.
TEST_F(FacadeTest, SetupLeavesSigpipeAsTheApplicationSetIt)
{
    // A handler that does nothing but has its own address, so any replacement shows up in a
    // comparison. A lambda without captures converts to the plain function pointer that sigaction
    // takes.
    struct sigaction own {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    // The previous handling is saved in `before` so that it can be put back at the end.
    ASSERT_EQ(sigaction(SIGPIPE, &own, &before), 0);
    auto handlerNow = [] {
        struct sigaction now {};
        // With a null new action, sigaction changes nothing and merely reports the current
        // handling.
        sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler;
    };

    ASSERT_TRUE(facade->setupWithAppkeyOption(fd::Value("key"), nullptr));
    dispatch::drain();
    // Atomic because the client thread writes it while the main thread polls it.
    std::atomic<bool> ran{false};
    facade->dispatchToClientThread([&] { ran = true; });
    // Waiting for the block proves that the client thread has started and done work before the
    // handler is compared.
    EXPECT_TRUE(eventually([&] { return ran.load(); }, [] { dispatch::drain(); }));
    EXPECT_EQ(handlerNow(), own.sa_handler);
    EXPECT_TRUE(facade->closeService());
    dispatch::drain();
    EXPECT_EQ(handlerNow(), own.sa_handler);

    // Signal handling belongs to the whole process, so the test's handler must not outlive the
    // test.
    sigaction(SIGPIPE, &before, nullptr);
}

TEST_F(FacadeTest, ArgumentChecks)
{
    // The service is set up first; otherwise the calls below would be refused with 101 before
    // their arguments mattered.
    ASSERT_TRUE(facade->setupWithAppkeyOption(fd::Value("key"), nullptr));
    // An empty `desc` means that the general description is expected, and a null `message` means
    // that the log line is not checked.
    struct Case {
        const char* name;
        std::function<void(VuSuccBlock)> call;
        std::optional<std::string> desc;
        const char* message;
    };
    // Both publish calls, alias, token and presence are covered. With bytes of the wrong type the
    // reason appears in the log alone and the error keeps its general text; for names and options
    // the error carries the reason too.
    const Case cases[] = {
        {"text instead of bytes", [&](VuSuccBlock b) { facade->publish(fd::Value("t"), fd::Value("text"), b); },
         std::nullopt, "VIVUD[1]: publishing data[text] is illegal(not NSData)"},
        {"bad topic", [&](VuSuccBlock b) { facade->publish(fd::Value("a-b"), data("x"), b); },
         "illegal character in NSString at range[1:1]",
         "VIVUD[1]: publishing topic[a-b] is illegal(illegal character in NSString at range[1:1])"},
        {"wrong option",
         [&](VuSuccBlock b) { facade->publish(fd::Value("t"), data("x"), fd::Value("opt"), b); },
         "option NOT VuPublishOption", "VIVUD[1]: publishing option[opt] is illegal(option NOT VuPublishOption)"},
        {"wrong publish2 option",
         [&](VuSuccBlock b) {
             // The two publish calls take different option classes. This one is a real option
             // object of the other class, so it is refused for its type and not for being plain
             // text.
             facade->publish2(fd::Value("t"), data("x"),
                              fd::Value(fd::Ref<fd::Object>(VuPublishOption::optionWithQos(1, false))), b);
         },
         "option NOT VuPublish2Option", nullptr},
        {"alert of another kind",
         [&](VuSuccBlock b) {
             // Creating the option with a number as alert succeeds. The bad alert is found when
             // publish2 is called, and is reported through the block.
             auto apn = VuApnOption::optionWithAlert(fd::Value(5));
             facade->publish2(fd::Value("t"), data("x"),
                              fd::Value(fd::Ref<fd::Object>(VuPublish2Option::optionWithApnOption(apn))), b);
         },
         "ApsOption alert is neither string nor dictionary", nullptr},
        {"bad alias", [&](VuSuccBlock b) { facade->setAlias(fd::Value(""), b); }, "empty NSString",
         "VIVUD[1]: setting alias [] is illegal(empty NSString)"},
        {"token of text", [&](VuSuccBlock b) { facade->storeDeviceToken(fd::Value("00ff"), b); }, std::nullopt,
         "VIVUD[1]: token data is illegal(not NSData)"},
        {"presence topic", [&](VuSuccBlock b) { facade->subscribePresence(fd::Value("x/p"), b); },
         "illegal character in NSString at range[1:1]", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh Answer for each case keeps an earlier result from satisfying the wait.
        Answer a;
        c.call(recordInto(a));
        ASSERT_TRUE(answered(a)) << c.name;
        EXPECT_EQ(a.error->code(), 102) << c.name;
        // Bad arguments share code 102, so the description is what tells the cases apart.
        if (c.desc)
            EXPECT_EQ(a.error->localizedDescription(), c.desc) << c.name;
        else
            EXPECT_EQ(a.error->localizedDescription(),
                      std::optional<std::string>("Call VivUd Api with illegal arguments"))
                << c.name;
        EXPECT_EQ(a.error->localizedRecoverySuggestion(), std::optional<std::string>("Modify Api Invocation arguments"));
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << c.name;
        }
    }
    log.clear();
    // report() takes no completion block, so the log is the one place where its refusal can be
    // seen. It was cleared first so that no line from the cases above can match.
    facade->report(fd::Value(3), data("x"));
    EXPECT_TRUE(log.has("VIVUD[1]: reporting action[3] is illegal(not NSString)"));
}

TEST(VuApnOption, Payloads)
{
    // The extra dictionary brings its own "aps" with the value 2. The payload drops it in favour
    // of the one built from the alert and keeps "k", which is written first.
    auto withExtra = VuApnOption::optionWithAlert(fd::Value("hi"), fd::Value(), fd::Value(), fd::Value(),
                                                  fd::Value::dictionary({{"k", fd::Value(1)}, {"aps", fd::Value(2)}}));
    auto payload = withExtra->serializedPayload(nullptr);
    ASSERT_TRUE(payload);
    EXPECT_EQ(tov::testing::text(*payload), R"({"k":1,"aps":{"alert":"hi"}})");

    // With nothing given, no empty "aps" object is written.
    auto empty = VuApnOption::optionWithAlert(fd::Value());
    EXPECT_EQ(tov::testing::text(*empty->serializedPayload(nullptr)), "{}");

    // The texts are compared exactly, so the order of the keys counts: alert, badge, sound, then
    // content-available.
    auto full = VuApnOption::optionWithAlert(fd::Value::dictionary({{"body", fd::Value("b")}}), fd::Value(3),
                                             fd::Value("ding"), fd::Value(1), fd::Value());
    EXPECT_EQ(tov::testing::text(*full->serializedPayload(nullptr)),
              R"({"aps":{"alert":{"body":"b"},"badge":3,"sound":"ding","content-available":1}})");

    fd::Ref<VuError> error;
    // On failure the result is empty and the error is filled in. The calls above pass null because
    // they do not want the error.
    EXPECT_FALSE(VuApnOption::optionWithAlert(fd::Value(1))->serializedPayload(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 102);
    EXPECT_EQ(error->localizedDescription(),
              std::optional<std::string>("ApsOption alert is neither string nor dictionary"));
}

// ---- end to end ----

namespace {

// The CONNECT the client must send after registration. 0x1d is 29: 12 bytes of protocol name,
// level, flags and keep-alive, then 5 for "cid", 6 for "user" and 6 for "pass", each with its
// two-byte length. With the two header bytes that makes 31. The login strings must match the reply
// queued in the fixture.
const std::string kServiceConnect = hex("10 1d 00 06 4d 51 49 73 64 70 13 c2 01 22 00 03") + "cid" + hex("00 04") + "user" +
                             hex("00 04") + "pass";
// A PUBLISH at QoS 0, so it has no message id. 0x1b is 27: two length bytes, 20 for the topic
// (0x14) and 5 of payload.
const std::string kTrackReport = hex("30 1b 00 14") + "$$yreport/conn_track" + hex("01 00 03 02 03");


// Runs the real client against local DNS, HTTPS and broker peers under a virtual clock.
// Declaration order matters: the servers come first, since the settings read their ports, and the
// manager and facade come after the settings they depend on.
class PushEndToEnd : public ::testing::Test {
protected:
    PushEndToEnd()
    {
        dns.setRecords({{"localhost", "127.0.0.1"}});
        // The system resolver is replaced by one that finds nothing, so host names can be resolved
        // through the test's DNS server alone.
        VuDns::setSystemResolver([](std::string_view) { return std::string(); });
        // One registration reply is queued. A test that makes the client register again has to
        // push another one first.
        registration.push({LoopbackServer::Action::Reply,
                           LoopbackServer::response(200, R"({"c":"cid","u":"user","p":"pass","d":"dev"})")});
        // Each reply sends the client to the test broker. Ten leave a margin for reconnects: the
        // longest test makes seven attempts, the first, five after failures and one after coming
        // back online.
        for (int i = 0; i < 10; ++i)
            ticket.push({LoopbackServer::Action::Reply,
                         LoopbackServer::response(200, R"({"c":"tcp://localhost:)" + std::to_string(broker.port()) +
                                                           "\"}")});
        observer = fd::NotificationCenter::defaultCenter().addObserver(
            "", fd::Value(), [this](const fd::Notification& n) {
                // Other notifications are ignored before the lock is taken.
                if (n.name != kVuDidReceiveMessageNotification && n.name != kVuConnectionStatusChangedNotification)
                    return;
                std::lock_guard lock(mutex);
                posted.push_back(n.name);
                // A status change carries no message, so it adds its name to `posted` and leaves
                // the message fields alone.
                if (auto message = n.object.objectAs<VuMessage>()) {
                    messages.push_back(message);
                    mainThread = dispatch::Thread::isMainThread();
                    // A snapshot of what the broker had received at this moment. The test searches
                    // it later to prove that the PUBACK had not been sent yet.
                    receivedWhenNotified = broker.received();
                }
            });
    }

    ~PushEndToEnd() override
    {
        // The observer goes first because its block captures this fixture, and closing the service
        // may still post status changes.
        fd::NotificationCenter::defaultCenter().removeObserver(observer);
        facade->closeService();
        std::atomic<bool> closed{false};
        // A marker block queued behind the close: once it has run, the client thread has got past
        // the work queued before it.
        facade->dispatchToClientThread([&] { closed = true; });
        // Time is virtual here, so it must be moved by hand or timed work on the client thread
        // would never come due.
        eventually([&] { return closed.load(); }, [&] { clock.advance(0.5); });
        release(facade);
        VuDns::setSystemResolver(nullptr);
    }

    void pump() { dispatch::drain(); }

    // Moves time in small steps until the client waits `seconds` before its next try.
    bool waitsFor(double seconds)
    {
        // The delay is optional, so having no wait pending does not count as a match. The steps of
        // 0.25 s are much smaller than the shortest wait of 2 s, so a wait is seen before the
        // clock runs past it.
        return eventually([&] { return manager->pendingDelay() == std::optional<double>(seconds); },
                          [&] { clock.advance(0.25); });
    }

    tov::testing::TestHome home;
    // Stands in for real time, so waits of up to 500 s pass at once.
    dispatch::VirtualClock clock;
    ManualNetwork network{true};
    tov::testing::DnsResponder dns;
    LoopbackServer registration{LoopbackServer::Tls{tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem}};
    LoopbackServer ticket{LoopbackServer::Tls{tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem}};
    ScriptedBroker broker{[] {
        ScriptedBroker::Options o;
        o.tls = ScriptedBroker::Tls{tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem};
        return o;
    }()};
    ScopedSetting dnsServer{"vivud.dns.server", "127.0.0.1"};
    // The responder's port is known once it has been built, which is why `dns` is declared above.
    ScopedSetting dnsPort{"vivud.dns.port", std::to_string(dns.port())};
    ScopedSetting regHost{"vivud.reg.host", "localhost"};
    ScopedSetting regPort{"vivud.reg.port", std::to_string(registration.port())};
    ScopedSetting ticketHost{"vivud.ticket.host", "localhost"};
    ScopedSetting ticketPort{"vivud.ticket.port", std::to_string(ticket.port())};
    // Every endpoint and fallback stays on this machine.
    ScopedSetting brokerHost{"vivud.broker.host", "localhost"};
    ScopedSetting brokerPort{"vivud.broker.port", std::to_string(broker.port())};
    ScopedSetting brokerFallback{"vivud.broker.fallback", "127.0.0.1"};
    ScopedSetting regFallback{"vivud.reg.fallback", "127.0.0.1"};
    ScopedSetting ticketFallback{"vivud.ticket.fallback", "127.0.0.1"};
    ScopedSetting tokenHost{"vivud.token.host", "localhost"};
    ScopedSetting tokenFallback{"vivud.token.fallback", "127.0.0.1"};
    // Kept beside the facade so that tests can read the pending delay and its index directly.
    fd::Ref<VuServiceManager> manager = VuServiceManager::make();
    fd::Ref<VivUdService> facade = fd::make<VivUdService>(manager);
    fd::ObserverToken observer = 0;
    // Guards the four members below. The observer writes them and the test reads them, possibly on
    // different threads.
    std::mutex mutex;
    std::vector<std::string> posted;
    std::vector<fd::Ref<VuMessage>> messages;
    bool mainThread = false;
    std::string receivedWhenNotified;
};

} // namespace

TEST_F(PushEndToEnd, SetupToMessagesAndBackOff)
{
    ASSERT_TRUE(facade->setupWithAppkeyOption(fd::Value("appkey1"), nullptr));

    // Registration and ticket over HTTPS, then CONNECT over TLS.
    ASSERT_TRUE(broker.waitForBytes(kServiceConnect.size()));
    // Compared as hex so that a mismatch is readable in the test output.
    EXPECT_EQ(toHex(broker.received()), toHex(kServiceConnect));
    auto reg = registration.received();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ((*objectFromJSONString(reg[0].body))["a"].text(), "appkey1");
    auto tickets = ticket.received();
    ASSERT_EQ(tickets.size(), 1u);
    // The client id from the registration reply reappears in the ticket request, which shows that
    // the two steps are chained.
    EXPECT_EQ((*objectFromJSONString(tickets[0].body))["c"].text(), "cid");

    // Cleared before the answer goes out, so whatever arrives next is the client's reaction to it.
    broker.clearReceived();
    // A CONNACK with return code 0: the login is accepted.
    broker.send(hex("20 02 00 00"));
    ASSERT_TRUE(broker.waitForBytes(kTrackReport.size()));
    EXPECT_EQ(toHex(broker.received()), toHex(kTrackReport)) << "conn_track: 5 bytes";
    ASSERT_TRUE(eventually([&] { return facade->connected(); }, [&] { pump(); }));

    // A subscription answered on the main thread.
    broker.clearReceived();
    Answer subscribed;
    facade->subscribe(fd::Value("news"), recordInto(subscribed));
    // Two header bytes and 0x0f, that is 15, of content: 8 for the message id, 6 for "news" with
    // its length and 1 for the QoS. Message ids take eight bytes here, not the two of standard
    // MQTT, so the topic starts at offset 10.
    ASSERT_TRUE(broker.waitForBytes(2 + 15));
    std::string subscribe = broker.received();
    EXPECT_EQ(toHex(subscribe.substr(0, 2)), "82 0f");
    EXPECT_EQ(subscribe.substr(10), hex("00 04") + "news" + hex("01"));
    // The SUBACK repeats the id taken from bytes 2 to 9 of the request and adds the granted QoS,
    // hence a length of 9. The id has to be copied, since the client chose it.
    broker.send(hex("90 09") + subscribe.substr(2, 8) + hex("01"));
    ASSERT_TRUE(eventually([&] { return subscribed.called; }, [&] { pump(); }));
    EXPECT_TRUE(subscribed.succ);
    EXPECT_TRUE(subscribed.onMain);
    // Success also delivers an error object, with code 0 and the text "succ", so a callback must
    // look at the code and not at whether the object exists.
    EXPECT_EQ(subscribed.error->code(), 0);
    EXPECT_EQ(subscribed.error->localizedDescription(), std::optional<std::string>("succ"));
    ASSERT_TRUE(subscribed.error->userInfo().isDictionary());

    // A QoS 1 message is notified on the main thread, then acknowledged.
    broker.clearReceived();
    // 0x32 is a PUBLISH at QoS 1, and 0x13 is 19: 6 for the topic, 8 for the id and 5 for "hello".
    broker.send(hex("32 13 00 04") + "news" + id8(77) + "hello");
    const std::string puback = hex("40 08") + id8(77);
    // The main queue must be pumped here. The acknowledgement waits for the notification, and that
    // needs the main thread.
    ASSERT_TRUE(eventually([&] { return broker.received().find(puback) != std::string::npos; }, [&] { pump(); }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]->topic(), "news");
        EXPECT_EQ(tov::testing::text(messages[0]->data()), "hello");
        EXPECT_TRUE(mainThread);
        EXPECT_EQ(receivedWhenNotified.find(puback), std::string::npos) << "the PUBACK follows the notification";
    }

    // Failures in a row wait 2, 5, 20, 300 and 300 s.
    for (double expected : {2.0, 5.0, 20.0, 300.0, 300.0}) {
        // Counted before the connection is cut, so that the wait below needs a new one.
        std::size_t before = broker.connections();
        broker.close();
        ASSERT_TRUE(waitsFor(expected)) << expected;
        clock.advance(expected);
        ASSERT_TRUE(broker.waitForConnections(before + 1)) << expected;
        // The new CONNECT is left unanswered on purpose. Without a CONNACK the attempt is not a
        // success, so the next close counts as a further failure in the row.
        ASSERT_TRUE(broker.waitForBytes(kServiceConnect.size()));
    }
    ASSERT_TRUE(eventually([&] { return !facade->connected(); }, [&] { pump(); }));

    // Offline: 500 s, and the index does not move.
    network.set(false);
    ASSERT_TRUE(waitsFor(500));
    EXPECT_EQ(manager->delayConnectTimeIntervalIndex(), 4);
    // Back online: the change restarts the attempt at once.
    std::size_t before = broker.connections();
    network.set(true);
    ASSERT_TRUE(broker.waitForConnections(before + 1));
    ASSERT_TRUE(broker.waitForBytes(kServiceConnect.size()));
    broker.clearReceived();
    broker.send(hex("20 02 00 00"));
    // The report shows that the login was completed. Closing any earlier would be one more failure
    // in the old row and not the first of a new one.
    ASSERT_TRUE(broker.waitForBytes(kTrackReport.size()));
    // After a success the next failure waits 2 s again.
    broker.close();
    ASSERT_TRUE(waitsFor(2));
    std::lock_guard lock(mutex);
    // The connection came up, was lost, came up again and was lost again. A lower bound is used,
    // so the exact number of notifications stays open.
    EXPECT_GE(std::count(posted.begin(), posted.end(), kVuConnectionStatusChangedNotification), 3);
}

TEST_F(PushEndToEnd, RefusedLoginDropsTheCredentials)
{
    ASSERT_TRUE(facade->setupWithAppkeyOption(fd::Value("appkey1"), nullptr));
    ASSERT_TRUE(broker.waitForBytes(kServiceConnect.size()));
    // Queued before the refusal is sent, so the reply is ready when the client registers again. It
    // has no "d", which makes the device id check below meaningful.
    registration.push({LoopbackServer::Action::Reply,
                       LoopbackServer::response(200, R"({"c":"cid2","u":"user2","p":"pass2"})")});
    // A CONNACK with return code 5, which in MQTT means not authorised.
    broker.send(hex("20 02 00 05"));
    // A refused login is followed by the same first wait of 2 s as a lost connection.
    ASSERT_TRUE(waitsFor(2));
    clock.advance(2);
    // Registration again (the device id kept), then a CONNECT with the new login.
    ASSERT_TRUE(eventually([&] { return registration.received().size() == 2; }, [&] { pump(); }));
    // The first reply gave "dev", and the second request sends it back although the rest of the
    // login was dropped.
    EXPECT_EQ((*objectFromJSONString(registration.received()[1].body))["d"].text(), "dev");
    ASSERT_TRUE(broker.waitForConnections(2));
    ASSERT_TRUE(broker.waitForBytes(10));
    // The first CONNECT holds "user" followed by a length byte, so "user2" can come from the new
    // login alone.
    EXPECT_NE(broker.received().find("user2"), std::string::npos);
}

// The transfer centre against a scripted server on loopback (chat host
// 127.0.0.1): when it counts as signed in, which failed logins it remembers,
// its schedule of new attempts on a virtual clock, and the messages it
// neither answers nor stores. The server's script runs on a thread of its own
// while the main loop turns, since the centre hears its stream on the main queue.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/NetworkUtil.h"
#include "dispatch/Clock.h"
#include "foundation/NotificationCenter.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "storage/VORDBHelper.h"
#include "support/MainLoopPump.h"
#include "support/QueryPlans.h"
#include "support/ScopedEnvironment.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kScriptedUser = "13800000009";
constexpr const char* kScriptedFriend = "13900000009";
constexpr const char* kScriptedPassword = "123456";
const std::string kScriptedOpening = "to='127.0.0.1'>";
const std::string kScriptedBind = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>";

std::string attributeOf(const std::string& element, const std::string& name)
{
    auto parsed = XMLElement::initWithXMLString(element);
    if (!parsed.ok())
        return {};
    return (*parsed)->attributeStringValueForName(name).value_or("");
}

// A loopback port bound and never listened on.
struct ClosedPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    ClosedPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

class TransfersCenterScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.set("TOV_CHAT_HOST", "127.0.0.1");
        env_.set("TOV_CHAT_PORT", std::to_string(peer_.port()));
        env_.set("TOV_CHAT_REQUIRETLS", "false");
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        setNetwork(true);
        token_ = fd::NotificationCenter::defaultCenter().addObserver(kVORTalkConnectNotification, fd::Value(),
                                                                     [this](const fd::Notification& n) {
                                                                         std::lock_guard lock(mutex_);
                                                                         connected_.push_back(n.object.boolValue());
                                                                     });
    }
    void TearDown() override
    {
        fd::NotificationCenter::defaultCenter().removeObserver(token_);
        center()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
        net::ReachabilityService::shared()->setSource(previous_);
    }

    static fd::Ref<VORTalkTransfersCenter> center() { return VORTalkTransfersCenter::shareCenter(); }

    void setNetwork(bool up)
    {
        source_->setFlags(up ? net::kReachabilityReachable : 0);
        auto util = NetworkUtil::shareUtil();
        dispatch::drain();
        util->kReachabilityChange({});
    }

    // Runs the server's part while the main loop turns; true once it ended.
    bool serve(const std::function<void(ScriptedPeer&)>& script)
    {
        std::atomic<bool> done{false};
        std::thread server([&] {
            script(peer_);
            done = true;
        });
        bool ended = runMainLoopUntil([&] { return done.load(); }, std::chrono::seconds(40));
        server.join();
        return ended;
    }

    // The server's side up to the features of the first opening.
    static void open(ScriptedPeer& peer, const std::string& offered)
    {
        ASSERT_TRUE(peer.accept());
        ASSERT_FALSE(peer.readUntil(kScriptedOpening).empty());
        peer.send(serverOpening("s1", "1.0", "127.0.0.1") + features(offered));
    }

    // A DIGEST-MD5 login the server accepts, then the new opening with `offered`.
    static void digestLogin(ScriptedPeer& peer, const std::string& offered)
    {
        ASSERT_FALSE(peer.readElement("auth").empty());
        peer.send(saslElement("challenge", base64("realm=\"127.0.0.1\",nonce=\"n1\",qop=\"auth\",charset=utf-8,"
                                                  "algorithm=md5-sess")));
        std::string proof = digestServerProof(peer.readElement("response"), kScriptedPassword);
        ASSERT_FALSE(proof.empty());
        peer.send(saslElement("challenge", base64("rspauth=" + proof)));
        ASSERT_FALSE(peer.readElement("response").empty());
        peer.send(saslElement("success"));
        ASSERT_FALSE(peer.readUntil(kScriptedOpening).empty());
        peer.send(serverOpening("s2", "1.0", "127.0.0.1") + features(offered));
    }

    // A whole login that ends bound.
    static void healthyLogin(ScriptedPeer& peer)
    {
        ASSERT_NO_FATAL_FAILURE(open(peer, mechanisms({"DIGEST-MD5"})));
        ASSERT_NO_FATAL_FAILURE(digestLogin(peer, kScriptedBind));
        std::string bind = peer.readElement("iq");
        peer.send("<iq type='result' id='" + attributeOf(bind, "id") +
                  "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + std::string(kScriptedUser) +
                  "@127.0.0.1/tov</jid></bind></iq>");
    }

    bool waitReady()
    {
        return runMainLoopUntil([] { return center()->isReady(); });
    }

    // Waits until the centre's stream is down and the centre has heard of it.
    bool waitDown()
    {
        bool down = runMainLoopUntil([] {
            auto stream = center()->xmppStream();
            return stream && stream->isDisconnected();
        });
        dispatch::drain();
        return down && !center()->isReady();
    }

    std::optional<bool> send(const fd::Ref<VORTalkData>& message)
    {
        std::optional<bool> result;
        center()->sendMessage(message, [&](bool ok) { result = ok; });
        runMainLoopUntil([&] { return result.has_value(); });
        return result;
    }

    std::vector<bool> connectedPosts()
    {
        std::lock_guard lock(mutex_);
        return connected_;
    }

    ScriptedPeer peer_;
    TestHome home_;
    ScopedEnvironment env_;
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    std::shared_ptr<net::ReachabilitySource> previous_;
    fd::ObserverToken token_{};
    std::mutex mutex_;
    std::vector<bool> connected_;
};

} // namespace

// A server that offers no login this centre may use: nothing is written
// before a login, the send fails at status 3 and "connected" is never posted.
TEST_F(TransfersCenterScripted, NoUsableLoginWritesNoStanzaAndSendsNothing)
{
    struct Case {
        const char* name;
        bool requireTLS;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {"PLAIN only, without TLS", false, mechanisms({"PLAIN"})},
        {"PLAIN only, TLS required", true, mechanisms({"PLAIN"})},
        {"starttls stripped, TLS required", true, mechanisms({"DIGEST-MD5", "PLAIN"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("TOV_CHAT_REQUIRETLS", c.requireTLS ? "true" : "false");
        dispatch::VirtualClock clock; // no new attempt while this case runs
        center()->LoginChatServer(kScriptedUser, kScriptedPassword);
        std::string wire;
        ASSERT_TRUE(serve([&](ScriptedPeer& peer) {
            open(peer, c.offered);
            wire = peer.readToEnd(); // the centre ends the connection
        }));
        EXPECT_EQ(wire.find("<auth"), std::string::npos) << wire;
        EXPECT_TRUE(waitDown());

        auto message = chatOutgoing(VORTalkTypeText, "hello", kScriptedUser, kScriptedFriend, "B");
        EXPECT_EQ(send(message), false);
        EXPECT_TRUE(chatRowReaches(message->talkId, VORTalkStatusFailed));
        EXPECT_EQ(wire.find("<message"), std::string::npos) << wire;
        for (bool posted : connectedPosts())
            EXPECT_FALSE(posted) << "\"connected\" was posted without a login";
        center()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    }
}

// Only a SASL failure naming the credentials is remembered; a refused bind
// or a passing SASL failure is tried again, and the next login succeeds.
TEST_F(TransfersCenterScripted, OnlyRefusedCredentialsStopTheAttempts)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> fault;
        bool triedAgain;
    };
    const auto answerAuth = [](std::string reply) {
        return [reply](ScriptedPeer& peer) {
            ASSERT_FALSE(peer.readElement("auth").empty());
            peer.send(reply);
        };
    };
    const std::vector<Case> cases = {
        {"four refused binds",
         [](ScriptedPeer& peer) {
             ASSERT_NO_FATAL_FAILURE(digestLogin(peer, kScriptedBind));
             for (int i = 0; i < 4; ++i) {
                 std::string bind = peer.readElement("iq");
                 ASSERT_FALSE(bind.empty()) << i;
                 peer.send("<iq type='error' id='" + attributeOf(bind, "id") +
                           "'><error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                           "</error></iq>");
             }
         },
         true},
        {"a temporary SASL failure",
         answerAuth("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><temporary-auth-failure/></failure>"), true},
        {"a stream error",
         answerAuth("<stream:error><internal-server-error xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                    "</stream:error></stream:stream>"),
         true},
        // A password of its own: the refusal it leaves behind touches no other test.
        {"not authorized", answerAuth("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch::VirtualClock clock;
        center()->LoginChatServer(kScriptedUser, c.triedAgain ? kScriptedPassword : "refused-password");
        ASSERT_TRUE(serve([&](ScriptedPeer& peer) {
            ASSERT_NO_FATAL_FAILURE(open(peer, mechanisms({"DIGEST-MD5"})));
            c.fault(peer);
            peer.readToEnd();
        }));
        ASSERT_TRUE(waitDown());
        auto failed = center()->xmppStream();
        clock.advance(VORTalkTransfersCenter::reconnectDelay(0));
        if (!c.triedAgain) {
            dispatch::drain();
            EXPECT_EQ(center()->xmppStream(), failed) << "refused credentials are not tried again";
            center()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
            continue;
        }
        ASSERT_TRUE(serve(healthyLogin));
        EXPECT_TRUE(waitReady());
        EXPECT_NE(center()->xmppStream(), failed);
        center()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    }
}

// Waits of 2, 5, 10, 30 and 60 s, then every 60 s; none while the network
// is down, and one at once when it returns.
TEST_F(TransfersCenterScripted, AttemptsWaitLongerEachTimeAndResumeWithTheNetwork)
{
    const std::vector<double> waits = {2, 5, 10, 30, 60, 60, 60};
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(VORTalkTransfersCenter::reconnectDelay(i), waits[i]) << i;

    dispatch::VirtualClock clock;
    // A port held without listening: every attempt is refused at once.
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    env_.set("TOV_CHAT_PORT", std::to_string(closed.port));
    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitDown());
        auto failed = center()->xmppStream();
        if (i == 1) {
            // A reachability notice that changes nothing is no return.
            setNetwork(true);
            EXPECT_EQ(center()->xmppStream(), failed) << "a notice without a change tried at once";
        }
        clock.advance(waits[i] - 0.5);
        EXPECT_EQ(center()->xmppStream(), failed) << "an attempt came early";
        clock.advance(0.5);
        EXPECT_NE(center()->xmppStream(), failed) << "no attempt after " << waits[i] << " s";
    }
    ASSERT_TRUE(waitDown());
    setNetwork(false);
    auto failed = center()->xmppStream();
    clock.advance(120);
    EXPECT_EQ(center()->xmppStream(), failed) << "no attempt while the network is down";
    setNetwork(true);
    dispatch::drain();
    EXPECT_NE(center()->xmppStream(), failed) << "the network's return tries at once";
}

// A bounce of type "error" gets no receipt and no row; the message after it does.
TEST_F(TransfersCenterScripted, AnErrorMessageIsNeitherAnsweredNorStored)
{
    // Announced from the write queue, read here.
    std::mutex mutex;
    std::vector<fd::Ref<VORTalkData>> announced;
    const auto stored = [&] {
        std::lock_guard lock(mutex);
        return announced;
    };
    auto observer = fd::NotificationCenter::defaultCenter().subscribe(
        kVORTalkNewMenssageNotification, fd::Value(), [&](const fd::Notification& n) {
            std::lock_guard lock(mutex);
            announced.push_back(n.object.objectAs<VORTalkData>());
        });
    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    ASSERT_TRUE(serve(healthyLogin));
    ASSERT_TRUE(waitReady());
    const std::string from = std::string(kScriptedFriend) + "@127.0.0.1/phone";
    const std::string to = std::string(kScriptedUser) + "@127.0.0.1";
    auto chat = [&](const std::string& type, const std::string& id, const std::string& body) {
        return "<message type='" + type + "' from='" + from + "' to='" + to + "' id='" + id + "'><body>" + body +
               "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>B</value>"
               "</property></properties><subject>text</subject><request xmlns='urn:xmpp:receipts'/>" +
               (type == "error" ? "<error type='cancel'><service-unavailable "
                                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                                : "") +
               "</message>";
    };
    std::vector<std::string> answers;
    ASSERT_TRUE(serve([&](ScriptedPeer& peer) {
        peer.send(chat("error", "41", "bounced"));
        peer.send(chat("chat", "42", "real"));
        // The real message gets the application receipt and the delivery receipt.
        for (int i = 0; i < 2; ++i)
            answers.push_back(peer.readElement("message"));
    }));
    ASSERT_TRUE(runMainLoopUntil([&] { return !stored().empty(); }));
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers) {
        EXPECT_EQ(attributeOf(answer, "id"), "42") << answer;
        EXPECT_EQ(answer.find("41"), std::string::npos) << answer;
    }
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]->content(), "real");
}

// The send waits for its stanza's write: a row is marked sent once the
// stanza went out on the signed-in stream.
TEST_F(TransfersCenterScripted, AMessageIsMarkedSentAfterItsWrite)
{
    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    ASSERT_TRUE(serve(healthyLogin));
    ASSERT_TRUE(waitReady());
    auto message = chatOutgoing(VORTalkTypeText, "hello", kScriptedUser, kScriptedFriend, "B");
    EXPECT_EQ(send(message), true);
    EXPECT_TRUE(chatRowReaches(message->talkId, VORTalkStatusSent));
    std::string written;
    ASSERT_TRUE(serve([&](ScriptedPeer& peer) { written = peer.readElement("message"); }));
    EXPECT_EQ(attributeOf(written, "id"), std::to_string(message->talkId)) << written;
    EXPECT_TRUE(connectedPosts().size() >= 1 && connectedPosts().back());
}

// A login makes sure of the message table: one of an earlier version, without
// the indexes of the chat's queries, gains them and keeps its rows.
TEST_F(TransfersCenterScripted, ALoginGivesAnOldMessageTableItsIndexes)
{
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    for (const std::string& name : indexesOf(helper->dbPath(), "VORTalkData"))
        ASSERT_TRUE(helper->executeSQL("DROP INDEX \"" + name + "\""));
    ASSERT_TRUE(helper->insertToDB(chatOutgoing(VORTalkTypeText, "kept", kScriptedUser, kScriptedFriend, "B")));
    ASSERT_TRUE(indexesOf(helper->dbPath(), "VORTalkData").empty());

    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    EXPECT_EQ(indexesOf(helper->dbPath(), "VORTalkData"),
              (std::vector<std::string>{"VORTalkData_conversation", "VORTalkData_page", "VORTalkData_unread"}));
    EXPECT_EQ(helper->rowCount(VORTalkData::staticClass(), OrmWhere("content=?", {fd::Value("kept")})), 1);
}

namespace {

// A delivery receipt from the scripted friend naming `id`, with a delay stamp when given.
std::string scriptedReceipt(const std::string& id, const std::optional<std::string>& stamp = std::nullopt)
{
    return "<message type='chat' from='" + std::string(kScriptedFriend) + "@127.0.0.1/phone' to='" +
           std::string(kScriptedUser) + "@127.0.0.1' id='r" + id + "'><received xmlns='urn:xmpp:receipts' id='" + id +
           "'/>" + (stamp ? "<delay xmlns='urn:xmpp:delay' from='127.0.0.1' stamp='" + *stamp + "'/>" : "") +
           "</message>";
}

// The talkIds the receipt notifications named, in order (0: nothing marked).
struct PostedReceipts {
    PostedReceipts()
        : subscription(fd::NotificationCenter::defaultCenter().subscribe(
              kVORTalkReceiptNotification, fd::Value(), [this](const fd::Notification& n) {
                  {
                      std::lock_guard lock(mutex);
                      talkIds.push_back(n.object.unsignedLongLongValue());
                  }
                  dispatch::Queue::main()->async([] {});
              }))
    {}
    std::vector<std::uint64_t> snapshot()
    {
        std::lock_guard lock(mutex);
        return talkIds;
    }
    std::mutex mutex;
    std::vector<std::uint64_t> talkIds;
    fd::Subscription subscription;
};

} // namespace

// A receipt marks its message only when that was sent, and not when the
// message is younger than the receipt: the delay stamp of a receipt the
// server held says when it was made, to the second or finer.
TEST_F(TransfersCenterScripted, AReceiptMarksOnlyASentMessageNoYoungerThanItself)
{
    PostedReceipts posted;
    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    ASSERT_TRUE(serve(healthyLogin));
    ASSERT_TRUE(waitReady());
    // 2024-05-01T08:30:00.5Z
    const std::string sentAt = "1714552200.500000";
    struct Case {
        const char* name;
        std::uint32_t status;
        bool known;
        std::optional<std::string> stamp;
        bool marks;
    };
    const std::vector<Case> cases = {
        {"sent, no stamp", VORTalkStatusSent, true, std::nullopt, true},
        {"failed", VORTalkStatusFailed, true, std::nullopt, false},
        {"still sending", VORTalkStatusSending, true, std::nullopt, false},
        {"unknown id", VORTalkStatusSent, false, std::nullopt, false},
        {"stamped a second before", VORTalkStatusSent, true, "2024-05-01T08:29:59Z", false},
        {"stamped the same second", VORTalkStatusSent, true, "2024-05-01T08:30:00Z", true},
        {"stamped newer", VORTalkStatusSent, true, "2024-05-01T08:31:00Z", true},
        {"stamped in ms, before", VORTalkStatusSent, true, "2024-05-01T08:30:00.498Z", false},
        {"stamped in ms, after", VORTalkStatusSent, true, "2024-05-01T08:30:00.501Z", true},
        {"stamped before, east of UTC", VORTalkStatusSent, true, "2024-05-01T16:29:00+08:00", false},
        {"stamped after, west of UTC", VORTalkStatusSent, true, "2024-05-01T03:31:00-05:00", true},
        {"stamp unreadable", VORTalkStatusSent, true, "yesterday", false},
        {"stamp without a zone", VORTalkStatusSent, true, "2024-05-01T08:31:00", false},
    };
    auto helper = VORDBHelper::shareDBHelper();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto row = chatOutgoing(VORTalkTypeText, c.name, kScriptedUser, kScriptedFriend, "B");
        row->status = c.status;
        row->time = sentAt;
        ASSERT_TRUE(helper->insertToDB(row));
        const std::string id = c.known ? std::to_string(row->talkId) : "4000000000";
        ASSERT_TRUE(serve([&](ScriptedPeer& peer) { peer.send(scriptedReceipt(id, c.stamp)); }));
        ASSERT_TRUE(turnMainLoopUntil([&] { return posted.snapshot().size() == i + 1; }));
        EXPECT_EQ(posted.snapshot()[i], c.marks ? row->talkId : 0u);
        VORTalkData::writeQueue()->sync([] {});
        EXPECT_EQ(chatRowOf(row->talkId)->receipts, c.marks ? 1u : 0u);
    }
}

// The peer may answer before the stream has finished writing the message: the
// receipt waits for the send's outcome, and marks the message once it is sent.
TEST_F(TransfersCenterScripted, AReceiptBeforeTheWriteEndsMarksTheMessageOnceSent)
{
    PostedReceipts posted;
    center()->LoginChatServer(kScriptedUser, kScriptedPassword);
    ASSERT_TRUE(serve(healthyLogin));
    ASSERT_TRUE(waitReady());
    auto wire = std::make_shared<RecordingStreamDelegate>();
    center()->xmppStream()->addDelegate(wire, dispatch::Queue::serial("scripted.wire"));
    // More than the socket buffers hold while the server reads nothing.
    auto message =
        chatOutgoing(VORTalkTypeText, std::string(std::size_t(8) << 20, 'x'), kScriptedUser, kScriptedFriend, "B");
    std::optional<bool> sent;
    center()->sendMessage(message, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(runMainLoopUntil([&] { return wire->count("DidSendMessage") == 1; }));

    ASSERT_TRUE(serve([&](ScriptedPeer& peer) { peer.send(scriptedReceipt(std::to_string(message->talkId))); }));
    ASSERT_TRUE(runMainLoopUntil([&] { return wire->count("DidReceiveMessage") == 1; }));
    dispatch::drain();
    ASSERT_FALSE(sent.has_value()) << "the write ended before the receipt came";
    EXPECT_TRUE(posted.snapshot().empty()) << "judged while the message was still going";

    std::string written;
    ASSERT_TRUE(serve([&](ScriptedPeer& peer) { written = peer.readElement("message", std::chrono::seconds(30)); }));
    EXPECT_EQ(attributeOf(written, "id"), std::to_string(message->talkId));
    ASSERT_TRUE(runMainLoopUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    ASSERT_TRUE(turnMainLoopUntil([&] { return !posted.snapshot().empty(); }));
    EXPECT_EQ(posted.snapshot(), std::vector<std::uint64_t>{message->talkId});
    VORTalkData::writeQueue()->sync([] {});
    EXPECT_EQ(chatRowOf(message->talkId)->receipts, 1u);
}

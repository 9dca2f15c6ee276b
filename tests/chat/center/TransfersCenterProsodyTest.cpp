// The transfer centre as user A against prosody (VirtualHost "localhost", the
// chat host setting) and the devserver for uploads; B and a third account C
// are plain streams of the test: B reads what A sends field by field and
// answers, C sends crafted stanzas (a spoofed receipt).
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "chat/VoiceConversion.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandelClient.h"
#include "dispatch/Clock.h"
#include "foundation/NotificationCenter.h"
#include "graphics/PngCodec.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "storage/QMFileCache.h"
#include "storage/VORDBHelper.h"
#include "support/MainLoopPump.h"
#include "support/ScopedEnvironment.h"
#include "tools/devserver/DevServerProcess.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <regex>

using namespace tov;
using namespace tov::testing;

namespace {

// The crafted stanzas and the expected XML below spell out the addresses of kUserA and kUserB as
// literals (13800000002@localhost, 13900000001@localhost), so a change to either constant has to
// be carried into those strings as well.
constexpr const char* kUserA = "13800000002";
constexpr const char* kUserB = "13900000001";
constexpr const char* kUserC = "13900000002";
constexpr const char* kPassword = "123456";

fd::Ref<VORTalkData> rowOf(std::uint32_t talkId)
{
    return chatRowOf(talkId);
}

// Builds a message from A to B. The friend name and head URL set here come back as the cname and
// friendHeadUrl properties that the first test compares, so the values are part of its expected
// stanza. Tests that need the row in the database without a send call formatInsertToDB on the
// result themselves.
fd::Ref<VORTalkData> outgoing(std::uint32_t type, std::string content)
{
    auto m = chatOutgoing(type, std::move(content), kUserA, kUserB, "李静");
    m->friendHeadUrl = "http://h/lijing.png";
    return m;
}

// The properties of a received stanza by name.
std::map<std::string, std::string> propertiesOf(const fd::Ref<XMLElement>& message)
{
    // A stanza without a properties element gives an empty map, so a lookup with [] yields "" and
    // the comparison fails instead of crashing. Each property must hold both a name and a value
    // child; an element without text counts as "", and a repeated name keeps its last value.
    std::map<std::string, std::string> out;
    auto properties = message->elementForName("properties");
    if (!properties)
        return out;
    for (const auto& p : properties->elementsForName("property"))
        out[p->elementForName("name")->stringValue().value_or("")] =
            p->elementForName("value")->stringValue().value_or("");
    return out;
}

// Drives the process-wide transfer centre through a real login and checks each result from several
// sides: the completion, the database row, the posted notifications and what B receives. SetUp
// points the centre at the shared prosody and the devserver, swaps in a reachability source the
// test controls and starts recording three notifications. The centre answers on the main queue, so
// tests pump the main loop while they wait for it.
class TransfersCenterProsody : public ChatCenterSuite {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devserver_) << "the devserver did not start";
        ASSERT_TRUE(prosody().started()) << prosody().output();
        for (const char* user : {kUserA, kUserB, kUserC})
            ASSERT_TRUE(prosody().registerUser(user, "localhost", kPassword));
        // Host and port go into the environment before any login. Tests that run a prosody of
        // their own overwrite the port afterwards, and must do so before they call loginA.
        env_.set("TOV_CHAT_HOST", "localhost");
        env_.set("TOV_CHAT_PORT", std::to_string(prosody().port()));
        QandelClient::registeriOSClient(devserver_->appKey(), devserver_->appSecret(), devserver_->apiUrl());
        // The reachability service is shared by the whole process. setSource hands back the source
        // it replaces, which is kept so that TearDown can put it back for the tests that follow.
        // setNetwork works on source_, so the swap comes first.
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        setNetwork(true);
        for (const char* name :
             {kVORTalkConnectNotification, kVORTalkReceiptNotification, kVORTalkNewMenssageNotification}) {
            tokens_.push_back(fd::NotificationCenter::defaultCenter().addObserver(
                name, fd::Value(), [this](const fd::Notification& n) {
                    {
                        // The lock covers the append alone and is released before the main queue
                        // is woken, so a predicate that then calls postedOf does not have to wait
                        // for this observer.
                        std::lock_guard lock(mutex_);
                        posted_.emplace_back(n.name, n.object);
                    }
                    // Wakes the main loop the test is pumping.
                    dispatch::Queue::main()->async([] {});
                }));
        }
    }
    void TearDown() override
    {
        // The observers capture this and write to mutex_ and posted_, so they are removed before
        // the fixture's members are destroyed.
        for (auto token : tokens_)
            fd::NotificationCenter::defaultCenter().removeObserver(token);
        net::ReachabilityService::shared()->setSource(previous_);
    }

    static Prosody& prosody() { return Prosody::shared(); }

    // Switches the network as the program sees it; the servers and their sockets are untouched.
    // The flags change first, the drain lets work already queued by that change finish, and the
    // direct call then tells NetworkUtil before the function returns, so a send on the next line
    // meets the new state.
    void setNetwork(bool up)
    {
        source_->setFlags(up ? net::kReachabilityReachable : 0);
        auto util = NetworkUtil::shareUtil();
        dispatch::drain();
        util->kReachabilityChange({});
    }

    // A logs in through the centre and is ready for stanzas.
    bool loginA() { return loginChatCentre(kUserA, kPassword); }

    // Sends through the centre and waits for the completion; its answer.
    std::optional<bool> send(const fd::Ref<VORTalkData>& message)
    {
        // The optional keeps "completed with false" apart from "never completed": if the wait
        // gives up, nullopt comes back, which equals neither true nor false in the callers'
        // EXPECT_EQ.
        std::optional<bool> result;
        VORTalkTransfersCenter::shareCenter()->sendMessage(message, [&](bool ok) { result = ok; });
        runMainLoopUntil([&] { return result.has_value(); });
        return result;
    }

    bool rowReaches(std::uint32_t talkId, std::uint32_t status) { return chatRowReaches(talkId, status); }

    // Returns a copy in the order of posting. Nothing clears the record during a test, so the
    // callers wait for running totals (size 1, then 2) and index from the first post after SetUp.
    std::vector<fd::Value> postedOf(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        std::vector<fd::Value> out;
        for (const auto& [n, v] : posted_)
            if (n == name)
                out.push_back(v);
        return out;
    }

    TestHome home_;
    ScopedEnvironment env_;
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    std::shared_ptr<net::ReachabilitySource> previous_;
    std::vector<fd::ObserverToken> tokens_;
    // Guards posted_, which the observers fill and postedOf reads.
    std::mutex mutex_;
    std::vector<std::pair<std::string, fd::Value>> posted_;
};

} // namespace

// One long conversation whose steps depend on their order, because B's messages are picked by
// index: 0 is the text, 1 the application receipt answering B's receipt, 2 and 3 the two answers
// to "hello A", 4 the picture and 5 the voice. A new step that makes B receive something shifts
// every later index and waitFor count.
TEST_F(TransfersCenterProsody, TextPictureAndVoiceWithReceipts)
{
    ChatStreamPeer b, c;
    ASSERT_TRUE(b.login(std::string(kUserB) + "@localhost/phone", prosody().port())) << prosody().output();
    ASSERT_TRUE(c.login(std::string(kUserC) + "@localhost/evil", prosody().port())) << prosody().output();
    ASSERT_TRUE(loginA()) << prosody().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    EXPECT_EQ(center->userName(), std::string(kUserA) + "@localhost");
    // The recorder joins after the login, so the first DidSendMessage it sees belongs to the text
    // below. It runs on a serial queue of its own, apart from the main queue that the centre uses.
    auto wire = std::make_shared<RecordingStreamDelegate>();
    auto wireQueue = dispatch::Queue::serial("a.wire");
    center->xmppStream()->addDelegate(wire, wireQueue);

    // Text: the row says 1 before anything leaves, then 5.
    auto text = outgoing(VORTalkTypeText, "你好 B");
    EXPECT_EQ(send(text), true);
    EXPECT_TRUE(rowReaches(text->talkId, VORTalkStatusSent));
    EXPECT_EQ(center->uploadMsgCount(), 0u);
    auto sent = wire->waitFor("DidSendMessage");
    ASSERT_TRUE(sent);
    // The packetID cannot be known in advance, so a value of digits, an underscore and four
    // digits, such as ">1234567890_0042<", becomes ">ID<" and the whole stanza can be compared
    // with a fixed string. The angle brackets in the pattern keep it to complete element texts.
    std::string xml = std::regex_replace(sent->xml, std::regex(">[0-9]+_[0-9]{4}<"), ">ID<");
    const std::string id = std::to_string(text->talkId);
    // Comparing the serialised string pins the order of attributes and children too. The id is the
    // row's talkId, and it is this number that a receipt quotes back to find the row.
    EXPECT_EQ(xml,
              "<message id=\"" + id +
                  "\" type=\"chat\" to=\"13900000001@localhost\" from=\"13800000002@localhost\">"
                  "<body>你好 B</body><properties xmlns=\"urn:tov:chat:properties\">"
                  "<property><name>LoginJid</name><value type=\"string\">13800000002@localhost</value></property>"
                  "<property><name>friendHeadUrl</name><value type=\"string\">http://h/lijing.png</value></property>"
                  "<property><name>cname</name><value type=\"string\">李静</value></property>"
                  "<property><name>fileSendPath</name><value type=\"string\">你好 B</value></property>"
                  "<property><name>packetID</name><value type=\"string\">ID</value></property></properties>"
                  "<subject>text</subject><request xmlns=\"urn:xmpp:receipts\"/></message>");

    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveMessage"));
    auto atB = b.messages().at(0);
    EXPECT_EQ(atB->attributeStringValueForName("id"), id);
    EXPECT_EQ(atB->attributeStringValueForName("type"), "chat");
    EXPECT_EQ(atB->elementForName("body")->stringValue(), "你好 B");
    EXPECT_EQ(atB->elementForName("subject")->stringValue(), "text");
    EXPECT_TRUE(atB->elementForNameXmlns("request", "urn:xmpp:receipts"));
    EXPECT_EQ(atB->elementForName("properties")->xmlns(), "urn:tov:chat:properties");
    auto props = propertiesOf(atB);
    EXPECT_EQ(props["cname"], "李静");
    EXPECT_EQ(props["friendHeadUrl"], "http://h/lijing.png");
    EXPECT_EQ(props.count("property"), 0u) << "a text message sends no property element";

    // C spoofs B's receipt: nothing is marked and 0 is posted.
    c.send("<message type='chat' to='13800000002@localhost' id='" + id + "'><received xmlns='urn:xmpp:receipts' id='" +
           id + "'/></message>");
    // C's stanza has the same text as B's below. What differs is the from address, which the
    // server stamps on according to the signed-in stream, so the sender decides here and not the
    // quoted id.
    EXPECT_TRUE(runMainLoopUntil([&] { return postedOf(kVORTalkReceiptNotification).size() == 1; }));
    EXPECT_EQ(postedOf(kVORTalkReceiptNotification).at(0).unsignedLongLongValue(), 0u);
    EXPECT_EQ(rowOf(text->talkId)->receipts, 0u);
    EXPECT_TRUE(c.s.delegate->waitFor("DidReceiveMessage")) << "even a spoofed receipt gets the application receipt";

    // B's own receipt marks the row.
    b.send("<message type='chat' to='13800000002@localhost' id='" + id + "'><received xmlns='urn:xmpp:receipts' id='" +
           id + "'/></message>");
    EXPECT_TRUE(runMainLoopUntil([&] { return postedOf(kVORTalkReceiptNotification).size() == 2; }));
    EXPECT_EQ(postedOf(kVORTalkReceiptNotification).at(1).unsignedLongLongValue(), text->talkId);
    EXPECT_EQ(rowOf(text->talkId)->receipts, 1u);
    // The 2 asks for a second message in total, the first being the text itself. This answer is
    // the application's own kind, recognised by its subject.
    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveMessage", 2));
    EXPECT_EQ(b.messages().at(1)->elementForName("subject")->stringValue(), "receipt");

    // B writes to A: stored under a new id, announced, answered twice.
    b.send("<message type='chat' to='13800000002@localhost' id='77'><body>hello A</body>"
           "<properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>刘强</value></property>"
           "<property><name>friendHeadUrl</name><value>http://h/lq.png</value></property></properties>"
           "<subject>text</subject><request xmlns='urn:xmpp:receipts'/></message>");
    EXPECT_TRUE(runMainLoopUntil([&] { return postedOf(kVORTalkNewMenssageNotification).size() == 1; }));
    auto stored = postedOf(kVORTalkNewMenssageNotification).at(0).objectAs<VORTalkData>();
    ASSERT_TRUE(stored);
    // 77 comes from B's numbering and could equal the id of one of A's rows, so the stored row
    // gets an id of its own. The receipt further down must still quote 77, since that is the only
    // id B knows.
    EXPECT_NE(stored->talkId, 77u);
    auto row = rowOf(stored->talkId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->content(), "hello A");
    EXPECT_EQ(row->friendName, "刘强");
    EXPECT_EQ(row->friendId, kUserB);
    EXPECT_EQ(row->loginId, kUserA);
    // Four in total means that both answers have arrived: index 2 is the application receipt by
    // subject, index 3 the standard received element.
    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveMessage", 4));
    auto answers = b.messages();
    EXPECT_EQ(answers.at(2)->elementForName("subject")->stringValue(), "receipt");
    auto received = answers.at(3)->elementForNameXmlns("received", "urn:xmpp:receipts");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->attributeStringValueForName("id"), "77");

    // A picture: uploaded as file.png, re-keyed, property "0".
    auto cache = QMFileCache::shareCache();
    auto png = gfx::encodePng(gfx::Bitmap(4, 4));
    ASSERT_TRUE(png.ok());
    auto key = cache->storeFile(fd::Value::data(*png));
    ASSERT_TRUE(key);
    // Until the upload, a picture's content is its key in the file cache. The upload replaces it
    // with a URL in the message object, in the row and as the cache key, and the checks below look
    // at all three.
    auto picture = outgoing(VORTalkTypeImage, *key);
    EXPECT_EQ(send(picture), true);
    EXPECT_TRUE(rowReaches(picture->talkId, VORTalkStatusSent));
    EXPECT_TRUE(picture->content().starts_with("http://")) << picture->content();
    EXPECT_EQ(rowOf(picture->talkId)->content(), picture->content());
    EXPECT_TRUE(cache->fileCached(picture->content()));
    EXPECT_FALSE(cache->fileCached(*key)) << "the file moved to the URL";
    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveMessage", 5));
    auto pictureAtB = b.messages().at(4);
    EXPECT_EQ(pictureAtB->elementForName("body")->stringValue(), picture->content());
    EXPECT_EQ(pictureAtB->elementForName("subject")->stringValue(), "image");
    EXPECT_EQ(propertiesOf(pictureAtB)["property"], "0");
    auto recorded = devserver_->requests();
    ASSERT_TRUE(recorded.ok());
    // The devserver's record holds other requests as well, so the loop looks for one matching part
    // anywhere in it instead of relying on a position.
    bool namedPng = false;
    for (const auto& request : *recorded)
        for (const auto& part : request.parts)
            namedPng = namedPng || (part.filename && *part.filename == "file.png");
    EXPECT_TRUE(namedPng);

    // A voice of 2.5 s: 32-byte frames, 2 s on the wire.
    std::string samples(static_cast<std::size_t>(2.5 * 8000) * 2, '\0');
    // Writes only the high byte of each little-endian sample. i counts bytes, so i / 40 changes
    // every 20 samples and the sign with it: a square wave of 4096 and -4096 that repeats every 40
    // samples, which is 200 Hz.
    for (std::size_t i = 0; i < samples.size(); i += 2)
        samples[i + 1] = static_cast<char>((i / 40) % 2 ? 0x10 : -0x10);
    auto amr = encodeCafToAmr(samples, 1, 16);
    ASSERT_TRUE(amr);
    // The file header is taken off first, as it is not part of a frame. What remains must be whole
    // frames: 20000 samples at 160 a frame would fill 125 frames, or 4000 bytes.
    EXPECT_EQ((amr->size() - kAmrFileHeader.size()) % 32, 0u);
    auto voiceKey = cache->storeFile(fd::Value::data(*amr));
    ASSERT_TRUE(voiceKey);
    auto voice = outgoing(VORTalkTypeVoice, *voiceKey);
    // The length is set by hand and not taken from the 2.5 s of sound. The same 2 must show up
    // twice: as the "property" value in the stanza to B and as recodTime in the upload request.
    voice->soundTime = 2;
    EXPECT_EQ(send(voice), true);
    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveMessage", 6));
    auto voiceAtB = b.messages().at(5);
    EXPECT_EQ(voiceAtB->elementForName("subject")->stringValue(), "voice");
    EXPECT_EQ(propertiesOf(voiceAtB)["property"], "2");
    recorded = devserver_->requests();
    ASSERT_TRUE(recorded.ok());
    bool recodTime = false;
    for (const auto& request : *recorded)
        recodTime = recodTime || request.param("recodTime") == "2";
    EXPECT_TRUE(recodTime);
}

// Each case checks both ends of a failure, the completion's false and the failed row, since either
// could be missed alone. The stream is taken down last because nothing in this test signs in
// again, and the closing uploadMsgCount of 0 shows that none of the failures left a message
// counted as under way.
TEST_F(TransfersCenterProsody, EveryFailureEndsAtStatusThree)
{
    ASSERT_TRUE(loginA()) << prosody().output();
    auto center = VORTalkTransfersCenter::shareCenter();

    auto unknown = outgoing(7, "??");
    EXPECT_EQ(send(unknown), false);
    EXPECT_TRUE(rowReaches(unknown->talkId, VORTalkStatusFailed));

    // The key names no file in the cache, so there is nothing to upload.
    auto missingFile = outgoing(VORTalkTypeImage, "fileCache-none");
    EXPECT_EQ(send(missingFile), false);
    EXPECT_TRUE(rowReaches(missingFile->talkId, VORTalkStatusFailed));

    // The upload server fails: an error page, then dropped connections (a
    // lost kept-alive connection is retried once, so it drops twice).
    auto cache = QMFileCache::shareCache();
    for (auto action : {devserver::FaultAction::HtmlError, devserver::FaultAction::CloseConnection}) {
        devserver::Fault fault;
        fault.action = action;
        // The number of queued faults has to match the number of tries. With a single drop the
        // retry would reach a working server and the send would succeed; with two error pages the
        // second would stay queued and spoil the next pass.
        for (int i = action == devserver::FaultAction::CloseConnection ? 2 : 1; i > 0; --i)
            ASSERT_TRUE(devserver_->queue("ChatAttachmentsApi.UpdateSoundFile", fault).ok());
        // Just the AMR header without a frame, which is enough here because the upload is made to
        // fail in both passes.
        auto key = cache->storeFile(fd::Value::data(std::string_view("#!AMR\n")));
        ASSERT_TRUE(key);
        auto voice = outgoing(VORTalkTypeVoice, *key);
        voice->soundTime = 2;
        EXPECT_EQ(send(voice), false) << devserver::faultActionName(action);
        EXPECT_TRUE(rowReaches(voice->talkId, VORTalkStatusFailed));
        EXPECT_TRUE(cache->fileCached(rowOf(voice->talkId)->content())) << "the voice stays for a resend";
    }

    setNetwork(false);
    auto offline = outgoing(VORTalkTypeText, "offline");
    EXPECT_EQ(send(offline), false);
    EXPECT_TRUE(rowReaches(offline->talkId, VORTalkStatusFailed));
    // The network comes back so that the next case can fail only because of the closed stream.
    setNetwork(true);

    center->disconnect();
    EXPECT_TRUE(runMainLoopUntil([&] { return center->xmppStream()->isDisconnected(); }));
    auto down = outgoing(VORTalkTypeText, "stream down");
    EXPECT_EQ(send(down), false);
    EXPECT_TRUE(rowReaches(down->talkId, VORTalkStatusFailed));
    bool toldDown = false;
    // The login may have posted true before, so one false anywhere in the record is what counts.
    for (const auto& v : postedOf(kVORTalkConnectNotification))
        toldDown = toldDown || !v.boolValue();
    EXPECT_TRUE(toldDown);
    EXPECT_EQ(center->uploadMsgCount(), 0u);
}

TEST_F(TransfersCenterProsody, LoginTurnsSendingRowsIntoFailedAndKeepsOneStream)
{
    // Stands for a message the program was sending when it ended: the row says sending, but no
    // send is running for it. The drain lets the insert finish before the login goes through such
    // rows.
    auto left = outgoing(VORTalkTypeText, "killed mid-send");
    left->status = VORTalkStatusSending;
    left->formatInsertToDB();
    dispatch::drain();
    ASSERT_TRUE(loginA()) << prosody().output();
    EXPECT_EQ(rowOf(left->talkId)->status, VORTalkStatusFailed);
    auto center = VORTalkTransfersCenter::shareCenter();
    // Holding the reference keeps the first stream alive after the centre has replaced it. It can
    // then still be asked whether it is disconnected, and its address cannot be reused by the new
    // stream, which would upset the EXPECT_NE.
    auto first = center->xmppStream();
    ASSERT_TRUE(loginA());
    EXPECT_NE(center->xmppStream(), first);
    EXPECT_TRUE(first->isDisconnected()) << "the old stream is let go: one stream is left";
}

// Calls the centre's failure callback directly with crafted stanzas to pin down which row a failed
// stanza may mark. The order matters: the receipt is tried while the row still says sent, and the
// genuine failure comes last because it changes that row.
TEST_F(TransfersCenterProsody, AFailedSendMarksOnlyTheOwnMessage)
{
    ASSERT_TRUE(loginA()) << prosody().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    auto mine = outgoing(VORTalkTypeText, "mine");
    // Starting from sent makes both outcomes visible: unchanged after the receipt, failed after
    // the real message.
    mine->status = VORTalkStatusSent;
    mine->formatInsertToDB();
    auto theirs = outgoing(VORTalkTypeText, "received");
    theirs->fromSelf = false;
    theirs->formatInsertToDB();
    dispatch::drain();
    // The empty sync on the write queue returns only after the writes queued before it, so a
    // status change made by the callback is in the database when the next line reads the row. An
    // ASSERT inside the lambda leaves only the lambda, though the failure is still recorded for
    // the test.
    auto failed = [&](const std::string& xml) {
        auto message = XMPPMessage::initWithXMLString(xml);
        ASSERT_TRUE(message.ok()) << xml;
        center->xmppStreamDidFailToSendMessage(*center->xmppStream(), *message, fd::Error("test", 1));
        VORTalkData::writeQueue()->sync([] {});
    };
    const std::string mineId = std::to_string(mine->talkId);
    const std::string theirsId = std::to_string(theirs->talkId);
    // A receipt we sent carries the peer's id: it touches no row of ours.
    failed("<message type='chat' to='13900000001@localhost' id='" + mineId +
           "'><received xmlns='urn:xmpp:receipts' id='" + mineId + "'/></message>");
    EXPECT_EQ(rowOf(mine->talkId)->status, VORTalkStatusSent);
    // This stanza has the same shape as the one that does fail a row below, with a body and a
    // receipt request. The difference lies in the row it names, whose fromSelf is false.
    failed("<message type='chat' to='13900000001@localhost' id='" + theirsId +
           "'><body>x</body><request xmlns='urn:xmpp:receipts'/></message>");
    EXPECT_EQ(rowOf(theirs->talkId)->status, VORTalkStatusNone) << "a received row is not ours to fail";
    failed("<message type='chat' to='13900000001@localhost' id='" + mineId +
           "'><body>mine</body><request xmlns='urn:xmpp:receipts'/></message>");
    EXPECT_EQ(rowOf(mine->talkId)->status, VORTalkStatusFailed);
}

TEST_F(TransfersCenterProsody, ARefusedLoginIsNotRetriedUntilTheCredentialsChange)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    center->LoginChatServer(kUserA, "wrong");
    // The centre may not have a stream yet, hence the null check before asking for its state.
    EXPECT_TRUE(runMainLoopUntil([&] {
        auto stream = center->xmppStream();
        return stream && stream->isDisconnected();
    }));
    // The stream object serves as the mark of an attempt: a new login makes a new stream, as the
    // test above shows, so the same pointer after the second call means nothing was tried. The
    // right password must still get through afterwards.
    auto refused = center->xmppStream();
    center->LoginChatServer(kUserA, "wrong");
    EXPECT_EQ(center->xmppStream(), refused) << "no new attempt with refused credentials";
    ASSERT_TRUE(loginA());
}

TEST_F(TransfersCenterProsody, AStoppedServerFailsTheSend)
{
    // A server of this test alone, stopped while A is logged in to it.
    Prosody own(Prosody::Options{});
    ASSERT_TRUE(own.started()) << own.output();
    ASSERT_TRUE(own.registerUser(kUserA, "localhost", kPassword));
    // Replaces the shared server's port for this test and has to come before the login.
    env_.set("TOV_CHAT_PORT", std::to_string(own.port()));
    ASSERT_TRUE(loginA()) << own.output();
    auto center = VORTalkTransfersCenter::shareCenter();
    // SIGKILL leaves the server no chance to end the XMPP stream properly, so the client learns of
    // it only from the closed socket.
    own.process()->kill(SIGKILL);
    // A write into a socket whose peer has just died is still taken by the
    // system: the send can only fail once the stream has seen the close.
    ASSERT_TRUE(runMainLoopUntil([&] { return center->xmppStream()->isDisconnected(); }));

    // sendMessage is called directly instead of through send(), so that the failed row and the
    // completion are each waited for on their own.
    auto message = outgoing(VORTalkTypeText, "to a stopped server");
    std::optional<bool> result;
    center->sendMessage(message, [&](bool ok) { result = ok; });
    EXPECT_TRUE(rowReaches(message->talkId, VORTalkStatusFailed)) << "status " << rowOf(message->talkId)->status;
    EXPECT_TRUE(runMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_TRUE(center->xmppStream()->isDisconnected());
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
}

// The server stops and comes back: on the next scheduled attempt the centre
// signs in again, gets what B wrote to it meanwhile and sends again.
TEST_F(TransfersCenterProsody, ARestartedServerSignsTheCentreInAgain)
{
    Prosody own(Prosody::Options{});
    ASSERT_TRUE(own.started()) << own.output();
    for (const char* user : {kUserA, kUserB})
        ASSERT_TRUE(own.registerUser(user, "localhost", kPassword));
    env_.set("TOV_CHAT_PORT", std::to_string(own.port()));
    // Has to be in place before the login, so that the wait for a new attempt is measured on this
    // clock.
    dispatch::VirtualClock clock; // the centre's waits pass only when the test says
    ASSERT_TRUE(loginA()) << own.output();
    auto center = VORTalkTransfersCenter::shareCenter();
    auto first = center->xmppStream();

    // The accounts survive the restart: B signs in below without being registered again.
    ASSERT_TRUE(own.restart()) << own.output();
    ASSERT_TRUE(runMainLoopUntil([&] { return first->isDisconnected(); }));
    dispatch::drain();
    // The server is already back, yet the centre stays signed out, because its next attempt waits
    // for a clock that has not moved.
    EXPECT_FALSE(center->isReady());

    // B writes to A while A is away; the ping's answer shows the server has it.
    ChatStreamPeer b;
    b.s.delegate->didReceiveIQ = [](const fd::Ref<XMPPIQ>&) { return true; };
    ASSERT_TRUE(b.login(std::string(kUserB) + "@localhost/phone", own.port())) << own.output();
    b.send("<message type='chat' to='13800000002@localhost' id='q1'><body>while you were away</body>"
           "<properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>刘强</value></property>"
           "</properties><subject>text</subject></message>");
    b.send("<iq type='get' id='ping1' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_TRUE(b.s.delegate->waitFor("DidReceiveIQ"));
    // A has no session at this point, so the server keeps the message until A signs in.
    EXPECT_TRUE(postedOf(kVORTalkNewMenssageNotification).empty());

    // Moves the clock by exactly the first delay, which is enough for one attempt. If the centre
    // waited longer than reconnectDelay(0) says, the next wait would fail.
    clock.advance(VORTalkTransfersCenter::reconnectDelay(0));
    ASSERT_TRUE(runMainLoopUntil([&] { return center->isReady(); })) << own.output();
    EXPECT_NE(center->xmppStream(), first);
    ASSERT_TRUE(runMainLoopUntil([&] { return postedOf(kVORTalkNewMenssageNotification).size() == 1; }));
    auto waited = postedOf(kVORTalkNewMenssageNotification).at(0).objectAs<VORTalkData>();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->content(), "while you were away");

    auto again = outgoing(VORTalkTypeText, "back again");
    EXPECT_EQ(send(again), true);
    EXPECT_TRUE(rowReaches(again->talkId, VORTalkStatusSent));
    // Searches everything B has received, as other messages, such as the answer to B's own, may
    // come before this one.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& m : b.messages())
            if (auto body = m->elementForName("body"); body && body->stringValue() == "back again")
                return true;
        return false;
    }));
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
}

// The connection drops while B's message waits for the store: once stored,
// its delivery receipt cannot go on the stream it came by, and goes on A's
// next signed-in stream instead, once.
TEST_F(TransfersCenterProsody, AReceiptOwedAcrossADroppedConnectionGoesOnceSignedInAgain)
{
    ChatStreamPeer b;
    ASSERT_TRUE(b.login(std::string(kUserB) + "@localhost/phone", prosody().port())) << prosody().output();
    ASSERT_TRUE(loginA()) << prosody().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    // Later checks are made relative to this count, so a notification posted during the login does
    // not disturb them.
    const std::size_t shownBefore = postedOf(kVORTalkNewMenssageNotification).size();

    auto wire = std::make_shared<RecordingStreamDelegate>();
    center->xmppStream()->addDelegate(wire, dispatch::Queue::serial("a.wire"));

    // No network from here: the centre does not sign in again until the test says so.
    setNetwork(false);
    // The store waits until the connection is gone.
    std::promise<void> release;
    // A shared_future can be copied, so the queued block holds its own share of the state. If an
    // ASSERT ends the test early, destroying the promise makes the future ready as well, and the
    // write queue is not left blocked for later tests.
    std::shared_future<void> released = release.get_future().share();
    // Blocks the write queue, so that whatever is queued after this, including the storing of B's
    // message, waits for release.
    VORTalkData::writeQueue()->async([released] { released.wait(); });
    b.send("<message type='chat' to='13800000002@localhost' id='across'><body>跨越断线</body>"
           "<properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>刘强</value></property>"
           "</properties><subject>text</subject><request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(wire->waitFor("DidReceiveMessage"));
    // The centre's call was queued on the main queue before the recorder's: it has run once this has.
    bool handedOver = false;
    dispatch::Queue::main()->async([&] { handedOver = true; });
    ASSERT_TRUE(turnMainLoopUntil([&] { return handedOver; }));
    EXPECT_EQ(postedOf(kVORTalkNewMenssageNotification).size(), shownBefore) << "stored while the store was held?";
    fd::Ref<XMPPStream> dropped = center->xmppStream();
    dropped->disconnect();
    ASSERT_TRUE(turnMainLoopUntil([&] { return dropped->isDisconnected() && !center->isReady(); }));
    // Comes only after the stream is closed and the centre is no longer ready, so that the receipt
    // falls due when there is no stream to carry it.
    release.set_value();
    ASSERT_TRUE(turnMainLoopUntil([&] { return postedOf(kVORTalkNewMenssageNotification).size() == shownBefore + 1; }));
    VORTalkData::writeQueue()->sync([] {});
    // Counts only the standard received elements that quote this id. The application receipt is a
    // different message and would otherwise blur the "exactly once" check.
    const auto receiptsOfAcross = [&] {
        std::size_t count = 0;
        for (const auto& m : b.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                count += received->attributeStringValueForName("id") == "across" ? 1 : 0;
        return count;
    };
    // Brings B up to date before counting; otherwise a 0 could simply mean that a receipt was
    // still on its way.
    ASSERT_TRUE(b.caughtUp());
    EXPECT_EQ(receiptsOfAcross(), 0u) << "sent on a closed stream";

    setNetwork(true);
    ASSERT_TRUE(turnMainLoopUntil([&] { return center->isReady(); })) << prosody().output();
    ASSERT_TRUE(waitUntil([&] { return receiptsOfAcross() >= 1; })) << "the receipt never came";
    // Catches up once more after the first receipt, so that a second copy would be counted too.
    ASSERT_TRUE(b.caughtUp());
    EXPECT_EQ(receiptsOfAcross(), 1u);
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
}

// A picture or voice whose upload the server holds while A signs out and C
// signs in on the same program: when the upload answers, the message is
// A's and goes on no stream of C's; its row says failed, for A to send again.
TEST_F(TransfersCenterProsody, AnUploadAnsweredAfterItsAccountSignedOutNeverGoesOutAsTheNext)
{
    ChatStreamPeer b;
    ASSERT_TRUE(b.login(std::string(kUserB) + "@localhost/phone", prosody().port())) << prosody().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    auto cache = QMFileCache::shareCache();
    auto png = gfx::encodePng(gfx::Bitmap(4, 4));
    ASSERT_TRUE(png.ok());
    // The method name is used twice for each case: to tell the devserver which call to hold and to
    // count the uploads in its record.
    struct Case {
        const char* name;
        std::uint32_t type;
        const char* method;
        fd::Value file;
    };
    for (const Case& c :
         {Case{"picture", VORTalkTypeImage, "ChatAttachmentsApi.UpdateImageFile", fd::Value::data(*png)},
          Case{"voice", VORTalkTypeVoice, "ChatAttachmentsApi.UpdateSoundFile",
               fd::Value::data(std::string_view("#!AMR\n"))}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loginA()) << prosody().output();
        const auto uploads = [&] {
            std::size_t count = 0;
            if (auto all = devserver_->requests())
                for (const auto& r : *all)
                    count += r.param("method") == std::string(c.method) ? 1 : 0;
            return count;
        };
        // The record carries over from earlier calls, so this pass is measured as a difference
        // from here.
        const std::size_t before = uploads();
        ASSERT_TRUE(devserver_->queue(c.method, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
        auto key = cache->storeFile(c.file);
        ASSERT_TRUE(key);
        auto message = outgoing(c.type, *key);
        message->soundTime = c.type == VORTalkTypeVoice ? 2 : 0;
        std::optional<bool> result;
        center->sendMessage(message, [&](bool ok) { result = ok; });
        // The held request is recorded before it is answered. Once the count rises, the upload is
        // under way and the sign-out below falls in the middle of it.
        ASSERT_TRUE(turnMainLoopUntil([&] { return uploads() == before + 1; }))
            << "the upload never reached the server";

        ASSERT_TRUE(signOutChatCentre());
        ASSERT_TRUE(loginChatCentre(kUserC, kPassword)) << prosody().output();
        // The recorder is on C's stream before the upload is released, so it sees whatever the
        // late answer might cause to be sent.
        auto wire = std::make_shared<RecordingStreamDelegate>();
        center->xmppStream()->addDelegate(wire, dispatch::Queue::serial("c.wire"));
        ASSERT_TRUE(devserver_->release().ok());
        ASSERT_TRUE(turnMainLoopUntil([&] { return result.has_value(); }));
        // The completion says false although the upload itself succeeded: the account it was meant
        // for is no longer signed in.
        EXPECT_EQ(result, false);
        EXPECT_TRUE(rowReaches(message->talkId, VORTalkStatusFailed));
        EXPECT_EQ(center->uploadMsgCount(), 0u);

        // A note on C's stream reaches B after anything C's stream sent before it.
        auto note = XMLElement::elementWithName("message");
        note->addAttributeWithNameStringValue("type", "chat");
        note->addAttributeWithNameStringValue("to", std::string(kUserB) + "@localhost");
        note->addAttributeWithNameStringValue("id", std::string("note-") + c.name);
        // Goes straight to the stream and not through sendMessage, so the centre plays no part in
        // it and it serves purely as a marker.
        center->xmppStream()->sendElement(note);
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& m : b.messages())
                if (m->attributeStringValueForName("id") == std::string("note-") + c.name)
                    return true;
            return false;
        }));
        for (const auto& m : b.messages())
            EXPECT_NE(m->attributeStringValueForName("id"), std::to_string(message->talkId))
                << "A's message reached B from " << m->attributeStringValueForName("from").value_or("?");
        for (const auto& e : wire->events()) {
            if (e.name == "DidSendMessage") {
                // The quotes are part of the search text, so an id such as 12 does not match
                // inside 112 or 123.
                EXPECT_EQ(e.xml.find("id=\"" + std::to_string(message->talkId) + "\""), std::string::npos)
                    << "sent on C's stream: " << e.xml;
            }
        }
        ASSERT_TRUE(signOutChatCentre());

        // 重发 at A's next sign-in, from the row as a screen reads it: what
        // the finished upload gave goes out, and nothing is uploaded again.
        ASSERT_TRUE(loginA()) << prosody().output();
        auto row = chatRowOf(message->talkId);
        ASSERT_TRUE(row);
        // The row says failed, but the finished upload was saved with it. This flag is what lets
        // the resend skip the upload.
        EXPECT_TRUE(row->fileUploaded);
        row->status = VORTalkStatusSending;
        row->formatSaveToDb(nullptr);
        std::optional<bool> resent;
        center->sendMessage(row, [&](bool ok) { resent = ok; });
        ASSERT_TRUE(turnMainLoopUntil([&] { return resent.has_value(); }));
        EXPECT_EQ(resent, true);
        // Still the one upload that was held. A second request for the same file would make it
        // before + 2.
        EXPECT_EQ(uploads(), before + 1) << "uploaded again at 重发";
        fd::Ref<XMLElement> arrived;
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& m : b.messages())
                if (m->attributeStringValueForName("id") == std::to_string(message->talkId))
                    arrived = m;
            return arrived != nullptr;
        }));
        // The body must be the URL saved from the held upload; a cache key here would mean nothing
        // to B.
        EXPECT_EQ(arrived->elementForName("body")->stringValue(), row->content());
        EXPECT_TRUE(row->content().starts_with("http")) << row->content();
        // Signs out so that the next case starts without a session and its loginA is a fresh one.
        ASSERT_TRUE(signOutChatCentre());
    }
}

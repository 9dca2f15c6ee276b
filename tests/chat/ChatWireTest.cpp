// The chat wire format without a server: property elements, the message
// stanza byte for byte, packet ids, the JSON body, and the receive path's
// decisions (what is stored, what is ignored) fed straight to the centre.
#include <gtest/gtest.h>

#include "chat/NSXMLProperty.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkPresence.h"
#include "chat/VORTalkSpill.h"
#include "chat/VORTalkTransfersCenter.h"
#include "device/Device.h"
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "storage/SqlDamage.h"
#include "storage/VORDBHelper.h"
#include "support/ForwardingVfs.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <utility>

using namespace tov;

namespace {

// The packet id differs on every run, so it has to be masked before a stanza can be compared
// whole. The pattern includes the closing tags of the properties block and so touches the last
// property in it and no other: 1700000000_9123 there becomes ID. An id of another shape stays as
// it is and fails the comparison.
std::string withoutPacketId(std::string xml)
{
    return std::regex_replace(xml, std::regex("<value type=\"string\">[0-9]+_[0-9]{4}</value></property></properties>"),
                              "<value type=\"string\">ID</value></property></properties>");
}

// The talkId, status, time and login jid are left as fd::make gives them. Tests that compare an id
// in a stanza set it themselves, and the sender's jid in the stanza is formed from loginId and the
// configured host.
fd::Ref<VORTalkData> outgoing(std::uint32_t type, std::string content)
{
    auto m = fd::make<VORTalkData>();
    m->type = type;
    m->setContent(std::move(content));
    m->friendJid = "13900000001@localhost";
    m->friendId = "13900000001";
    m->loginId = "13800000002";
    m->friendHeadUrl = "http://h/me.png";
    m->friendName = "李静";
    m->fromSelf = true;
    return m;
}

// Gives each test a home, chat settings and a message table, with a stream that is only passed
// around as an argument and never connected. The stored_ vector records announcements, not rows: a
// message the store refused is in it too, so tests check it apart from rows(). It is shared with
// the observer and read under mutex_.
class ChatWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These two values appear literally in the expected stanzas, and localhost is also the
        // domain a sender must have for its message to be accepted.
        env_.set("TOV_CHAT_HOST", "localhost");
        env_.set("TOV_CHAT_PROPERTIESNAMESPACE", "urn:test:props");
        // A failure here skips the test body, but TearDown still runs, with token_ at its initial
        // 0.
        ASSERT_TRUE(VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass()));
        token_ = fd::NotificationCenter::defaultCenter().addObserver(
            kVORTalkNewMenssageNotification, fd::Value(), [this](const fd::Notification& n) {
                std::lock_guard lock(mutex_);
                stored_.push_back(n.object.objectAs<VORTalkData>());
            });
    }
    void TearDown() override
    {
        // The observer's lambda holds this, so it goes first: nothing posted during the disconnect
        // or the drain below can reach a fixture that is being taken down.
        fd::NotificationCenter::defaultCenter().removeObserver(token_);
        // What the store refused goes with its account, not into the next test's store.
        VORTalkTransfersCenter::shareCenter()->disconnect();
        dispatch::drain();
    }

    // The stanza handed to the centre as if the stream had received it.
    void receive(std::string_view xml)
    {
        // Text that does not parse fails the assertion, which returns from this helper and not
        // from the calling test.
        auto message = XMPPMessage::initWithXMLString(xml);
        ASSERT_TRUE(message.ok()) << xml;
        VORTalkTransfersCenter::shareCenter()->xmppStreamDidReceiveMessage(*stream_, *message);
        // Callers look at rows(), stored_ and the posted notifications right after receive(), so
        // the work the centre has queued must be run before returning.
        dispatch::drain();
    }
    // Reads the whole table in order of talkId, which is the order the ids were drawn in. A count
    // of 0 sets no limit: the burst test gets its fifty rows through this call.
    std::vector<fd::Ref<VORTalkData>> rows()
    {
        std::vector<fd::Ref<VORTalkData>> out;
        for (auto& o : VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), OrmWhere(), "talkId", 0, 0))
            out.push_back(std::static_pointer_cast<VORTalkData>(o));
        return out;
    }

    tov::testing::TestHome home_;
    tov::testing::ScopedEnvironment env_;
    fd::Ref<XMPPStream> stream_ = XMPPStream::init();
    fd::ObserverToken token_ = 0;
    std::mutex mutex_;
    std::vector<fd::Ref<VORTalkData>> stored_;
};

} // namespace

TEST(NSXMLProperty, BuildsAndReadsTheLastNameAndValue)
{
    // The value is the first argument and the name the second, the reverse of their order in the
    // element.
    auto property = NSXMLProperty::propertyElement("小明", "cname");
    EXPECT_EQ(property->compactXMLString(),
              "<property><name>cname</name><value type=\"string\">小明</value></property>");
    // With two pairs in one property the callback runs once, with the last name and the last
    // value, not once for each pair.
    auto parsed = XMLElement::initWithXMLString(
        "<property><name>a</name><value>1</value><name>b</name><value>2</value></property>");
    ASSERT_TRUE(parsed.ok());
    int calls = 0;
    NSXMLProperty::parserElement(*parsed, [&](const auto& name, const auto& value) {
        ++calls;
        EXPECT_EQ(name, "b");
        EXPECT_EQ(value, "2");
    });
    // A property without a name is still reported, with an empty name, so a caller has to test the
    // name before using it.
    auto nameless = XMLElement::initWithXMLString("<property><value>x</value></property>");
    NSXMLProperty::parserElement(*nameless, [&](const auto& name, const auto& value) {
        ++calls;
        EXPECT_FALSE(name);
        EXPECT_EQ(value, "x");
    });
    // The expectations inside the callbacks check nothing if a callback does not run; the count
    // proves that both ran, once each.
    EXPECT_EQ(calls, 2);
}

TEST(VORTalkTransfersCenter, PacketIdSuffixStaysInItsRange)
{
    std::regex shape("([0-9]+)_([0-9]{4})");
    // The suffix is random, so the range is sampled: 2000 draws over the 1000 values from 8999 to
    // 9998. All of them have four digits, which the pattern in withoutPacketId relies on.
    for (int i = 0; i < 2000; ++i) {
        std::smatch m;
        std::string id = VORTalkTransfersCenter::getRandom();
        ASSERT_TRUE(std::regex_match(id, m, shape)) << id;
        int suffix = std::stoi(m[2]);
        ASSERT_GE(suffix, 8999);
        ASSERT_LE(suffix, 9998);
    }
}

TEST(VORTalkPresence, TypesMapToStatuses)
{
    EXPECT_EQ(VORTalkPresence::statusForType("available"), 0u);
    EXPECT_EQ(VORTalkPresence::statusForType("away"), 1u);
    EXPECT_EQ(VORTalkPresence::statusForType("do not disturb"), 2u);
    EXPECT_EQ(VORTalkPresence::statusForType("unavailable"), 3u);
    // A type outside the four above maps to 0, the same status as available.
    EXPECT_EQ(VORTalkPresence::statusForType("subscribe"), 0u);
}

TEST_F(ChatWire, TextAndPictureStanzasByteForByte)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    // The control character 0x01 and U+FFFE, written here as the bytes ef bf be, are not allowed
    // in XML 1.0. The stanza must drop them both from the body and from fileSendPath, which
    // repeats the content. The space after \x01 also ends the hex escape.
    auto text = outgoing(VORTalkTypeText, "hi\x01 there\xef\xbf\xbe");
    // Set by hand because the id attribute carries the talkId, and an id from the running sequence
    // would depend on what was created before.
    text->talkId = 7;
    // The order of attributes, properties and children is part of the check. No element named
    // property is expected here, while the picture and the voice message below both have one.
    EXPECT_EQ(withoutPacketId(center->messageStanza(*text)->compactXMLString()),
              "<message id=\"7\" type=\"chat\" to=\"13900000001@localhost\" from=\"13800000002@localhost\">"
              "<body>hi there</body><properties xmlns=\"urn:test:props\">"
              "<property><name>LoginJid</name><value type=\"string\">13800000002@localhost</value></property>"
              "<property><name>friendHeadUrl</name><value type=\"string\">http://h/me.png</value></property>"
              "<property><name>cname</name><value type=\"string\">李静</value></property>"
              "<property><name>fileSendPath</name><value type=\"string\">hi there</value></property>"
              "<property><name>packetID</name><value type=\"string\">ID</value></property></properties>"
              "<subject>text</subject><request xmlns=\"urn:xmpp:receipts\"/></message>");
    auto picture = outgoing(VORTalkTypeImage, "http://files/a.png");
    picture->talkId = 8;
    std::string xml = picture->talkId ? center->messageStanza(*picture)->compactXMLString() : "";
    // The element carries soundTime. The picture has none set and sends 0; the voice message
    // further down sets 2 and sends 2.
    EXPECT_NE(xml.find("<property><name>property</name><value type=\"string\">0</value></property>"),
              std::string::npos);
    EXPECT_NE(xml.find("<subject>image</subject>"), std::string::npos);
    auto voice = outgoing(VORTalkTypeVoice, "http://files/a.amr");
    voice->soundTime = 2;
    xml = center->messageStanza(*voice)->compactXMLString();
    EXPECT_NE(xml.find("<name>property</name><value type=\"string\">2</value>"), std::string::npos);
    EXPECT_NE(xml.find("<subject>voice</subject>"), std::string::npos);
}

TEST_F(ChatWire, JsonBodyRoundTrips)
{
    auto m = outgoing(VORTalkTypeVoice, "http://f/v.amr");
    // The body is produced by one object and read into a fresh one, so the type and content below
    // can have come only from the JSON.
    std::string body = m->getMsgBody();
    auto back = fd::make<VORTalkData>();
    ASSERT_TRUE(back->covert(body)) << body;
    EXPECT_EQ(back->type, VORTalkTypeVoice);
    EXPECT_EQ(back->content(), "http://f/v.amr");
    // An unknown type number and text that is not JSON are both refused. The object still holds
    // the voice type from the good body afterwards, so a failed covert does not leave the refused
    // type behind.
    EXPECT_FALSE(back->covert("{\"type\":\"9\",\"content\":\"x\"}"));
    EXPECT_FALSE(back->covert("not json"));
    EXPECT_EQ(back->type, VORTalkTypeVoice);
}

TEST_F(ChatWire, ReceivePathStoresOnlyWhatItShould)
{
    // Shared by the cases so that a refusal is not due to a missing cname, except in the case that
    // leaves the properties out on purpose. For a voice message the value 3 of the property named
    // property arrives as soundTime.
    const std::string props = "<properties xmlns='urn:test:props'><property><name>cname</name><value>刘强</value>"
                              "</property><property><name>friendHeadUrl</name><value>http://h/b.png</value>"
                              "</property><property><name>property</name><value>3</value></property></properties>";
    struct Case {
        const char* name;
        std::string xml;
        bool stored;
    };
    // One byte past the limit, the smallest body that has to be refused for its size.
    const std::string big(kChatMaxBodyBytes + 1, 'x');
    // Only the first case is stored. Its sender has a resource, /r, which must be gone from the
    // stored friendJid. The other domain, missing user part and oversized cases carry full
    // properties, so the address or the size is what refuses them.
    const Case cases[] = {
        {"voice",
         "<message id='5' type='chat' to='13800000002@localhost' from='13900000001@localhost/r'>"
         "<body>http://f/v.amr</body>" +
             props + "<subject>voice</subject></message>",
         true},
        {"application receipt",
         "<message id='6' to='13800000002@localhost' from='13900000001@localhost'>"
         "<subject>receipt</subject><body>这是回执</body>" +
             props + "</message>",
         false},
        {"no cname",
         "<message id='7' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
         "<body>x</body><subject>text</subject></message>",
         false},
        {"other domain",
         "<message id='8' type='chat' to='13800000002@localhost' from='13900000001@evil.example'>"
         "<body>x</body>" +
             props + "</message>",
         false},
        {"no user part",
         "<message id='9' type='chat' to='13800000002@localhost' from='localhost'>"
         "<body>x</body>" +
             props + "</message>",
         false},
        {"oversized body",
         "<message id='10' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
         "<body>" +
             big + "</body>" + props + "</message>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case, so a row stored by an earlier case does not hide a wrong
        // result in a later one.
        std::size_t before = rows().size();
        receive(c.xml);
        EXPECT_EQ(rows().size(), before + (c.stored ? 1 : 0));
    }
    // Checks how the stanza's fields land in the row: the friend is the sender, its id the part
    // before the @, loginJid the addressee, and the name and picture come from the properties.
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const auto& row = all[0];
    EXPECT_EQ(row->type, VORTalkTypeVoice);
    EXPECT_EQ(row->friendName, "刘强");
    EXPECT_EQ(row->friendHeadUrl, "http://h/b.png");
    EXPECT_EQ(row->soundTime, 3);
    EXPECT_EQ(row->friendId, "13900000001");
    EXPECT_EQ(row->friendJid, "13900000001@localhost");
    EXPECT_EQ(row->loginJid, "13800000002@localhost");
    EXPECT_EQ(row->status, 0u);
    EXPECT_FALSE(row->fromSelf);
    EXPECT_NE(row->talkId, 5u) << "a new local id, not the sender's";
    std::lock_guard lock(mutex_);
    // One announcement for six stanzas: a refused message is neither stored nor announced. The
    // announced object already has the id of its row.
    ASSERT_EQ(stored_.size(), 1u);
    EXPECT_EQ(stored_[0]->talkId, row->talkId);
}

namespace {

// The fixture's stream never connects, so every answer the centre sends
// comes back as a failed send: that is how the test reads the answers.
struct ChatAnswers : XMPPStreamDelegate {
    // The stream is told that only the failed-send callback is implemented, so the other delegate
    // methods need no body here.
    bool respondsTo(Method method) const override { return method == Method::xmppStreamDidFailToSendMessage; }
    void xmppStreamDidFailToSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message, const fd::Error&) override
    {
        // The callback is delivered on the queue given to addDelegate while the test thread calls
        // take(), hence the lock.
        std::lock_guard lock(mutex);
        sent.push_back(message->compactXMLString());
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        // Emptying the list makes each take() return just the answers since the one before, so the
        // steps of a test can be compared separately.
        return std::exchange(sent, {});
    }
    std::mutex mutex;
    std::vector<std::string> sent;
};

} // namespace

TEST_F(ChatWire, TheDeliveryReceiptFollowsOnlyAStoredMessageThoughEveryMessageIsShown)
{
    auto answers = std::make_shared<ChatAnswers>();
    stream_->addDelegate(answers, dispatch::Queue::serial("chat.answers"));
    const std::string message = "<message id='41' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
                                "<body>hi</body><properties xmlns='urn:test:props'><property><name>cname</name>"
                                "<value>B</value></property></properties><subject>text</subject>"
                                "<request xmlns='urn:xmpp:receipts'/></message>";
    receive(message);
    // Two answers go to the sender, both with its id 41: first the application's own receipt with
    // a subject, then the urn:xmpp:receipts element that the request asked for.
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{
                  "<message type=\"chat\" to=\"13900000001@localhost\" id=\"41\"><subject>receipt</subject>"
                  "<body>这是回执</body></message>",
                  "<message type=\"chat\" to=\"13900000001@localhost\" id=\"41\">"
                  "<received xmlns=\"urn:xmpp:receipts\" id=\"41\"/></message>"}));
    EXPECT_EQ(rows().size(), 1u);

    // The insert fails and no file can keep it either (folders in the kept
    // messages' file's places): only the application receipt goes, and the
    // message is still announced, for the screen to show it from memory.
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->executeSQL(
        "create trigger refuse before insert on VORTalkData begin select raise(abort, 'refused'); end"));
    // The trigger makes inserts fail while the table can still be read. A directory standing at a
    // file's path keeps that file from being opened for writing, so both ways of keeping the
    // message are closed.
    const std::vector<std::filesystem::path> places = chatSpillFiles();
    for (const auto& place : places)
        std::filesystem::create_directories(place);
    // The same stanza with the same id 41 is handled as a new message: the sender's id is not used
    // to drop repeats.
    receive(message);
    auto after = answers->take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("<subject>receipt</subject>"), std::string::npos);

    // Where the file can be written, what the store refused is kept there
    // durably: the next refused message's receipts go, and the first's too.
    for (const auto& place : places)
        std::filesystem::remove(place);
    std::string next = message;
    // Replaces the seven characters of id='41' at their first occurrence, the message's own id
    // attribute, so that the answers to the two refused messages can be told apart.
    next.replace(next.find("id='41'"), 7, "id='42'");
    receive(next);
    // An empty block run synchronously returns once the work queued before it is finished,
    // including the write of the kept messages that the receipts wait for.
    VORTalkData::writeQueue()->sync([] {});
    auto kept = answers->take();
    // Sorted so that the check does not depend on the order of sending. Number 41 lacks its
    // application receipt in this list because that one went out, and was taken, in the step
    // before.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{
                        "<message type=\"chat\" to=\"13900000001@localhost\" id=\"41\">"
                        "<received xmlns=\"urn:xmpp:receipts\" id=\"41\"/></message>",
                        "<message type=\"chat\" to=\"13900000001@localhost\" id=\"42\">"
                        "<received xmlns=\"urn:xmpp:receipts\" id=\"42\"/></message>",
                        "<message type=\"chat\" to=\"13900000001@localhost\" id=\"42\"><subject>receipt</subject>"
                        "<body>这是回执</body></message>"}));
    // Both refused messages are in the file, the second 41 and 42; the first 41 went into the
    // table.
    EXPECT_EQ(readChatSpill().size(), 2u);
    std::lock_guard lock(mutex_);
    // The first message, its repeat and number 42. The late receipt for the repeat did not
    // announce it a second time.
    EXPECT_EQ(stored_.size(), 3u);
}

TEST_F(ChatWire, AReceivedMessageDrawsItsIdWhereItIsStored)
{
    // Creating a message draws the next running id, so a throwaway object reads the counter. If
    // this one gets 10, the probe after the refused stanza must get 11 and the stored message 12.
    // Creating another message between these steps would shift the numbers.
    const std::uint32_t before = fd::make<VORTalkData>()->talkId;
    // Refused because it has no properties and so no cname.
    receive("<message id='7' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
            "<body>x</body><subject>text</subject></message>");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(fd::make<VORTalkData>()->talkId, before + 1) << "a message not stored takes no id";
    receive("<message id='8' type='chat' to='13800000002@localhost' from='13900000001@localhost'><body>y</body>"
            "<properties xmlns='urn:test:props'><property><name>cname</name><value>B</value></property>"
            "</properties><subject>text</subject></message>");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->talkId, before + 2) << "the next of the running ids, drawn as it was stored";
}

TEST_F(ChatWire, ReceiptMarksOnlyTheSendersOwnMessage)
{
    auto mine = outgoing(VORTalkTypeText, "hello");
    // The row starts as sent with no receipt, so the count checked at the end comes from the
    // stanzas below.
    mine->status = VORTalkStatusSent;
    mine->formatInsertToDB();
    dispatch::drain();
    std::vector<std::uint64_t> posted;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kVORTalkReceiptNotification, fd::Value(),
        [&](const fd::Notification& n) { posted.push_back(n.object.unsignedLongLongValue()); });
    const std::string id = std::to_string(mine->talkId);
    // The right message id, but from 13900000002, who is not the friend the message went to: the
    // receipt must not mark it.
    receive("<message id='1' type='chat' to='13800000002@localhost' from='13900000002@localhost'>"
            "<received xmlns='urn:xmpp:receipts' id='" +
            id + "'/></message>");
    // From the right friend, with no id on the received element; the id of the message stanza is
    // then used instead.
    receive("<message id='" + id +
            "' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
            "<received xmlns='urn:xmpp:receipts'/></message>");
    // The right friend, but an id that no row has.
    receive("<message id='1' type='chat' to='13800000002@localhost' from='13900000001@localhost'>"
            "<received xmlns='urn:xmpp:receipts' id='99999'/></message>");
    // The lambda refers to the local vector, so the observer must be removed before the test
    // returns.
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    // Each of the three receipts posts a notification. The value is the talkId when a message was
    // marked and 0 when none was, so only the second names one.
    EXPECT_EQ(posted, (std::vector<std::uint64_t>{0, mine->talkId, 0}));
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->receipts, 1u);
}

TEST_F(ChatWire, ConversationListKeepsEachFriendOnceNewestFirst)
{
    auto entry = [](std::string friendName, std::string last) {
        auto e = fd::make<VORTalkGroupData>();
        e->friendJid = std::move(friendName);
        e->loginJid = "me";
        e->lastMsg = std::move(last);
        e->newCount = 2;
        return e;
    };
    // The list is keyed by friendJid. The second entry for a replaces the first and moves to the
    // front, which turns b, a into a, b.
    VORTalkGroupData::updateList(entry("a", "1"), "42");
    VORTalkGroupData::updateList(entry("b", "2"), "42");
    VORTalkGroupData::updateList(entry("a", "3"), "42");
    auto list = VORTalkGroupData::loadList("42");
    EXPECT_EQ(list.keys, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries["a"]->lastMsg, "3");
    // The count is taken from the new entry and not added to the old one, or it would be 4.
    EXPECT_EQ(list.entries["a"]->newCount, 2u);
    EXPECT_TRUE(VORTalkGroupData::loadList("43").keys.empty()) << "lists are per user";

    // Removal is by position, so the higher index goes first; removing 0 first would leave a
    // single entry at 0 and nothing at 1.
    VORTalkGroupData::removeFromList(1, "42");
    VORTalkGroupData::removeFromList(0, "42");
    auto defaults = fd::UserDefaults::standard();
    EXPECT_TRUE(defaults->data("groupdatas42").isData()) << "an empty archive, not a missing key";
    EXPECT_TRUE(defaults->data("groupdataskeys42").isData());
    EXPECT_TRUE(VORTalkGroupData::loadList("42").entries.empty());
}

TEST_F(ChatWire, ConcurrentWritersLoseNoConversation)
{
    // Four threads add ten different friends each to one user's list. If two updates overlapped,
    // each reading the list before the other had saved it, one friend would be lost and the total
    // would fall below 40.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                auto e = fd::make<VORTalkGroupData>();
                e->friendJid = "f" + std::to_string(t) + "_" + std::to_string(i);
                VORTalkGroupData::updateList(e, "7");
            }
        });
    for (auto& w : writers)
        w.join();
    auto list = VORTalkGroupData::loadList("7");
    EXPECT_EQ(list.keys.size(), 40u);
    EXPECT_EQ(list.entries.size(), 40u);
}

TEST_F(ChatWire, EntriesFromTheTableUseNewestRowAndReceivedName)
{
    // Rows are added out of time order, so the results below cannot come from the order of
    // insertion. Friend x belongs to another login and must not appear for me.
    auto add = [](std::string friendId, bool fromSelf, std::uint32_t type, std::string content, std::string time,
                  std::string name, bool readed) {
        auto m = fd::make<VORTalkData>();
        m->loginId = friendId == "x" ? "someone else" : "me";
        m->friendId = friendId;
        m->friendJid = friendId + "@localhost";
        m->fromSelf = fromSelf;
        m->type = type;
        m->setContent(std::move(content));
        m->time = std::move(time);
        m->friendName = std::move(name);
        m->friendHeadUrl = "http://h/" + m->friendName;
        m->readed = readed;
        m->formatInsertToDB();
    };
    add("b", false, VORTalkTypeText, "hello", "100.000000", "Bob", false);
    add("b", true, VORTalkTypeImage, "http://f/p.png", "900.000000", "Me", true);
    add("c", false, VORTalkTypeVoice, "http://f/v.amr", "500.000000", "Carl", false);
    add("c", false, VORTalkTypeText, "older", "50.000000", "Carl old", true);
    add("d", true, VORTalkTypeText, "only sent", "20.000000", "Me", true);
    add("x", false, VORTalkTypeText, "other user", "999.000000", "X", false);
    dispatch::drain();
    // An offset of 0 and a count of -1 return the whole list. The newest rows are b at 900, c at
    // 500 and d at 20, which gives the order.
    auto entries = VORTalkGroupData::groupTalkData("me", 0, -1);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->friendJid, "b");
    // Pictures and voice messages are shown as a label in place of their address, while the name
    // still comes from Bob's older received row.
    EXPECT_EQ(entries[0]->lastMsg, "[图片]");
    EXPECT_EQ(entries[0]->cname, "Bob") << "the name of the newest received message, not the own one";
    EXPECT_EQ(entries[0]->cheadUrl, "http://h/Bob");
    // Bob's one unread message; the user's own newer picture is not counted.
    EXPECT_EQ(entries[0]->newCount, 1u);
    EXPECT_EQ(entries[1]->friendJid, "c");
    EXPECT_EQ(entries[1]->lastMsg, "[语音]");
    EXPECT_EQ(entries[1]->cname, "Carl");
    EXPECT_EQ(entries[2]->cname, "d") << "no message received: the login name";
    // Offset 1 with count 1 returns the second conversation alone.
    EXPECT_EQ(VORTalkGroupData::groupTalkData("me", 1, 1).at(0)->friendJid, "c");
    {
        // Older systems list conversations from received rows only.
        struct OldSystem {
            // The version is a global setting, so a destructor puts it back even when the
            // assertion below leaves the block early.
            OldSystem() { device::Device::setSystemVersion("5.1"); }
            ~OldSystem() { device::Device::resetSettings(); }
        } old;
        auto received = VORTalkGroupData::groupTalkData("me", 0, -1);
        // Without sent rows d disappears, and b falls behind c because its newest received message
        // is from 100 and not 900.
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0]->friendJid, "c");
        EXPECT_EQ(received[0]->lastMsg, "[语音]");
        EXPECT_EQ(received[1]->friendJid, "b");
        EXPECT_EQ(received[1]->lastMsg, "hello");
        EXPECT_EQ(received[1]->newCount, 1u);
    }

    auto sent = fd::make<VORTalkData>();
    sent->friendId = "b";
    sent->loginId = "me";
    sent->type = VORTalkTypeVoice;
    sent->setContent("fileCache-3");
    // A message the user sends adds nothing unread, and the voice label hides the content, here
    // still a cache name.
    auto entry = VORTalkGroupData::entryForSentMessage(*sent, "Bob", "http://h/Bob");
    EXPECT_EQ(entry->lastMsg, "[语音]");
    EXPECT_EQ(entry->newCount, 0u);
}

// A list whose last writes never reached the disk: each listed conversation
// takes the newest message the store holds for it, and moves up to its
// place by time; one the list does not hold stays out.
TEST_F(ChatWire, TheListCatchesUpWithTheStore)
{
    auto add = [](std::string friendId, bool fromSelf, std::string content, std::string time, std::string name) {
        auto m = fd::make<VORTalkData>();
        m->loginId = "me";
        m->friendId = friendId;
        m->friendJid = friendId + "@localhost";
        m->fromSelf = fromSelf;
        m->setContent(std::move(content));
        m->time = std::move(time);
        // Uses the name before it is moved from on the next line; in the other order the address
        // would lose its end.
        m->friendHeadUrl = "http://h/" + name;
        m->friendName = std::move(name);
        m->formatInsertToDB();
    };
    auto entry = [](std::string friendId, std::string lastMsg, std::string lastTime) {
        auto e = fd::make<VORTalkGroupData>();
        e->friendJid = friendId;
        e->loginJid = "me";
        // Listed names differ from the stored ones, so the checks show which of the two an entry
        // ended up with.
        e->cname = friendId + " as listed";
        e->cheadUrl = "http://h/listed";
        e->lastMsg = std::move(lastMsg);
        e->lastTime = std::move(lastTime);
        return e;
    };
    // b and c are behind the store (c with a message of the user's own), d is not, e is not listed.
    add("b", false, "b listed", "100.000000", "Bob");
    add("b", false, "b newer", "400.000000", "Bobby");
    add("c", true, "c sent", "300.000000", "Me");
    add("d", false, "d listed", "350.000000", "Dan");
    add("e", false, "e removed", "500.000000", "Eve");
    dispatch::drain();
    // Each entry in the vector goes to the front in turn, so the last one given is on top: d, c,
    // b. The listed time of c is 50 and its stored one 300; a comparison as text would put
    // 50.000000 above 300.000000 and take c for up to date.
    VORTalkGroupData::updateList(std::vector{entry("b", "b listed", "100.000000"), entry("c", "c listed", "50.000000"),
                                             entry("d", "d listed", "350.000000")},
                                 "u1");
    ASSERT_EQ(VORTalkGroupData::loadList("u1").keys, (std::vector<std::string>{"d", "c", "b"}));

    // The entry for b goes from 100 to 400 and c from 50 to 300, while d stays at 350, so the
    // order becomes b, d, c.
    std::optional<VORTalkGroupData::List> caught = VORTalkGroupData::catchUpWithStore("me", "u1");
    ASSERT_TRUE(caught);
    const VORTalkGroupData::List stored = VORTalkGroupData::loadList("u1");
    // The returned list and the saved one are checked alike: a catch-up that was returned but not
    // saved would be lost at the next load.
    for (const VORTalkGroupData::List* list : std::vector<const VORTalkGroupData::List*>{&*caught, &stored}) {
        EXPECT_EQ(list->keys, (std::vector<std::string>{"b", "d", "c"})) << "by time, newest first";
        const auto& b = *list->entries.at("b");
        EXPECT_EQ(b.lastMsg, "b newer");
        EXPECT_EQ(b.lastTime, "400.000000");
        EXPECT_EQ(b.cname, "Bobby") << "the newest received message names its sender";
        EXPECT_EQ(b.cheadUrl, "http://h/Bobby");
        const auto& c = *list->entries.at("c");
        EXPECT_EQ(c.lastMsg, "c sent");
        EXPECT_EQ(c.cname, "c as listed") << "the user's own message names nobody";
        EXPECT_EQ(list->entries.at("d")->cname, "d as listed");
        EXPECT_FALSE(list->entries.count("e")) << "removed by the user: stays out";
    }
    EXPECT_FALSE(VORTalkGroupData::catchUpWithStore("me", "u1")) << "caught up: nothing to do";
}

// A store set aside as damaged at its next opening: the list no longer
// shows a conversation the new store holds nothing of (it would open empty
// under its last message); one with a message in the new store stays.
TEST_F(ChatWire, AfterTheStoreIsSetAsideTheListKeepsOnlyWhatTheStoreHolds)
{
    auto add = [](std::string friendId, std::string content, std::string time) {
        auto m = fd::make<VORTalkData>();
        m->loginId = "me";
        m->friendId = friendId;
        m->friendJid = friendId + "@localhost";
        m->setContent(std::move(content));
        m->time = std::move(time);
        m->friendName = friendId;
        m->formatInsertToDB();
        dispatch::drain();
    };
    auto entry = [](std::string friendId, std::string lastMsg, std::string lastTime) {
        auto e = fd::make<VORTalkGroupData>();
        e->friendJid = friendId;
        e->loginJid = "me";
        e->cname = friendId;
        e->lastMsg = std::move(lastMsg);
        e->lastTime = std::move(lastTime);
        return e;
    };
    add("f", "f old", "100.000000");
    add("g", "g old", "200.000000");
    VORTalkGroupData::updateList(std::vector{entry("f", "f old", "100.000000"), entry("g", "g old", "200.000000")},
                                 "u1");
    // Every listed conversation already matches its newest row, and an empty result means that
    // nothing was rewritten.
    EXPECT_FALSE(VORTalkGroupData::catchUpWithStore("me", "u1")) << "a whole store changes nothing";

    // Damage met in a read marked the store; its next opening sets it aside.
    auto helper = VORDBHelper::shareDBHelper();
    const std::string path = helper->dbPath();
    // The stream is a temporary, closed at the end of the statement, so the mark is on disk before
    // the path changes. Switching to another path and back makes the helper open the store anew
    // and find it.
    std::ofstream(damageMarkOf(path)) << "damage found\n";
    helper->setDBPath(path + ".elsewhere");
    helper->setDBPath(path);
    ASSERT_TRUE(helper->wasSetAside());
    // The new store starts without tables, so this one must be created before the next add.
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    add("g", "g new", "300.000000");

    std::optional<VORTalkGroupData::List> caught = VORTalkGroupData::catchUpWithStore("me", "u1");
    ASSERT_TRUE(caught);
    // Only g has a row in the new store, so f is dropped and g takes the new text.
    EXPECT_EQ(caught->keys, std::vector<std::string>{"g"});
    EXPECT_FALSE(caught->entries.count("f"));
    EXPECT_EQ(caught->entries.at("g")->lastMsg, "g new");
    EXPECT_EQ(VORTalkGroupData::loadList("u1").keys, std::vector<std::string>{"g"});
}

namespace {

// Counts the write transactions begun on the stores by the thread that began
// them: a writer takes the log's write lock (the first shared-memory lock)
// once a transaction. The default file system from the suite's start.
class WriteLockCount {
public:
    // The local static is built once, even with several threads calling, and later calls return
    // the same object. The lock hook and the burst test reach the counters through it.
    static WriteLockCount& install()
    {
        static WriteLockCount* shim = [] {
            auto* made = new WriteLockCount; // never destroyed: connections may outlive any test
            made->real_ =
                tov::testing::registerShimAsDefault(made->vfs_, "tov-write-lock-count", made, &WriteLockCount::open);
            return made;
        }();
        return *shim;
    }
    std::size_t onMain() const { return onMain_.load(); }
    std::size_t elsewhere() const { return elsewhere_.load(); }

private:
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* self = static_cast<WriteLockCount*>(vfs->pAppData);
        const int rc = tov::testing::openForwarded(self->real_, name, file, flags, outFlags);
        auto* shim = reinterpret_cast<tov::testing::ForwardedFile*>(file);
        // The methods pointer is null when the open failed, and xShmLock exists only from version
        // 2 of SQLite's method table on.
        if (file->pMethods && shim->methods.iVersion >= 2)
            shim->methods.xShmLock = &WriteLockCount::shmLock;
        return rc;
    }
    static int shmLock(sqlite3_file* file, int offset, int n, int flags)
    {
        // Slot 0 taken exclusively is the write-ahead log's writer lock; other slots and releases
        // pass uncounted. The count is made before the real call, so an attempt that turns out
        // busy is counted as well.
        if (offset == 0 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
            WriteLockCount& self = install();
            (dispatch::isMainThread() ? self.onMain_ : self.elsewhere_).fetch_add(1);
        }
        sqlite3_file* real = tov::testing::realFile(file);
        return real->pMethods->xShmLock(real, offset, n, flags);
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<std::size_t> onMain_{0};
    std::atomic<std::size_t> elsewhere_{0};
};

class ChatReceiveBurst : public ChatWire {
protected:
    // Runs before the suite's first fixture is built. SQLite fixes a connection's file system when
    // it opens, so a store opened before the install would not be counted.
    static void SetUpTestSuite() { WriteLockCount::install(); }
};

} // namespace

// Fifty messages handed over while the store's queue is busy: the main
// thread only hands them over (it reads none, each read logs the stanza)
// and writes nothing, one transaction stores them all, each once under an
// id of its own, in the order they came, and they are announced so.
TEST_F(ChatReceiveBurst, IsStoredInOneTransactionOffTheMainThread)
{
    tov::testing::LogCapture log;
    // Without debug logging the stanza lines would be missing, and the check for no reads on the
    // main thread would pass whatever happened.
    ASSERT_TRUE(fd::logs(fd::LogLevel::Debug));
    const auto reads = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.starts_with("message = "); });
    };
    // Finishes earlier writes first, so that they are not counted after the starting values are
    // taken.
    VORTalkData::writeQueue()->sync([] {});
    WriteLockCount& locks = WriteLockCount::install();
    const std::size_t mainBefore = locks.onMain();
    const std::size_t elsewhereBefore = locks.elsewhere();
    std::promise<void> handedOver;
    // Holds the store's queue until the promise is kept, so the whole burst piles up behind this
    // block. If an assertion leaves the test early, destroying the promise also ends the wait, and
    // the queue is not left stuck.
    VORTalkData::writeQueue()->async([done = handedOver.get_future().share()] { done.wait(); });
    auto center = VORTalkTransfersCenter::shareCenter();
    for (int i = 0; i < 50; ++i) {
        auto message = XMPPMessage::initWithXMLString(
            "<message id='b" + std::to_string(i) +
            "' type='chat' to='13800000002@localhost' "
            "from='13900000001@localhost'><body>" +
            std::to_string(i) +
            "</body><properties xmlns='urn:test:props'>"
            "<property><name>cname</name><value>B</value></property></properties><subject>text</subject>"
            "<request xmlns='urn:xmpp:receipts'/></message>");
        ASSERT_TRUE(message.ok());
        // Called directly and not through receive(), which drains after each message and would
        // break up the burst.
        center->xmppStreamDidReceiveMessage(*stream_, *message);
    }
    // This and the next check must come before the queue is released: they describe the state when
    // the hand-over is done and the storing has not begun.
    EXPECT_EQ(locks.onMain(), mainBefore) << "the main thread wrote to the store";
    EXPECT_EQ(reads(), 0) << "the main thread read the stanzas";
    handedOver.set_value();
    // First the store's queue finishes the burst, then the drain runs what it passed back to the
    // main thread, the announcements among it.
    VORTalkData::writeQueue()->sync([] {});
    dispatch::drain();
    EXPECT_EQ(reads(), 50);
    EXPECT_EQ(locks.elsewhere() - elsewhereBefore, 1u) << "one transaction for the burst";
    const auto all = rows();
    ASSERT_EQ(all.size(), 50u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Rows come back in order of talkId, so content i at position i shows that the ids were
        // drawn in order of arrival.
        EXPECT_EQ(all[i]->content(), std::to_string(i)) << "stored in the order they came";
        if (i > 0) {
            EXPECT_GT(all[i]->talkId, all[i - 1]->talkId);
        }
    }
    std::lock_guard lock(mutex_);
    ASSERT_EQ(stored_.size(), 50u);
    for (std::size_t i = 0; i < stored_.size(); ++i)
        EXPECT_EQ(stored_[i]->talkId, all[i]->talkId) << "announced in the order they came";
}

// Past the bound of what is kept for the store, a refused message is shown
// only, and the program says so once; the kept ones stay as they were.
TEST_F(ChatWire, WhatTheStoreRefusesIsKeptUpToABoundAndThenSaid)
{
    tov::testing::LogCapture log;
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->executeSQL(
        "create trigger refuse before insert on VORTalkData begin select raise(abort, 'refused'); end"));
    auto center = VORTalkTransfersCenter::shareCenter();
    // In one burst, as a flood comes: each refused message is kept in the
    // spill file too, which a burst writes once.
    for (std::size_t i = 0; i < kChatMaxUnstored + 2; ++i) {
        auto message = XMPPMessage::initWithXMLString(
            "<message id='k" + std::to_string(i) +
            "' type='chat' to='13800000002@localhost' "
            "from='13900000001@localhost'><body>" +
            std::to_string(i) +
            "</body><properties xmlns='urn:test:props'>"
            "<property><name>cname</name><value>B</value></property></properties><subject>text</subject></message>");
        ASSERT_TRUE(message.ok());
        center->xmppStreamDidReceiveMessage(*stream_, *message);
    }
    // Storing runs on the write queue and its results come back to the main thread, so the main
    // thread is drained both before and after the queue is waited for.
    dispatch::drain();
    VORTalkData::writeQueue()->sync([] {});
    dispatch::drain();
    const auto kept = center->unstoredMessages("13900000001", "13800000002");
    // The first ones to arrive fill the places, with contents 0 to kChatMaxUnstored - 1; the last
    // two do not push older ones out.
    ASSERT_EQ(kept.size(), kChatMaxUnstored);
    EXPECT_EQ(kept.front()->content(), "0");
    EXPECT_EQ(kept.back()->content(), std::to_string(kChatMaxUnstored - 1));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(stored_.size(), kChatMaxUnstored + 2) << "every one is shown";
    // Two messages went past the bound, yet the log has the line once.
    const auto said = log.messages();
    EXPECT_EQ(std::count_if(
                  said.begin(), said.end(),
                  [](const std::string& m) { return m.find("are kept for the store already") != std::string::npos; }),
              1);
}

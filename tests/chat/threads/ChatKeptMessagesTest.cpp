// Received messages the store refused, against the threads that use them:
// the screens change the messages they are given on the main thread (read
// marks, date strips, layout) while the write queue tries the kept ones
// again. Run under ThreadSanitizer, a message object written on one thread
// while another reads it fails the test.
#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"
#include "storage/VORDBHelper.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace tov;

namespace {

constexpr const char* kKeptOwner = "13800000002";
constexpr const char* kKeptSender = "13900000001";

class ChatKeptMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.set("TOV_CHAT_HOST", "localhost");
        ASSERT_TRUE(VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass()));
        token_ = fd::NotificationCenter::defaultCenter().addObserver(
            kVORTalkNewMenssageNotification, fd::Value(), [this](const fd::Notification& n) {
                std::lock_guard lock(mutex_);
                shown_.push_back(n.object.objectAs<VORTalkData>());
            });
    }
    void TearDown() override
    {
        fd::NotificationCenter::defaultCenter().removeObserver(token_);
        VORTalkTransfersCenter::shareCenter()->disconnect();
    }

    // The sender's text as the stream hands it to the centre, on the main thread.
    void hand(const std::string& id)
    {
        auto message = XMPPMessage::initWithXMLString(
            "<message id='" + id + "' type='chat' to='" + kKeptOwner + "@localhost' from='" + kKeptSender +
            "@localhost'><body>" + id +
            "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>B</value>"
            "</property></properties><subject>text</subject></message>");
        ASSERT_TRUE(message.ok());
        VORTalkTransfersCenter::shareCenter()->xmppStreamDidReceiveMessage(*stream_, *message);
    }
    std::vector<fd::Ref<VORTalkData>> shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    static int stored() { return VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), OrmWhere()); }
    // What a screen does with the messages it shows: marks them read, gives
    // them a date strip and lays them out.
    static void show(const std::vector<fd::Ref<VORTalkData>>& messages)
    {
        for (const fd::Ref<VORTalkData>& message : messages) {
            message->readed = true;
            message->showTime = !message->showTime;
            message->setHeight(message->height() + 1);
        }
    }
    // What the chat screen does as it opens: marks the kept ones read, then
    // queues the write that marks the stored ones read. A try that copied the
    // kept ones before the mark is ahead of that write on the write queue.
    static void markRead()
    {
        VORTalkTransfersCenter::shareCenter()->markUnstoredRead(kKeptSender, kKeptOwner);
        VORTalkData::writeQueue()->async([] {
            VORDBHelper::shareDBHelper()->updateToDB(
                VORTalkData::staticClass(), "readed=1",
                OrmWhere("friendId=? and loginId=? and readed=0", {fd::Value(kKeptSender), fd::Value(kKeptOwner)}));
        });
    }

    tov::testing::TestHome home_;
    tov::testing::ScopedEnvironment env_;
    fd::Ref<XMPPStream> stream_ = XMPPStream::init();
    fd::ObserverToken token_ = 0;
    std::mutex mutex_;
    std::vector<fd::Ref<VORTalkData>> shown_;
};

} // namespace

TEST_F(ChatKeptMessages, TheScreensChangeTheirOwnMessagesWhileTheKeptAreTriedAgain)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->executeSQL(
        "create trigger refuse before insert on VORTalkData begin select raise(abort, 'refused'); end"));
    constexpr int kKept = 20;
    for (int i = 0; i < kKept; ++i)
        hand("kept-" + std::to_string(i));
    dispatch::drain();
    ASSERT_EQ(center->unstoredMessages(kKeptSender, kKeptOwner).size(), static_cast<std::size_t>(kKept));
    ASSERT_EQ(shown().size(), static_cast<std::size_t>(kKept));
    ASSERT_TRUE(helper->executeSQL("drop trigger refuse"));

    // The next message is stored, and a try of the kept ones follows it on
    // the write queue; meanwhile the main thread shows what it was given, at
    // least once (the try may be over before it looks).
    hand("next");
    do {
        show(shown());
        show(center->unstoredMessages(kKeptSender, kKeptOwner));
        markRead();
        dispatch::RunLoop::main()->runOnce();
    } while (!center->unstoredMessages(kKeptSender, kKeptOwner).empty());
    // The read marks queued last are written once the write queue has run them.
    VORTalkData::writeQueue()->sync([] {});
    dispatch::drain();
    EXPECT_EQ(stored(), kKept + 1);
    // Marked read before they were stored: stored as read.
    EXPECT_EQ(helper->rowCount(VORTalkData::staticClass(), OrmWhere("readed=0 and content<>'next'")), 0);
    for (const fd::Ref<VORTalkData>& message : shown())
        EXPECT_TRUE(helper->rowCount(VORTalkData::staticClass(),
                                     OrmWhere("talkId=?", {fd::Value(static_cast<std::int64_t>(message->talkId))})) ==
                    1)
            << "shown as " << message->talkId << ", stored under another id";
}

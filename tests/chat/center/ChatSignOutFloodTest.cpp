// Sign-out in the middle of a flood of chat messages: the parent's centre
// signs out while a teacher writes a message every millisecond through
// prosody, and goes on writing until the parent's session is over. Once
// the server has gone quiet, every message the teacher sent is in the
// parent's store once or still held by the server for the parent's next
// sign-in, and every stored one has had its delivery receipt, once. One
// message of such a flood, played step by step with the write queue held,
// shows a receipt that can no longer go out being counted.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkData.h"
#include "dispatch/Queue.h"
#include "support/LogCapture.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFloodedParent = "13900000003";
constexpr const char* kFloodingTeacher = "13800000001";
constexpr const char* kFloodingPassword = "123456";

class ChatSignOutFlood : public ChatCenterSuite {
protected:
    void SetUp() override { expectServersWith({kFloodedParent, kFloodingTeacher}, kFloodingPassword); }

    // What became of a flood across a sign-out, by message number.
    struct Outcome {
        int sent = 0;
        std::map<int, int> stored;
        std::map<int, int> held;
        std::map<int, int> receipted;
    };

    // The parent signs in; the teacher floods `to` (the parent, or an
    // address of the parent's the centre names); the centre signs out once a
    // few hundred are receipted, and the flood goes on past the end of the
    // parent's session at the server.
    void floodAcrossSignOut(const std::function<std::string()>& to, Outcome& outcome)
    {
        ChatStreamPeer teacher;
        ASSERT_TRUE(teacher.login(std::string(kFloodingTeacher) + "@localhost/phone", Prosody::shared().port()))
            << Prosody::shared().output();
        ASSERT_TRUE(loginChatCentre(kFloodedParent, kFloodingPassword)) << Prosody::shared().output();
        const std::string address = to();
        ASSERT_FALSE(address.empty());

        ChatFlood flood(teacher, address, std::chrono::milliseconds(1));
        ASSERT_TRUE(
            turnMainLoopUntil([&] { return ChatFlood::receipts(teacher).size() >= 300; }, std::chrono::seconds(120)));
        ASSERT_TRUE(signOutChatCentre());
        ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kFloodedParent); })) << Prosody::shared().output();
        const int sentBeforeEnd = flood.sent();
        outcome.sent = flood.stop();
        ASSERT_LT(sentBeforeEnd, outcome.sent) << "the flood ended before the parent's session";

        // The server has handled all the flood and everything the parent's
        // session sent by the time the teacher's own ping is answered.
        ASSERT_TRUE(teacher.caughtUp());
        // What the server still holds for the parent comes at the parent's next sign-in.
        ChatStreamPeer next;
        ASSERT_TRUE(next.login(std::string(kFloodedParent) + "@localhost/next", Prosody::shared().port()))
            << Prosody::shared().output();
        ASSERT_TRUE(next.caughtUp());
        outcome.stored = ChatFlood::stored(kFloodingTeacher, kFloodedParent);
        outcome.held = ChatFlood::bodies(next);
        outcome.receipted = ChatFlood::receipts(teacher);
    }

    TestHome home_;
    ChatOnSharedProsody chat_;
};

TEST_F(ChatSignOutFlood, EveryMessageIsStoredOnceOrStillHeldAndEveryStoredOneIsReceiptedOnce)
{
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(floodAcrossSignOut([] { return std::string(kFloodedParent); }, outcome));
    ChatFlood::expectNothingLost(outcome.sent, outcome.stored, outcome.held, outcome.receipted);
}

// The sum of the counts the close logged in lines that start with `prefix`
// and end with `suffix` ("chat: N delivery receipts still owed are let go at sign-out").
int loggedCount(LogCapture& log, std::string_view prefix, std::string_view suffix)
{
    int count = 0;
    for (const std::string& message : log.messages()) {
        if (!message.starts_with(prefix) || !message.ends_with(suffix))
            continue;
        count += std::stoi(message.substr(prefix.size()));
    }
    return count;
}

// A peer that writes to the session's own full address, as the program's
// delivery receipts are addressed and as other clients reply once they have
// heard from it: such messages still reach the session after its
// unavailable presence, and after its closing tag until the server's own.
// Each one is stored once or held by the server; a stored one whose receipt
// could no longer go out is counted in the log.
TEST_F(ChatSignOutFlood, AFloodToTheFullAddressIsStoredOrHeldAndTheUnreceiptedAreCounted)
{
    LogCapture log;
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(floodAcrossSignOut(
        [] {
            fd::Ref<XMPPJID> full = VORTalkTransfersCenter::shareCenter()->xmppStream()->myJID();
            return full && full->resource() ? full->full() : std::string();
        },
        outcome));
    int lost = 0;
    int unreceipted = 0;
    const auto of = [](const std::map<int, int>& counts, int i) { return counts.contains(i) ? counts.at(i) : 0; };
    for (int i = 0; i < outcome.sent; ++i) {
        const int store = of(outcome.stored, i);
        const int server = of(outcome.held, i);
        const int receipts = of(outcome.receipted, i);
        lost += store + server == 0 ? 1 : 0;
        EXPECT_EQ(store + server, 1) << "flood " << i << ": " << store << " stored, " << server << " held";
        EXPECT_LE(receipts, store) << "flood " << i << ": " << receipts << " receipts";
        unreceipted += store - std::min(receipts, store);
    }
    std::printf("of %d: %zu stored, %zu held, %d lost, %d stored without a receipt\n", outcome.sent,
                outcome.stored.size(), outcome.held.size(), lost, unreceipted);
    EXPECT_EQ(loggedCount(log, "chat: ", " delivery receipts still owed are let go at sign-out"), unreceipted)
        << log.lines();
}

// The write queue, held from where this is queued until released (at the
// latest when it goes).
class HeldWriteQueue {
public:
    HeldWriteQueue()
    {
        auto reached = std::make_shared<std::promise<void>>();
        reached_ = reached->get_future();
        VORTalkData::writeQueue()->async([reached, released = released_] {
            reached->set_value();
            released.wait();
        });
    }
    ~HeldWriteQueue() { release(); }
    HeldWriteQueue(const HeldWriteQueue&) = delete;
    HeldWriteQueue& operator=(const HeldWriteQueue&) = delete;

    // The queue has come to the hold.
    bool reached() { return reached_.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
    void release()
    {
        if (!std::exchange(releasedOnce_, true))
            release_.set_value();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::future<void> reached_;
    bool releasedOnce_ = false;
};

// Whatever was queued on the main queue before this has run.
void passMainQueue()
{
    bool passed = false;
    dispatch::Queue::main()->async([&] { passed = true; });
    ASSERT_TRUE(turnMainLoopUntil([&] { return passed; }));
}

// The connection ends before the closing tag, while a message to the full
// address waits for the store behind the close's first settle: it is stored
// in the last settle, once the stream's events are gone, so its receipt can
// go on no stream and no failure of it would be heard. It is owed, and
// counted when the close lets go of it.
TEST_F(ChatSignOutFlood, AReceiptOfTheLastSettleOfAStreamThatEndedIsOwedAndCounted)
{
    // Accounts of their own: nothing the server held for them comes in between.
    constexpr const char* kParent = "13900000005";
    constexpr const char* kTeacher = "13800000005";
    for (const char* user : {kParent, kTeacher})
        ASSERT_TRUE(Prosody::shared().registerUser(user, "localhost", kFloodingPassword));
    LogCapture log;
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(loginChatCentre(kParent, kFloodingPassword)) << Prosody::shared().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    fd::Ref<XMPPStream> stream = center->xmppStream();
    const std::string address = stream->myJID()->full();
    auto wire = std::make_shared<RecordingStreamDelegate>();
    wire->didReceiveIQ = [](const fd::Ref<XMPPIQ>&) { return false; };
    stream->addDelegate(wire, dispatch::Queue::serial("parent.wire"));

    // The first settle waits for the store until the stream has ended.
    HeldWriteQueue first;
    center->disconnect();
    // The stream reads on only while its delegates keep up: the main loop turns meanwhile.
    const auto recorded = [&](const char* name) {
        return turnMainLoopUntil([&] { return wire->count(name) > 0; }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(recorded("DidReceiveIQ"));
    ASSERT_EQ(wire->waitFor("DidReceiveIQ")->element->attributeStringValueForName("type"), "result");
    // The centre's turn came before the recorder's: the close took the answer
    // and asked for the first settle, which then counted what had come.
    ASSERT_NO_FATAL_FAILURE(passMainQueue());
    ASSERT_NO_FATAL_FAILURE(passMainQueue());
    // What comes from here is stored once the last settle has begun.
    HeldWriteQueue last;
    teacher.send(ChatFlood::message(address, 0));
    ASSERT_TRUE(recorded("DidReceiveMessage"));
    ASSERT_NO_FATAL_FAILURE(passMainQueue());
    stream->disconnect();
    ASSERT_TRUE(recorded("DidDisconnect"));
    ASSERT_NO_FATAL_FAILURE(passMainQueue());
    ASSERT_TRUE(center->isClosing());
    first.release();
    ASSERT_TRUE(last.reached());
    // The first settle's end: the last one begins.
    ASSERT_NO_FATAL_FAILURE(passMainQueue());
    last.release();
    ASSERT_TRUE(turnMainLoopUntil([&] { return !center->isClosing(); }));

    ASSERT_TRUE(teacher.caughtUp());
    EXPECT_EQ(ChatFlood::stored(kTeacher, kParent), (std::map<int, int>{{0, 1}}));
    EXPECT_TRUE(ChatFlood::receipts(teacher).empty());
    EXPECT_EQ(loggedCount(log, "chat: ", " delivery receipts still owed are let go at sign-out"), 1) << log.lines();
}

} // namespace

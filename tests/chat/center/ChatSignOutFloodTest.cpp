// Sign-out in the middle of a flood of chat messages: the parent's centre
// signs out while a teacher writes a message every millisecond through
// prosody, and goes on writing until the parent's session is over. Once
// the server has gone quiet, every message the teacher sent is in the
// parent's store once or still held by the server for the parent's next
// sign-in, and every stored one has had its delivery receipt, once.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "core/api/NetworkUtil.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFloodedParent = "13900000003";
constexpr const char* kFloodingTeacher = "13800000001";
constexpr const char* kFloodingPassword = "123456";
// The flood's bound, for a sign-out that never ends.
constexpr int kMostMessages = 100000;

class ChatSignOutFlood : public ChatCenterSuite {
protected:
    void SetUp() override
    {
        expectServersWith({kFloodedParent, kFloodingTeacher}, kFloodingPassword);
        env_.set("TOV_CHAT_HOST", "localhost");
        env_.set("TOV_CHAT_PORT", std::to_string(Prosody::shared().port()));
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        source_->setFlags(net::kReachabilityReachable);
        dispatch::drain();
        NetworkUtil::shareUtil()->kReachabilityChange({});
    }
    void TearDown() override { net::ReachabilityService::shared()->setSource(previous_); }

    // How often each message id of the burst came in the stream's messages
    // (as a body "flood N") or in its delivery receipts (as "fN").
    static std::map<int, int> bodies(const ChatStreamPeer& peer)
    {
        std::map<int, int> counts;
        for (const auto& m : peer.messages())
            if (auto body = m->elementForName("body"); body && !m->elementForName("received"))
                if (auto text = body->stringValue(); text && text->starts_with("flood "))
                    ++counts[std::stoi(text->substr(6))];
        return counts;
    }
    static std::map<int, int> receipts(const ChatStreamPeer& peer)
    {
        std::map<int, int> counts;
        for (const auto& m : peer.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                ++counts[std::stoi(received->attributeStringValueForName("id").value_or("f-1").substr(1))];
        return counts;
    }
    // The burst's messages in the parent's store, by id, with how often each is there.
    static std::map<int, int> stored()
    {
        VORTalkData::writeQueue()->sync([] {});
        std::map<int, int> counts;
        const OrmWhere mine("friendId=? and loginId=?", {fd::Value(kFloodingTeacher), fd::Value(kFloodedParent)});
        for (const auto& row : VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), mine, "", 0, -1))
            ++counts[std::stoi(std::static_pointer_cast<VORTalkData>(row)->content().substr(6))];
        return counts;
    }

    TestHome home_;
    ScopedEnvironment env_;
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    std::shared_ptr<net::ReachabilitySource> previous_;
};

TEST_F(ChatSignOutFlood, EveryMessageIsStoredOnceOrStillHeldAndEveryStoredOneIsReceiptedOnce)
{
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kFloodingTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(loginChatCentre(kFloodedParent, kFloodingPassword)) << Prosody::shared().output();

    std::atomic<bool> stop = false;
    std::atomic<int> sent = 0;
    std::thread flood([&] {
        // The pause sets the pace only: whatever it comes to, the sign-out falls inside the flood.
        for (int i = 0; i < kMostMessages && !stop; ++i, ++sent) {
            teacher.send("<message type='chat' to='" + std::string(kFloodedParent) + "@localhost' id='f" +
                         std::to_string(i) + "'><body>flood " + std::to_string(i) +
                         "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
                         "<value>王芳</value></property></properties><subject>text</subject>"
                         "<request xmlns='urn:xmpp:receipts'/></message>");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Signed out once a few hundred are receipted, the flood still coming.
    const bool flowing = turnMainLoopUntil([&] { return receipts(teacher).size() >= 300; }, std::chrono::seconds(120));
    const bool signedOut = flowing && signOutChatCentre();
    // The flood goes on past the end of the parent's session at the server.
    const bool ended = signedOut && waitUntil([] { return prosodySessionsEnded(kFloodedParent); });
    const int sentBeforeEnd = sent;
    stop = true;
    flood.join();
    ASSERT_TRUE(flowing);
    ASSERT_TRUE(signedOut);
    ASSERT_TRUE(ended) << Prosody::shared().output();
    const int burst = sent;
    ASSERT_LT(sentBeforeEnd, burst) << "the flood ended before the parent's session";

    // The server has handled all the flood and everything the parent's
    // session sent by the time the teacher's own ping is answered.
    ASSERT_TRUE(teacher.caughtUp());
    // What the server still holds for the parent comes at the parent's next sign-in.
    ChatStreamPeer next;
    ASSERT_TRUE(next.login(std::string(kFloodedParent) + "@localhost/next", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(next.caughtUp());

    const std::map<int, int> inStore = stored();
    const std::map<int, int> held = bodies(next);
    const std::map<int, int> receipted = receipts(teacher);
    int lost = 0;
    for (int i = 0; i < burst; ++i) {
        const int store = inStore.contains(i) ? inStore.at(i) : 0;
        const int server = held.contains(i) ? held.at(i) : 0;
        lost += store + server == 0 ? 1 : 0;
        EXPECT_EQ(store + server, 1) << "flood " << i << ": " << store << " stored, " << server << " held";
        const int receipts = receipted.contains(i) ? receipted.at(i) : 0;
        EXPECT_EQ(receipts, store) << "flood " << i << ": " << receipts << " receipts, " << store << " stored";
    }
    std::printf("of %d: %zu stored, %zu still held by the server, %d lost\n", burst, inStore.size(), held.size(),
                lost);
}

} // namespace

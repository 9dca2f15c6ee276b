// Sign-out in the middle of a flood of chat messages: the parent's centre
// signs out while a teacher writes a message every millisecond through
// prosody, and goes on writing until the parent's session is over. Once
// the server has gone quiet, every message the teacher sent is in the
// parent's store once or still held by the server for the parent's next
// sign-in, and every stored one has had its delivery receipt, once.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFloodedParent = "13900000003";
constexpr const char* kFloodingTeacher = "13800000001";
constexpr const char* kFloodingPassword = "123456";

class ChatSignOutFlood : public ChatCenterSuite {
protected:
    void SetUp() override { expectServersWith({kFloodedParent, kFloodingTeacher}, kFloodingPassword); }

    TestHome home_;
    ChatOnSharedProsody chat_;
};

TEST_F(ChatSignOutFlood, EveryMessageIsStoredOnceOrStillHeldAndEveryStoredOneIsReceiptedOnce)
{
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kFloodingTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(loginChatCentre(kFloodedParent, kFloodingPassword)) << Prosody::shared().output();

    ChatFlood flood(teacher, kFloodedParent, std::chrono::milliseconds(1));
    // Signed out once a few hundred are receipted, the flood still coming.
    ASSERT_TRUE(
        turnMainLoopUntil([&] { return ChatFlood::receipts(teacher).size() >= 300; }, std::chrono::seconds(120)));
    ASSERT_TRUE(signOutChatCentre());
    // The flood goes on past the end of the parent's session at the server.
    ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kFloodedParent); })) << Prosody::shared().output();
    const int sentBeforeEnd = flood.sent();
    const int sent = flood.stop();
    ASSERT_LT(sentBeforeEnd, sent) << "the flood ended before the parent's session";

    // The server has handled all the flood and everything the parent's
    // session sent by the time the teacher's own ping is answered.
    ASSERT_TRUE(teacher.caughtUp());
    // What the server still holds for the parent comes at the parent's next sign-in.
    ChatStreamPeer next;
    ASSERT_TRUE(next.login(std::string(kFloodedParent) + "@localhost/next", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(next.caughtUp());
    ChatFlood::expectNothingLost(sent, ChatFlood::stored(kFloodingTeacher, kFloodedParent), ChatFlood::bodies(next),
                                 ChatFlood::receipts(teacher));
}

} // namespace

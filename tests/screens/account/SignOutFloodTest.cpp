// Signing out through the screens, or changing the password (which signs
// out), while a teacher writes to the parent a message every two milliseconds
// through prosody and goes on until the parent's session is over. Once the
// server has gone quiet, every message is in the parent's store once or
// still held by the server for the next sign-in, and every stored one has
// had its delivery receipt, once.
#include "AccountScreenTest.h"

#include "chat/center/ChatCenterTestSupport.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "support/MainLoopPump.h"
#include "tools/devserver/DevServerClient.h"

#include <chrono>
#include <functional>
#include <string>

namespace tov::testing {
namespace {

class SignOutFlood : public AccountScreenTest {
protected:
    // The parent signed in at launch goes as far as `prepare` takes it; the
    // teacher starts writing, and once a hundred messages are receipted
    // `signOut` ends it by hand; then the count.
    void floodThrough(const char* parent, const std::function<void()>& prepare, const std::function<void()>& signOut)
    {
        signInDirect(parent);
        launch();
        auto center = VORTalkTransfersCenter::shareCenter();
        ASSERT_TRUE(waitFor([&] { return center->isReady(); }));
        ChatStreamPeer teacher;
        ASSERT_TRUE(teacher.login(std::string(kTeacher) + "@localhost/phone", chatServer().port()))
            << chatServer().output();
        ASSERT_NO_FATAL_FAILURE(prepare());

        ChatFlood flood(teacher, parent, std::chrono::milliseconds(2));
        // Real time only from here: the close's waits for the server run on the program's clock.
        ASSERT_TRUE(
            runMainLoopUntil([&] { return ChatFlood::receipts(teacher).size() >= 100; }, std::chrono::seconds(120)));
        // The clock moves only until the sign-out has come.
        ASSERT_NO_FATAL_FAILURE(signOut());
        ASSERT_TRUE(runMainLoopUntil([&] { return !center->isClosing(); }));
        ASSERT_TRUE(waitUntil([&] { return prosodySessionsEnded(parent, chatServer()); })) << chatServer().output();
        const int sentBeforeEnd = flood.sent();
        const int sent = flood.stop();
        ASSERT_LT(sentBeforeEnd, sent) << "the flood ended before the parent's session";

        // The server has handled the whole flood, and all the parent's session
        // sent, by the time the teacher's own ping is answered.
        ASSERT_TRUE(teacher.caughtUp());
        ChatStreamPeer next;
        ASSERT_TRUE(next.login(std::string(parent) + "@localhost/next", chatServer().port())) << chatServer().output();
        ASSERT_TRUE(next.caughtUp());
        ChatFlood::expectNothingLost(sent, ChatFlood::stored(kTeacher, parent), ChatFlood::bodies(next),
                                     ChatFlood::receipts(teacher));
    }
};

TEST_F(SignOutFlood, SigningOutLosesNoMessageAndReceiptsEachStoredOneOnce)
{
    floodThrough(
        kParent,
        [&] {
            ASSERT_TRUE(driver.tap(Finder::text("更多")));
            driver.advance(1);
            ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
        },
        [&] {
            ASSERT_TRUE(driver.pressAlertButton("确定").ok());
            ASSERT_TRUE(waitFor([&] { return !UserSessionManager::GetInstance()->isLoggedIn(); }));
        });
}

TEST_F(SignOutFlood, ChangingThePasswordLosesNoMessageAndReceiptsEachStoredOneOnce)
{
    constexpr const char* kChanging = "13900000003";
    floodThrough(
        kChanging, [&] { ASSERT_NO_FATAL_FAILURE(fillPasswordChange(kDemoPassword, "654321")); },
        [&] {
            ASSERT_TRUE(driver.tap(Finder::text("提交")));
            ASSERT_TRUE(waitFor([&] { return !UserSessionManager::GetInstance()->isLoggedIn(); }));
        });
    // The demo password again, for the suites after this one.
    DevServerClient client(server());
    EXPECT_TRUE(
        client
            .get("User.ChangePassword", {{"userId", "2003"}, {"oldPassword", "654321"}, {"newPassword", kDemoPassword}})
            .succeeded());
}

} // namespace
} // namespace tov::testing

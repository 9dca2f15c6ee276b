// Sign-ins, sign-outs and the program's end while a close waits for a chat
// server that does not answer (prosody stopped by its process id): the last
// word wins. A sign-out drops the sign-in parked behind the close, and at the
// end nothing connects and no stream is left for static destruction. The end
// runs in this test program again, as a child (the ChatCloseChild suite), so
// that the sanitizers see what its static destruction does.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Shutdown.h"
#include "network/TrustStore.h"
#include "support/ChildProcess.h"
#include "xmpp/core/XMPPStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace chat_close {

constexpr const char* kFirstParent = "13900000003";
constexpr const char* kSecondParent = "13900000001";
constexpr const char* kWritingTeacher = "13800000001";
constexpr const char* kClosePassword = "123456";

// The shared prosody stopped while it lives: it reads nothing and answers
// nothing, though the kernel still takes connections and bytes for it.
class StoppedServer {
public:
    StoppedServer() : pid_(Prosody::shared().process()->pid()) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return stopped_; }
    void resume()
    {
        if (std::exchange(stopped_, false))
            ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    bool stopped_ = false;
};

// No stream of the centre is connected or on its way there.
::testing::AssertionResult noChatConnection()
{
    auto center = VORTalkTransfersCenter::shareCenter();
    auto stream = center->xmppStream();
    if (center->isConnect() || center->isReady() || (stream && !stream->isDisconnected()))
        return ::testing::AssertionFailure() << "the centre connects as " << center->userName();
    return ::testing::AssertionSuccess();
}

// The child: signs in, signs out with the server stopped, asks for another
// sign-in behind the close, then ends as the program does.
void runEndWithASignInParked()
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    net::ReachabilityService::shared()->setSource(source);
    source->setFlags(net::kReachabilityReachable);
    dispatch::drain();
    NetworkUtil::shareUtil()->kReachabilityChange({});
    auto center = VORTalkTransfersCenter::shareCenter();
    ASSERT_TRUE(loginChatCentre(kFirstParent, kClosePassword));
    childSays("SIGNED IN");
    std::string line;
    std::getline(std::cin, line); // the server is stopped
    center->disconnect();
    center->LoginChatServer(kSecondParent, kClosePassword);
    ASSERT_TRUE(center->isClosing());
    childSays("PARKED");
    // The server answers once the close runs in the end's loop.
    dispatch::shutdown();
    childSays(center->xmppStream() ? "A STREAM OUTLIVES THE END" : "NO STREAM AFTER THE END");
}

} // namespace chat_close

TEST(ChatCloseChild, Run)
{
    const std::string role = childEnv("TOV_TEST_CLOSE_ROLE");
    if (role.empty())
        GTEST_SKIP() << "run as a child by the ChatCloseEvents suite";
    ASSERT_TRUE(net::TrustStore::addCertificates(childEnv("TOV_TEST_CHAT_CERT")));
    if (role == "end-parked")
        chat_close::runEndWithASignInParked();
}

namespace chat_close {

class ChatCloseEvents : public ChatCenterSuite {
protected:
    void SetUp() override
    {
        if (!childEnv("TOV_TEST_CLOSE_ROLE").empty())
            GTEST_SKIP() << "a child runs only its own side";
        expectServersWith({kFirstParent, kSecondParent, kWritingTeacher}, kClosePassword);
    }

    TestHome home_;
    ChatOnSharedProsody chat_;
};

// Signed in as the first parent, signed out, signed in as the second and
// signed out again, all while the close waits for the server: once it has
// ended nobody is signed in, and what the teacher then writes to the second
// parent is held by the server for that parent's next sign-in.
TEST_F(ChatCloseEvents, ASignOutDropsTheSignInParkedBehindTheClose)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    ASSERT_TRUE(loginChatCentre(kFirstParent, kClosePassword)) << Prosody::shared().output();
    {
        StoppedServer server;
        ASSERT_TRUE(server.stopped());
        center->disconnect();
        center->LoginChatServer(kSecondParent, kClosePassword);
        center->disconnect();
        ASSERT_TRUE(center->isClosing());
    }
    ASSERT_TRUE(turnMainLoopUntil([&] { return !center->isClosing(); }));
    EXPECT_TRUE(noChatConnection());

    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kWritingTeacher) + "@localhost/desk", Prosody::shared().port()));
    for (int i = 0; i < 5; ++i)
        teacher.send("<message type='chat' to='" + std::string(kSecondParent) + "@localhost' id='h" +
                     std::to_string(i) + "'><body>held " + std::to_string(i) +
                     "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
                     "<value>李静</value></property></properties><subject>text</subject>"
                     "<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(teacher.caughtUp());
    // Whatever the centre would have done by now with a parked sign-in, it has done.
    turnMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(noChatConnection());
    EXPECT_TRUE(prosodySessionsEnded(kSecondParent)) << Prosody::shared().output();

    ChatStreamPeer next;
    ASSERT_TRUE(next.login(std::string(kSecondParent) + "@localhost/next", Prosody::shared().port()));
    ASSERT_TRUE(next.caughtUp());
    std::set<std::string> held;
    for (const auto& m : next.messages())
        if (auto body = m->elementForName("body"))
            held.insert(body->stringValue().value_or(""));
    EXPECT_EQ(held, (std::set<std::string>{"held 0", "held 1", "held 2", "held 3", "held 4"}));
    VORTalkData::writeQueue()->sync([] {});
    EXPECT_TRUE(
        VORDBHelper::shareDBHelper()
            ->search(VORTalkData::staticClass(),
                     OrmWhere("friendId=? and loginId=?", {fd::Value(kWritingTeacher), fd::Value(kSecondParent)}), "",
                     0, -1)
            .empty());
}

// The program's end while a sign-in waits behind a sign-out's close: the end
// drops it, connects nothing, and lets go of every stream before static
// destruction, which would otherwise end the stream on queues already gone.
TEST_F(ChatCloseEvents, TheEndDropsTheParkedSignInAndLeavesNoStream)
{
    TempDir childHome;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto child = ChildProcess::start(
        {"env", "TOV_TEST_CLOSE_ROLE=end-parked", "TOV_HOME=" + childHome.path().string(), "TOV_CHAT_HOST=localhost",
         "TOV_CHAT_PORT=" + std::to_string(Prosody::shared().port()),
         "TOV_TEST_CHAT_CERT=" + Prosody::shared().certificate().string(), self, "--gtest_filter=ChatCloseChild.Run"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForOutput("SIGNED IN", std::chrono::seconds(60))) << child->output();
    {
        StoppedServer server;
        ASSERT_TRUE(server.stopped());
        child->write("go\n");
        ASSERT_TRUE(child->waitForOutput("PARKED", std::chrono::seconds(60))) << child->output();
    }
    const int status = child->wait();
    const std::string output = child->output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("NO STREAM AFTER THE END"), std::string::npos) << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    // The end's close answered the server and signed the second parent in nowhere.
    ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kFirstParent); })) << Prosody::shared().output();
    EXPECT_TRUE(prosodySessionsEnded(kSecondParent)) << Prosody::shared().output();
}

} // namespace chat_close

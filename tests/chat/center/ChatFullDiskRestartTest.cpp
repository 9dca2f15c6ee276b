// The real tov on a disk that fills while the parent chats: its home is a
// small tmpfs of its own (a user and mount namespace), filled and freed
// while the teacher writes. A message that comes while the disk is full
// shows in the messages tab at once; the conversation list's own save fails
// then. Once there is room and the message is stored, the program is killed;
// started again, the tab's row shows that message, not the one before.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kDiskParent = "13900000001";
constexpr const char* kDiskTeacher = "13800000002";
constexpr const char* kDiskPassword = "123456";

// Runs in the namespace: mounts the home, runs the program, fills and frees
// the disk and kills the program as the test writes "fill", "free" and
// "kill" on its input, then runs the program again.
constexpr const char* kDiskScript = R"(home=$1; dir=$2; shift 2
mount -t tmpfs -o size=32m tov "$home" || exit 3
echo mounted
"$@" --demo-sign-in 13900000001 123456 --headless --script "$dir/first.scenario" &
run=$!
read -r step; dd if=/dev/zero of="$home/filler" bs=64k 2>/dev/null; echo filled
read -r step; rm -f "$home/filler"; echo freed
read -r step; kill -KILL $run; wait $run; echo killed
"$@" --headless --script "$dir/second.scenario"
echo "second run $?"
)";

class ChatFullDiskRestart : public ChatCenterSuite {
protected:
    void SetUp() override { expectServersWith({kDiskParent, kDiskTeacher}, kDiskPassword); }

    std::unique_ptr<ChildProcess> startProgram()
    {
        // The list row of each message in turn, a few seconds of the
        // program's clock apart; then a wait the kill ends.
        std::ofstream(dir_.path() / "first.scenario")
            << "wait-for \"第一条\" 120\nwait 5\ntree\nwait-for \"第二条\" 120\ntree\nwait-for \"nowhere\" 600\n";
        // Started again: the row shows the newest message.
        std::ofstream(dir_.path() / "second.scenario")
            << "wait 1\ntree\nwait-for \"第二条\" 60\nexpect-missing \"第一条\"\n";
        std::filesystem::create_directories(home());
        std::vector<std::string> command = {"unshare",   "--user", "--map-root-user", "--mount",           "sh", "-c",
                                            kDiskScript, "sh",     home().string(),   dir_.path().string()};
        for (std::string& part : programCommand(home()))
            command.push_back(std::move(part));
        return ChildProcess::start(command);
    }

    // The teacher writes to the parent, asking for a delivery receipt.
    static void write(ChatStreamPeer& teacher, const std::string& id, const std::string& body)
    {
        teacher.send("<message type='chat' to='" + std::string(kDiskParent) + "@localhost' id='" + id + "'><body>" +
                     body +
                     "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
                     "<value>李静</value></property></properties><subject>text</subject>"
                     "<request xmlns='urn:xmpp:receipts'/></message>");
    }

    static bool receipted(ChatStreamPeer& teacher, const std::string& id)
    {
        return waitUntil(
            [&] {
                for (const auto& m : teacher.messages())
                    if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                        if (received->attributeStringValueForName("id") == id)
                            return true;
                return false;
            },
            std::chrono::seconds(120));
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }

    TempDir dir_;
};

} // namespace

TEST_F(ChatFullDiskRestart, TheRowShowsTheMessageThatCameOnAFullDiskAfterARestart)
{
    auto tov = startProgram();
    ASSERT_TRUE(tov);
    if (!tov->waitForOutput("mounted\n", std::chrono::seconds(30))) {
        if (tov->output().find("unshare:") != std::string::npos)
            GTEST_SKIP() << "this machine makes no user namespaces: " << tov->output();
        FAIL() << tov->output();
    }
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kDiskTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    const std::string signedIn = "Authenticated as " + std::string(kDiskParent) + "@";
    ASSERT_TRUE(waitUntil([&] { return Prosody::shared().output().find(signedIn) != std::string::npos; },
                          std::chrono::seconds(120)))
        << tov->output();

    write(teacher, "first", "第一条");
    ASSERT_TRUE(receipted(teacher, "first")) << tov->output();
    // Its row is shown and the program's clock has moved on since.
    ASSERT_TRUE(tov->waitForOutput("\"第一条\"", std::chrono::seconds(120))) << tov->output();

    tov->write("fill\n");
    ASSERT_TRUE(tov->waitForOutput("filled\n", std::chrono::seconds(60))) << tov->output();
    write(teacher, "second", "第二条");
    // Shown in the list (the first run's tree), though the list could not be saved.
    ASSERT_TRUE(tov->waitForOutput("第二条", std::chrono::seconds(120))) << tov->output();
    ASSERT_TRUE(tov->waitForOutput("defaults.plist\": ", std::chrono::seconds(60)))
        << "the conversation list's save did not fail\n"
        << tov->output();

    tov->write("free\n");
    ASSERT_TRUE(tov->waitForOutput("freed\n", std::chrono::seconds(60))) << tov->output();
    // Stored by now, on the full disk or after it.
    ASSERT_TRUE(receipted(teacher, "second")) << tov->output();

    tov->write("kill\n");
    ASSERT_TRUE(tov->waitForOutput("killed\n", std::chrono::seconds(60))) << tov->output();
    ASSERT_TRUE(tov->waitForOutput("second run ", std::chrono::seconds(180))) << tov->output();
    EXPECT_EQ(tov->wait(), 0) << tov->output();
    EXPECT_NE(tov->output().find("second run 0"), std::string::npos) << tov->output();
}

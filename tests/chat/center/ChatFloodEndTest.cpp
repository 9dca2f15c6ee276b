// The program ended by a termination signal in the middle of a flood of chat
// messages: the real tov, headless, signed in as the demo parent, takes a
// teacher's burst through prosody; SIGTERM comes once a few hundred are
// receipted. The program ends with status 0 (the signal is not read behind
// the flood), and every message the teacher holds a delivery receipt for is
// in the parent's store, once.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFloodParent = "13900000001";
constexpr const char* kFloodTeacher = "13800000002";
constexpr const char* kFloodPassword = "123456";
constexpr int kFloodMessages = 3000;

class ChatFloodEnd : public ChatCenterSuite {
protected:
    void SetUp() override { expectServersWith({kFloodParent, kFloodTeacher}, kFloodPassword); }

    // The demo parent signed in by the login screen, then a wait only a signal ends.
    std::unique_ptr<ChildProcess> startProgram()
    {
        const auto script = dir_.path() / "wait.scenario";
        std::ofstream(script) << "wait-for \"nowhere\" 600\n";
        std::filesystem::create_directories(home());
        std::vector<std::string> command = programCommand(home());
        command.insert(command.end(),
                       {"--demo-sign-in", kFloodParent, kFloodPassword, "--headless", "--script", script.string()});
        return ChildProcess::start(command);
    }

    // The ids of the delivery receipts the teacher got so far.
    static std::set<std::string> receiptsAt(ChatStreamPeer& teacher)
    {
        std::set<std::string> ids;
        for (const auto& m : teacher.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                ids.insert(received->attributeStringValueForName("id").value_or("?"));
        return ids;
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }

    TempDir dir_;
};

TEST_F(ChatFloodEnd, ATerminationSignalEndsTheProgramMidFloodAndEveryReceiptedMessageIsStored)
{
    auto tov = startProgram();
    ASSERT_TRUE(tov);
    // The parent's chat is signed in once prosody has it online.
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kFloodTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    const std::string signedIn = "Authenticated as " + std::string(kFloodParent) + "@";
    ASSERT_TRUE(waitUntil([&] { return Prosody::shared().output().find(signedIn) != std::string::npos; },
                          std::chrono::seconds(120)))
        << tov->output();

    for (int i = 0; i < kFloodMessages; ++i)
        teacher.send("<message type='chat' to='" + std::string(kFloodParent) + "@localhost' id='f" + std::to_string(i) +
                     "'><body>flood " + std::to_string(i) +
                     "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
                     "<value>李静</value></property></properties><subject>text</subject>"
                     "<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(waitUntil([&] { return receiptsAt(teacher).size() >= 300; }, std::chrono::seconds(300)))
        << receiptsAt(teacher).size() << " receipted\n"
        << tov->output();

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(tov->pid(), SIGTERM), 0);
    auto ended = std::async(std::launch::async, [&] { return tov->wait(); });
    // A bound for a program that never ends; the end itself takes well under a second.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << tov->output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(ended.get(), 0) << tov->output();
    std::printf("the program ended %.2f s after SIGTERM\n", seconds);

    // Everything the program sent before it closed has reached the teacher.
    ASSERT_TRUE(teacher.caughtUp());
    const std::set<std::string> receipted = receiptsAt(teacher);
    auto store = SqlDatabase::databaseWithPath((home() / "Documents" / "db" / "Orm.db").string());
    ASSERT_TRUE(store->open());
    std::map<std::string, int> stored;
    auto rows = store->executeQuery("select content from VORTalkData where friendId=?", {fd::Value(kFloodTeacher)});
    ASSERT_TRUE(rows);
    while (rows->next())
        ++stored[rows->stringForColumnIndex(0).value_or("")];
    rows->close();
    store->close();
    std::size_t missing = 0;
    for (const std::string& id : receipted)
        missing += stored.count("flood " + id.substr(1)) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << receipted.size() << " receipted";
    for (const auto& [content, count] : stored)
        EXPECT_EQ(count, 1) << content;
    EXPECT_GE(stored.size(), receipted.size());
}

} // namespace

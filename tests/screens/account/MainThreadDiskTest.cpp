// The main thread hardly waits on the disk: through a run of screens (sign
// in, the announcements, a space post commented, a chat message, a profile
// change) it flushes no file itself, neither ours nor the databases'; in a
// flood of messages only the store's log header when a commit there starts
// the log again (SQLite's rule for its log), about once per 4 MB written.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/PersonalInfoViewController.h"
#include "chat/VORTalkData.h"
#include "screens/chat/VORTalkViewController.h"
#include "dispatch/Queue.h"
#include "storage/SqlCheckpoints.h"
#include "storage/VORDBHelper.h"
#include "support/MainThreadSyncs.h"
#include "xmpp/core/XMPPMessage.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

namespace tov::testing {
namespace {

class MainThreadDisk : public AccountScreenTest {
protected:
    bool showsText(const std::string& text) { return driver.find(Finder::text(text)) != nullptr; }
    // Waits for the text, then taps it as a person would once the screen is still.
    void tapText(const std::string& text)
    {
        ASSERT_TRUE(waitFor([&] { return showsText(text); })) << text << "\n" << driver.tree();
        settleStill();
        ASSERT_TRUE(driver.tap(Finder::text(text))) << text;
        settleStill();
    }
    void back()
    {
        ASSERT_TRUE(driver.tap(Finder::label("返回"))) << driver.tree();
        settleStill();
    }
    void signIn()
    {
        ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
        fill("txtPhone", kParent);
        fill("txtPWD", kDemoPassword);
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
        ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
        ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
        settleStill();
    }
    // Pages the store's connection has written (to its log) so far.
    static std::int64_t storePagesWritten()
    {
        int pages = 0;
        VORDBHelper::shareDBHelper()->executeDB([&](SqlDatabase* db) {
            int highest = 0;
            if (db)
                sqlite3_db_status(db->sqliteHandle(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &highest, 0);
        });
        return pages;
    }
    static std::string flushedSince(std::uint64_t before)
    {
        const std::vector<std::string> flushed = mainThreadSyncedFiles();
        std::string files;
        for (std::size_t i = before; i < flushed.size(); ++i)
            files += "\n  " + flushed[i];
        return files;
    }
};

TEST_F(MainThreadDisk, ARunOfScreensFlushesNothingOnTheMainThread)
{
    withPushChannel();
    const std::uint64_t before = mainThreadSyncs();
    launch();
    ASSERT_TRUE(pushIdsArrive());
    ASSERT_NO_FATAL_FAILURE(signIn());

    // The announcements and one of them.
    ASSERT_NO_FATAL_FAILURE(tapText("通知公告"));
    ASSERT_NO_FATAL_FAILURE(tapText("家长意见征集"));
    ASSERT_NO_FATAL_FAILURE(back());
    ASSERT_NO_FATAL_FAILURE(back());

    // A post of the space, commented.
    ASSERT_NO_FATAL_FAILURE(tapText("空间"));
    ASSERT_NO_FATAL_FAILURE(tapText("周末带孩子去公园放风筝，玩得很开心！"));
    ASSERT_NO_FATAL_FAILURE(tapText("写评论..."));
    ASSERT_TRUE(driver.type("真好看"));
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return calls("Space.CommentAdd").size() == 1 && showsText("真好看"); }));
    ASSERT_NO_FATAL_FAILURE(back());

    // A message to the class's teacher.
    ASSERT_NO_FATAL_FAILURE(tapText("通讯录"));
    ASSERT_NO_FATAL_FAILURE(tapText("班级"));
    ASSERT_NO_FATAL_FAILURE(tapText("大一班"));
    ASSERT_NO_FATAL_FAILURE(tapText("李静"));
    ASSERT_TRUE(waitFor([&] {
        auto* profile = topScreen<PersonalInfoViewController>();
        return profile && profile->state() == PersonalInfoViewController::State::Person;
    }));
    ASSERT_NO_FATAL_FAILURE(tapText("发消息"));
    auto* chat = topScreen<VORTalkViewController>();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(driver.tap(Finder::label("输入框")));
    driver.advance(0.5);
    ASSERT_TRUE(driver.type("老师好"));
    ASSERT_TRUE(driver.tap(Finder::label("发送消息")));
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 1 && chat->chatArray()[0]->status == VORTalkStatusSent; }))
        << driver.tree();
    settleStill();
    // The chat's back button has no label: it is tapped where it stands on the bar.
    ASSERT_TRUE(driver.tapAt({20, 42}));
    settleStill();
    ASSERT_TRUE(waitFor([&] { return !topScreen<VORTalkViewController>(); }));
    // Back through the profile and the class to the tab bar.
    for (int i = 0; i < 3 && !showsText("更多"); ++i)
        ASSERT_NO_FATAL_FAILURE(back());

    // A change of the own profile.
    ASSERT_NO_FATAL_FAILURE(tapText("更多"));
    ASSERT_NO_FATAL_FAILURE(tapText("个人资料设置"));
    ASSERT_NO_FATAL_FAILURE(tapText("个性名字:"));
    ASSERT_TRUE(driver.tap(Finder::className("UITextField")));
    ASSERT_TRUE(driver.key(ui::KeyCommand::SelectAll));
    ASSERT_TRUE(driver.type("宝宝妈"));
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    ASSERT_TRUE(waitFor([&] { return calls("User.ChangeNickName").size() == 1 && showsText("宝宝妈"); }));
    settleStill();

    EXPECT_EQ(mainThreadSyncs() - before, 0u) << "flushed on the main thread:" << flushedSince(before);
}

// A flood of incoming messages, as the stream hands them to the chat on the
// main thread: their commits fill the store's log many times over. The main
// thread flushes only a log's header, when one of its commits starts the log
// again after a pass (and the folder at the connection's first): at most one
// a log's cycle of 4 MB written. It makes no commit that finds the log past
// its bound.
TEST_F(MainThreadDisk, AFloodOfIncomingMessagesFlushesOnlyLogHeadersOnTheMainThread)
{
    withPushChannel();
    launch();
    ASSERT_TRUE(pushIdsArrive());
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto center = VORTalkTransfersCenter::shareCenter();
    const std::string host = center->host();
    const std::uint64_t before = mainThreadSyncs();
    const std::uint64_t overruns = SqlCheckpoints::mainThreadOverruns();
    const std::int64_t pagesBefore = storePagesWritten();
    constexpr int kMessages = 2000;
    for (int i = 0; i < kMessages; ++i) {
        auto message = XMPPMessage::initWithXMLString(
            "<message type='chat' from='" + std::string(kTeacher) + "@" + host + "' to='" + kParent + "@" + host +
            "' id='flood" + std::to_string(i) + "'><body>第" + std::to_string(i) +
            "条消息，请家长注意查收今天的作业和明天的安排。</body><properties xmlns='urn:tov:chat:properties'>"
            "<property><name>cname</name><value>李静</value></property></properties><subject>text</subject></message>");
        ASSERT_TRUE(message);
        center->xmppStreamDidReceiveMessage(*center->xmppStream(), *message);
        if (i % 100 == 0)
            driver.advance(0.01);
    }
    // Every write queued so far has run.
    VORTalkData::writeQueue()->sync([] {});
    settleStill();
    EXPECT_EQ(VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(),
                                                     OrmWhere("friendId=?", {fd::Value(kTeacher)})),
              kMessages);
    const std::uint64_t syncs = mainThreadSyncs() - before;
    const std::int64_t written = (storePagesWritten() - pagesBefore) * 4096;
    RecordProperty("mainThreadSyncs", std::to_string(syncs));
    RecordProperty("storeBytesWritten", std::to_string(written));
    EXPECT_LE(syncs, 1 + static_cast<std::uint64_t>(written / SqlCheckpoints::kLogLimitBytes))
        << written << " bytes written; flushed on the main thread:" << flushedSince(before);
    const std::vector<std::string> flushed = mainThreadSyncedFiles();
    const auto logOrFolder = [](const std::string& file) {
        return file.ends_with("-wal") || std::filesystem::is_directory(file);
    };
    EXPECT_TRUE(std::all_of(flushed.begin() + static_cast<std::ptrdiff_t>(before), flushed.end(), logOrFolder))
        << "flushed on the main thread:" << flushedSince(before);
    EXPECT_EQ(SqlCheckpoints::mainThreadOverruns(), overruns);
}

} // namespace
} // namespace tov::testing

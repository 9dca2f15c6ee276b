// The messages tab in the program: five module rows, their counters and the
// tab badge (types 1 to 5 all count), a received message merged into the
// conversation list (the sender's conversation moves up, one sound), swipe
// delete, the search field, the conversation times by calendar days, and the
// class's chat check.
#include "screens/support/ScreenTest.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/Queue.h"
#include "foundation/DateFormat.h"
#include "foundation/NotificationCenter.h"
#include "model/user/UserLoginResponse.h"
#include "screens/chat/ChatMainViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/SqliteHelper.h"
#include "storage/VORDBHelper.h"
#include "ui/TableCells.h"
#include "uikit/UIApplication.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

namespace tov::testing {
namespace {

class ChatMainTab : public ScreenTest {
protected:
    void start()
    {
        signInDirect(kParent);
        launch();
        auto* navigation =
            dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
        ASSERT_TRUE(navigation);
        tab = std::dynamic_pointer_cast<ChatMainViewController>(navigation->viewControllers().at(0));
        ASSERT_TRUE(tab);
        settle();
    }
    fd::Value userId() { return UserSessionManager::GetInstance()->currentUser()->UserID; }
    // A message from the friend as the centre stores and announces it (off the main thread).
    fd::Ref<VORTalkData> receive(const std::string& friendId, const std::string& text, const std::string& name,
                                 const std::string& headUrl = {})
    {
        auto m = store(friendId, text, name, headUrl);
        dispatch::Queue::global()->async([m] {
            fd::NotificationCenter::defaultCenter().post(kVORTalkNewMenssageNotification, fd::Ref<fd::Object>(m));
        });
        return m;
    }
    // The same message stored, not yet announced.
    fd::Ref<VORTalkData> store(const std::string& friendId, const std::string& text, const std::string& name,
                               const std::string& headUrl = {})
    {
        auto m = fd::make<VORTalkData>();
        m->friendHeadUrl = headUrl;
        m->type = VORTalkTypeText;
        m->setContent(text);
        m->friendId = friendId;
        m->friendJid = friendId + "@localhost";
        m->loginId = kParent;
        m->loginJid = std::string(kParent) + "@localhost";
        m->friendName = name;
        m->time = std::to_string(fd::Date::now().secondsSince1970);
        m->status = VORTalkStatusSent;
        bool stored = false;
        m->formatInsertToDB([&](bool ok) { stored = ok; });
        EXPECT_TRUE(waitFor([&] { return stored; }));
        return m;
    }
    std::vector<std::string> keys() { return VORTalkGroupData::loadList(userId().stringValue()).keys; }
    std::size_t soundCount()
    {
        return static_cast<std::size_t>(std::count(sounds().begin(), sounds().end(), "sound.caf"));
    }

    fd::Ref<ChatMainViewController> tab;
};

TEST_F(ChatMainTab, FiveModuleRowsAndTheBadgeSumsTypesOneToFive)
{
    start();
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_FALSE(tab->mainTableView()->dataSource()->canEditRowAtIndexPath(*tab->mainTableView(), {0, row}));
    struct Case {
        int counts[5];
        std::optional<std::string> badge;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, std::nullopt},
        {{2, 0, 0, 3, 4}, "9"}, // types 4 and 5 both count
        {{0, 0, 0, 0, 12}, "12"},
        {{1, 1, 1, 1, 1}, "5"},
    };
    for (const Case& c : cases) {
        for (int type = 1; type <= 5; ++type) {
            SqliteHelper::ResetUnreadMessage(userId(), fd::Value(type));
            if (c.counts[type - 1])
                SqliteHelper::UpdateUnreadMessage(userId(), fd::Value(c.counts[type - 1]), fd::Value(type));
        }
        fd::NotificationCenter::defaultCenter().post(ChatMainViewController::kUnreadMessageNotification);
        settle();
        EXPECT_EQ(tab->tabBarItem().badgeValue(), c.badge);
        for (int row = 0; row < 5; ++row) {
            auto cell =
                std::dynamic_pointer_cast<AnnouncementCell>(tab->mainTableView()->cellForRowAtIndexPath({0, row}));
            ASSERT_TRUE(cell);
            const int count = c.counts[ChatMainViewController::kModules[row].type - 1];
            EXPECT_EQ(cell->lblCount().isHidden(), count == 0) << row;
            if (count) {
                EXPECT_EQ(cell->lblCount().text(), std::to_string(count));
            }
        }
    }
    EXPECT_EQ(driver.find(ui::testing::Finder::text("通知公告")) != nullptr, true);
    EXPECT_EQ(driver.find(ui::testing::Finder::text("防疫保健")) != nullptr, true);
}

TEST_F(ChatMainTab, APressOnAModuleRowOutlivesAReloadBeforeItsRelease)
{
    // A mouse's release comes milliseconds after its press: the counters
    // reloading the list in between (as they do right after sign-in) must
    // not lose the click.
    start();
    settleStill();
    ui::UIView* row = driver.find(ui::testing::Finder::text("通知公告"));
    ASSERT_TRUE(row);
    const ui::Point at = ui::testing::UIDriver::screenCenter(*row);
    ui::UIApplication& application = ui::UIApplication::sharedApplication();
    application.touchDown(at);
    driver.drain();
    fd::NotificationCenter::defaultCenter().post(ChatMainViewController::kUnreadMessageNotification);
    driver.drain();
    application.touchUp(at);
    ASSERT_TRUE(waitFor([&] { return selectedNavigation()->viewControllers().size() == 2; }));
    EXPECT_EQ(selectedNavigation()->viewControllers().back()->className(), "AnnouncementListViewController");
    // The push and the list's first load end within the test.
    settleStill();
}

TEST_F(ChatMainTab, ANewMessageMovesItsSendersConversationUpWithOneSound)
{
    start();
    const std::size_t before = soundCount(); // the launch may have sounded for unread notices
    receive(kTeacher, "老师的消息", "王老师");
    ASSERT_TRUE(waitFor([&] { return keys().size() == 1; }));
    EXPECT_EQ(soundCount(), before + 1);
    receive("13900000003", "另一位家长", "李家长");
    ASSERT_TRUE(waitFor([&] { return keys().size() == 2; }));
    EXPECT_EQ(keys().front(), "13900000003");
    // The older conversation's sender writes: it moves up, though it is not the newest row.
    receive(kTeacher, "老师又来了", "王老师");
    ASSERT_TRUE(waitFor([&] { return keys().front() == kTeacher; }));
    EXPECT_EQ(soundCount(), before + 3);
    settle();
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 7);
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("老师又来了")));
}

// Each message names and pictures its sender: a sender renamed on the school
// server writes under the new name, and the row shows it at that message.
// The server's profile fills in only what a message leaves out.
TEST_F(ChatMainTab, TheRowTakesItsNewestMessagesNameAndTheServerFillsInOnlyWhatItLacks)
{
    runSql("UPDATE users SET avatar = 'http://example.invalid/lijing.png' WHERE id = 1002;");
    struct Undo {
        ~Undo() { runSql("UPDATE users SET c_name = '李静', avatar = '' WHERE id = 1002;"); }
    } undo;
    start();
    const std::size_t asked = calls("User.GetUseByLoginName").size();
    const auto entry = [&] { return VORTalkGroupData::loadList(userId().stringValue()).entries.at(kTeacher); };

    // A message without a name or picture: the server's answer gives both.
    receive(kTeacher, "第一条", "");
    ASSERT_TRUE(waitFor([&] { return keys().size() == 1 && calls("User.GetUseByLoginName").size() == asked + 1; }));
    ASSERT_TRUE(waitFor([&] { return entry()->cname == "李静"; }));
    EXPECT_EQ(entry()->cheadUrl, "http://example.invalid/lijing.png");

    // The next one names its sender: its name shows, the picture it lacks stays the server's.
    receive(kTeacher, "第二条", "王老师");
    ASSERT_TRUE(waitFor([&] { return entry()->lastMsg == "第二条"; }));
    settleStill();
    EXPECT_EQ(entry()->cname, "王老师");
    EXPECT_EQ(entry()->cheadUrl, "http://example.invalid/lijing.png");

    // Renamed on the server, the teacher writes under the new name and picture.
    runSql("UPDATE users SET c_name = '李老师' WHERE id = 1002;");
    receive(kTeacher, "第三条", "李老师", "http://example.invalid/new.png");
    ASSERT_TRUE(waitFor([&] { return entry()->lastMsg == "第三条"; }));
    settleStill();
    EXPECT_EQ(entry()->cname, "李老师");
    EXPECT_EQ(entry()->cheadUrl, "http://example.invalid/new.png");
    EXPECT_EQ(tab->groupdatas().at(kTeacher)->cname, "李老师");
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("李老师"))) << driver.tree();
    EXPECT_EQ(calls("User.GetUseByLoginName").size(), asked + 1) << "once a sender";
}

TEST_F(ChatMainTab, ABurstIsMergedOnceWithOneSoundAndOneQuestionASender)
{
    start();
    settleStill();
    const std::size_t before = soundCount();
    const std::size_t asked = calls("User.GetUseByLoginName").size();
    const std::string senders[] = {kTeacher, "13900000003", "13900000004"};
    std::vector<fd::Ref<VORTalkData>> burst;
    for (int i = 0; i < 30; ++i)
        burst.push_back(store(senders[i % 3], "消息" + std::to_string(i), "家长" + std::to_string(i % 3)));
    // Announced within one turn of the main loop, as a burst from the server is.
    for (const auto& m : burst)
        fd::NotificationCenter::defaultCenter().post(kVORTalkNewMenssageNotification, fd::Ref<fd::Object>(m));
    ASSERT_TRUE(waitFor([&] { return keys().size() == 3; }));
    settleStill();
    EXPECT_EQ(soundCount(), before + 1);
    EXPECT_EQ(calls("User.GetUseByLoginName").size(), asked + 3) << "once a sender, not once a message";
    // The last to write is on top, and each row holds its sender's newest message and count.
    EXPECT_EQ(keys(), (std::vector<std::string>{senders[2], senders[1], senders[0]}));
    EXPECT_EQ(tab->groupdatas().at(senders[2])->lastMsg, "消息29");
    EXPECT_EQ(tab->groupdatas().at(senders[0])->lastMsg, "消息27");
    auto cell = std::dynamic_pointer_cast<AnnouncementCell>(tab->mainTableView()->cellForRowAtIndexPath({0, 5}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lblContent().text(), "消息29");
    EXPECT_EQ(cell->btnCount().titleForState(ui::UIControlState::Normal), "10");
    // A later message of a known sender asks the server nothing more.
    receive(senders[1], "又一条", "家长1");
    ASSERT_TRUE(waitFor([&] { return keys().front() == senders[1]; }));
    settleStill();
    EXPECT_EQ(calls("User.GetUseByLoginName").size(), asked + 3);
}

TEST_F(ChatMainTab, SwipeDeleteRemovesTheConversationAndANewMessageBringsItBack)
{
    start();
    receive(kTeacher, "第一条", "王老师");
    ASSERT_TRUE(waitFor([&] { return keys().size() == 1; }));
    settle();
    ASSERT_TRUE(waitFor([&] { return tab->mainTableView()->numberOfRowsInSection(0) == 6; }));
    auto* row = tab->mainTableView()->cellForRowAtIndexPath({0, 5}).get();
    ASSERT_TRUE(row);
    ASSERT_TRUE(driver.swipe(ui::testing::Finder::text("第一条"), ui::testing::SwipeDirection::Left));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("删除")));
    settle();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 5);
    // The messages stay in the store.
    const OrmWhere mine("friendId=?", {fd::Value(kTeacher)});
    EXPECT_EQ(VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), mine), 1);
    receive(kTeacher, "又一条", "王老师");
    ASSERT_TRUE(waitFor([&] { return keys().size() == 1; }));
    EXPECT_EQ(keys().front(), kTeacher);
}

TEST_F(ChatMainTab, AnEmptySearchIsRefused)
{
    start();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("搜索")));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("搜索条件不能为空")));
    EXPECT_TRUE(tab->txtSearch().isFirstResponder());
    EXPECT_GE(tab->txtSearch().placeholderRectForBounds(tab->txtSearch().bounds()).minX(), 10)
        << "the text is set in from the field's left edge";
}

TEST(ChatConversationTime, CalendarDays)
{
    auto at = [](const char* text) { return fd::parseDate(text, "yyyy-MM-dd HH:mm")->secondsSince1970; };
    struct Case {
        const char* then;
        const char* now;
        const char* shown;
    };
    const Case cases[] = {
        {"2026-12-12 23:50", "2026-12-13 00:10", "昨天 23:50"}, // 20 minutes, but another day
        {"2026-12-13 08:00", "2026-12-13 20:00", "今天 08:00"},
        {"2026-12-12 19:00", "2026-12-13 20:00", "昨天 19:00"}, // 25 hours
        {"2026-12-11 01:00", "2026-12-13 23:00", "前天 01:00"},
        {"2026-12-10 23:59", "2026-12-13 00:01", "2026-12-10"}, // 3 days
        {"2025-12-13 10:00", "2026-12-13 10:00", "2025-12-13"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatMainViewController::conversationTime(at(c.then), at(c.now)), c.shown) << c.then;
}

TEST_F(ChatMainTab, TheCheckLeavesASignedInStreamAndReconnectsADroppedOne)
{
    start();
    auto center = VORTalkTransfersCenter::shareCenter();
    ASSERT_TRUE(waitFor([&] { return center->isReady(); }));
    EXPECT_TRUE(ChatMainViewController::timerRunning());
    auto stream = center->xmppStream();
    ChatMainViewController::chatCheck();
    EXPECT_EQ(center->xmppStream(), stream);
    // Dropped at once: waiting for it let virtual time run on, and a check
    // falling due in the first step signed the stream in again unseen.
    center->disconnect();
    ASSERT_FALSE(center->isConnect());
    // The 10 s check signs it in again.
    ASSERT_TRUE(waitFor([&] { return center->isReady(); }));
    EXPECT_NE(center->xmppStream(), stream);
    ChatMainViewController::CloseTimer();
    EXPECT_FALSE(ChatMainViewController::timerRunning());
}

TEST_F(ChatMainTab, TheCheckEndsWithTheProgram)
{
    start();
    ASSERT_TRUE(ChatMainViewController::timerRunning());
    quitProgram();
    // A check left running keeps its deadline on the old clock, and the next
    // program, finding one running, would start none of its own.
    EXPECT_FALSE(ChatMainViewController::timerRunning());
}

} // namespace
} // namespace tov::testing

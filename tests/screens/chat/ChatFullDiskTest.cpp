// The program on a full disk: the teacher's messages that the store refuses
// are in the messages tab's list and in their conversation when the parent
// opens it, and the program says once that the disk is full; the messages
// tab says the chat is paused until the store takes a write again. The disk
// is the SQLite shim of the tests.
#include "screens/support/ScreenTest.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkIntake.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/hud/HUDPresenter.h"
#include "core/hud/HUDRecorder.h"
#include "screens/chat/ChatMainViewController.h"
#include "screens/chat/VORTalkViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/VORDBHelper.h"
#include "support/RefusingDiskVfs.h"
#include "ui/TableCells.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "xmpp/core/XMPPMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFullDiskNotice = "存储空间不足，部分内容未能保存";

class ChatFullDiskScreen : public ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        // Under every store the suite's program opens.
        RefusingDiskVfs::install();
        ScreenTest::SetUpTestSuite();
    }
    void TearDown() override
    {
        RefusingDiskVfs::install().allow();
        // What the store refused goes with the parent's account, not into the next test.
        VORTalkTransfersCenter::shareCenter()->disconnect();
        ScreenTest::TearDown();
    }

    // The teacher's text as the stream hands it to the centre.
    static void receiveFromTeacher(const std::string& id, const std::string& body)
    {
        auto center = VORTalkTransfersCenter::shareCenter();
        const std::string host = center->host();
        auto message = XMPPMessage::initWithXMLString(
            "<message type='chat' from='" + std::string(kTeacher) + "@" + host + "/phone' to='" + kParent + "@" + host +
            "' id='" + id + "'><body>" + body +
            "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>王老师</value>"
            "</property></properties><subject>text</subject><request xmlns='urn:xmpp:receipts'/></message>");
        ASSERT_TRUE(message.ok());
        center->xmppStreamDidReceiveMessage(*center->xmppStream(), *message);
    }

    std::size_t noticesShown() const
    {
        const std::vector<HUDRecorder::Overlay> made = hud_->overlays();
        return static_cast<std::size_t>(std::count_if(
            made.begin(), made.end(), [](const HUDRecorder::Overlay& o) { return o.label == kFullDiskNotice; }));
    }

    // The parent signed in, the program launched and its chat ready.
    void startParent()
    {
        signInDirect(kParent);
        launch();
        HUDPresenter::install(hud_);
        ASSERT_TRUE(waitFor([&] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    }

    std::shared_ptr<HUDRecorder> hud_ = std::make_shared<HUDRecorder>();
};

} // namespace

TEST_F(ChatFullDiskScreen, RefusedMessagesAreInTheirConversationAndTheFullDiskIsSaidOnce)
{
    ASSERT_NO_FATAL_FAILURE(startParent());
    auto center = VORTalkTransfersCenter::shareCenter();

    RefusingDiskVfs::install().refuse(SQLITE_FULL);
    receiveFromTeacher("t1", "第一条");
    receiveFromTeacher("t2", "第二条");
    ASSERT_TRUE(waitFor([&] { return center->unstoredMessages(kTeacher, kParent).size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return noticesShown() == 1; }));
    // Its time over, another refused message says nothing more.
    driver.advance(3);
    receiveFromTeacher("t3", "第三条");
    ASSERT_TRUE(waitFor([&] { return center->unstoredMessages(kTeacher, kParent).size() == 3; }));
    driver.advance(3);
    settle();
    EXPECT_EQ(noticesShown(), 1u);

    // The messages tab lists what the chat shows: the teacher's row, its
    // newest text and its three unread, though none is stored.
    auto* tabs = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(tabs);
    auto tab = std::dynamic_pointer_cast<ChatMainViewController>(tabs->viewControllers().at(0));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitFor([&] { return tab->mainTableView()->numberOfRowsInSection(0) == 6; }));
    auto row = std::dynamic_pointer_cast<AnnouncementCell>(tab->mainTableView()->cellForRowAtIndexPath({0, 5}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->lblContent().text(), "第三条");
    EXPECT_FALSE(row->btnCount().isHidden());
    EXPECT_EQ(row->btnCount().titleForState(ui::UIControlState::Normal), "3");
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("第三条"))) << driver.tree();

    // The conversation opened now holds them, in the order they came.
    auto chat = fd::make<VORTalkViewController>();
    chat->setLoginJid(kParent);
    chat->setFriendJid(kTeacher);
    chat->setHost(center->host());
    chat->setLoginCname("张家长");
    chat->setFriendName("王老师");
    chat->setPassword(kDemoPassword);
    chat->setHidesBottomBarWhenPushed(true);
    auto* navigation = selectedNavigation();
    ASSERT_TRUE(navigation);
    navigation->pushViewController(chat, false);
    settle();
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 3; })) << chat->chatArray().size();
    EXPECT_EQ(chat->chatArray().at(0)->content(), "第一条");
    EXPECT_EQ(chat->chatArray().at(1)->content(), "第二条");
    EXPECT_EQ(chat->chatArray().at(2)->content(), "第三条");
    RefusingDiskVfs::install().allow();
}

// Past the messages the program keeps for the store, the rest are shown
// only: the row counts every one of them unread until the conversation is
// opened.
TEST_F(ChatFullDiskScreen, TheRowCountsEveryMessageShownPastTheKeptOnes)
{
    ASSERT_NO_FATAL_FAILURE(startParent());
    auto center = VORTalkTransfersCenter::shareCenter();
    auto* tabs = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(tabs);
    auto tab = std::dynamic_pointer_cast<ChatMainViewController>(tabs->viewControllers().at(0));
    ASSERT_TRUE(tab);

    RefusingDiskVfs::install().refuse(SQLITE_FULL);
    constexpr std::size_t kShownOnly = 105;
    constexpr std::size_t kReceived = kChatMaxUnstored + kShownOnly;
    for (std::size_t i = 0; i < kReceived; ++i)
        receiveFromTeacher("many-" + std::to_string(i), "第" + std::to_string(i) + "条");
    const std::string last = "第" + std::to_string(kReceived - 1) + "条";
    const auto rowCount = [&] {
        auto cell = std::dynamic_pointer_cast<AnnouncementCell>(tab->mainTableView()->cellForRowAtIndexPath({0, 5}));
        return cell && !cell->btnCount().isHidden() ? cell->btnCount().titleForState(ui::UIControlState::Normal)
                                                    : std::optional<std::string>();
    };
    ASSERT_TRUE(
        waitFor([&] { return tab->groupdataskeys().size() == 1 && tab->groupdatas().at(kTeacher)->lastMsg == last; }));
    EXPECT_EQ(center->unstoredMessages(kTeacher, kParent).size(), kChatMaxUnstored);
    ASSERT_TRUE(waitFor([&] { return rowCount() == std::to_string(kReceived); })) << rowCount().value_or("none");

    // Opened, the conversation's messages are read, those shown only too.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text(last)));
    ASSERT_TRUE(waitFor([&] { return topScreen<VORTalkViewController>() != nullptr; }));
    settleStill();
    auto* chat = topScreen<VORTalkViewController>();
    ASSERT_TRUE(driver.tap(*chat->navigationItem().leftBarButtonItem()->customView())) << "back";
    ASSERT_TRUE(waitFor([&] { return topScreen<ChatMainViewController>() != nullptr; }));
    settleStill();
    EXPECT_EQ(center->unstoredUnreadCount(kTeacher, kParent), 0u);
    EXPECT_EQ(rowCount(), std::nullopt);
}

// A refusal pauses the chat: the messages tab says why, under the search
// field, as it does for an unreadable password, until a try of the store
// goes through; then the line goes and the chat takes messages again. First
// a store that refuses the sign-in's probe (a trigger), then a full disk
// that refuses a message.
TEST_F(ChatFullDiskScreen, TheMessagesTabSaysTheChatIsPausedUntilTheStoreTakesAWrite)
{
    ASSERT_NO_FATAL_FAILURE(startParent());
    auto center = VORTalkTransfersCenter::shareCenter();
    ASSERT_TRUE(waitFor([&] { return center->isAvailable(); }));
    EXPECT_FALSE(driver.find(ui::testing::Finder::text(kChatPausedNotWritableNotice)));
    const auto noticeShown = [&](const char* notice) {
        return driver.find(ui::testing::Finder::text(notice)) != nullptr;
    };

    ASSERT_TRUE(VORDBHelper::shareDBHelper()->executeSQL(
        "create trigger refuse before insert on VORTalkData begin select raise(abort, 'refused'); end"));
    center->connectToServer(center->userName(), center->password(), center->host());
    ASSERT_TRUE(waitFor([&] { return noticeShown(kChatPausedNotWritableNotice); })) << driver.tree();
    EXPECT_FALSE(center->isAvailable()) << "signed in available though the store refuses";
    // The warning's time over, the tab as the person sees it.
    driver.advance(3);
    settle();
    EXPECT_TRUE(golden("messages-tab-chat-paused"));
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->executeSQL("drop trigger refuse"));
    // The next try comes after its wait.
    driver.advance(3);
    ASSERT_TRUE(waitFor([&] { return !noticeShown(kChatPausedNotWritableNotice) && center->isAvailable(); }))
        << driver.tree();

    RefusingDiskVfs::install().refuse(SQLITE_FULL);
    receiveFromTeacher("p1", "暂停前");
    ASSERT_TRUE(waitFor([&] { return noticeShown(kChatPausedNoSpaceNotice); })) << driver.tree();
    EXPECT_FALSE(center->isAvailable()) << "the server still passes messages on";
    RefusingDiskVfs::install().allow();
    driver.advance(3);
    ASSERT_TRUE(waitFor([&] { return !noticeShown(kChatPausedNoSpaceNotice) && center->isAvailable(); }))
        << driver.tree();
    EXPECT_TRUE(center->unstoredMessages(kTeacher, kParent).empty());
    EXPECT_FALSE(center->pausedBy());
}

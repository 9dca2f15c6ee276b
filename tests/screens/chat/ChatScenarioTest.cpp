// The chat screen in the program, signed in as a parent, against the suite's
// devserver and prosody; the teacher is a second chat centre in a second
// process (this program again, running only the ChatTeacherChild suite).
// Text with Chinese and emoticons both ways with both receipts and the
// delivered mark, a picture through the picker folder, a 2.5 s voice played
// on the other side; a failed send resent after prosody comes back; paging.
#include "screens/support/ScreenTest.h"

#include "chat/center/ChatCenterTestSupport.h"
#include "xmpp/stream/StreamTestSupport.h"

#include "chat/PlayAudio.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandelClient.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "graphics/Context.h"
#include "media/FileAudioDevice.h"
#include "media/WaveFile.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "network/TrustStore.h"
#include "screens/chat/BrowseViewController.h"
#include "screens/chat/ChatMainViewController.h"
#include "screens/chat/PageHeadView.h"
#include "screens/chat/QMCoreLabel.h"
#include "screens/chat/VORTalkTableViewCell.h"
#include "screens/chat/VORTalkViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/VORDBHelper.h"
#include "support/ChildProcess.h"
#include "support/QueryPlans.h"
#include "support/graphics/ShownLines.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "ui/AssetViews.h"
#include "ui/AssetsLibrary.h"
#include "ui/TableCells.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sqlite3.h>

namespace tov::testing {
namespace chat_scenario {

std::string envOf(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

constexpr const char* kParentLogin = "13900000001";
constexpr const char* kTeacherLogin = "13800000002";

} // namespace chat_scenario

using namespace chat_scenario;

// The teacher's side: answers a text with a text, reports a picture's
// address, plays a voice, then says DONE.
TEST(ChatTeacherChild, Run)
{
    if (envOf("TOV_TEST_TEACHER").empty())
        GTEST_SKIP() << "run as a child by the chat scenario";
    ASSERT_TRUE(net::TrustStore::addCertificates(envOf("TOV_TEST_CHAT_CERT")));
    auto source = std::make_shared<net::ManualReachabilitySource>();
    net::ReachabilityService::shared()->setSource(source);
    source->setFlags(net::kReachabilityReachable);
    dispatch::drain();
    NetworkUtil::shareUtil()->kReachabilityChange({});
    QandelClient::registerFromSettings(fd::Settings::shared());
    const std::filesystem::path home(envOf("TOV_HOME"));
    auto device = std::make_shared<media::FileAudioDevice>(std::filesystem::path(), home / "out.wav");
    media::AudioDevice::setShared(device);
    VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
    std::vector<fd::Ref<VORTalkData>> received;
    std::mutex mutex;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kVORTalkNewMenssageNotification, fd::Value(), [&](const fd::Notification& n) {
            std::lock_guard lock(mutex);
            if (auto talk = n.object.objectAs<VORTalkData>())
                received.push_back(talk);
            dispatch::Queue::main()->async([] {});
        });
    ASSERT_TRUE(loginChatCentre(kTeacherLogin, "123456"));
    say("READY");
    // Texts to write first, one a line, each sent before the next.
    std::istringstream writes(envOf("TOV_TEST_TEACHER_WRITES"));
    for (std::string text; std::getline(writes, text);) {
        auto message = chatOutgoing(VORTalkTypeText, text, kTeacherLogin, kParentLogin, "王老师");
        std::optional<bool> sent;
        VORTalkTransfersCenter::shareCenter()->sendMessage(message, [&](bool ok) { sent = ok; });
        ASSERT_TRUE(turnMainLoopUntil([&] { return sent.has_value(); }));
        say(std::string("WROTE ") + (*sent ? "ok " : "failed ") + text);
    }
    auto player = std::make_shared<PlayAudio>();
    struct Statuses : PlayAudioDelegate {
        std::vector<int> seen;
        void PlayStatus(int status) override { seen.push_back(status); }
    };
    auto statuses = std::make_shared<Statuses>();
    player->setDelegate(statuses);
    const int expected = std::atoi(envOf("TOV_TEST_TEACHER").c_str());
    for (int seen = 0; seen < expected; ++seen) {
        ASSERT_TRUE(turnMainLoopUntil(
            [&] {
                std::lock_guard lock(mutex);
                return static_cast<int>(received.size()) > seen;
            },
            std::chrono::seconds(60)));
        fd::Ref<VORTalkData> talk;
        {
            std::lock_guard lock(mutex);
            talk = received[static_cast<std::size_t>(seen)];
        }
        say("GOT " + std::to_string(talk->type) + " " + talk->content() + " from " + talk->friendId);
        if (talk->type == VORTalkTypeText) {
            auto reply = chatOutgoing(VORTalkTypeText, "家长您好[大笑]", kTeacherLogin, kParentLogin, "王老师");
            std::optional<bool> sent;
            VORTalkTransfersCenter::shareCenter()->sendMessage(reply, [&](bool ok) { sent = ok; });
            ASSERT_TRUE(turnMainLoopUntil([&] { return sent.has_value(); }));
            say(std::string("REPLIED ") + (*sent ? "ok" : "failed"));
        }
        if (talk->type == VORTalkTypeVoice) {
            std::optional<bool> ready;
            player->play(talk->content(), [&](bool ok) { ready = ok; });
            ASSERT_TRUE(turnMainLoopUntil([&] { return ready.has_value(); }));
            ASSERT_TRUE(turnMainLoopUntil([&] { return statuses->seen.size() >= 2; }, std::chrono::seconds(30)));
            say("PLAYED " + std::string(*ready ? "ready " : "not ready ") + std::to_string(statuses->seen[0]) +
                std::to_string(statuses->seen[1]) + " samples " +
                std::to_string(media::readWave(*fd::readFile(home / "out.wav"))->data.size() / 2));
        }
    }
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    // The stream goes now, while its socket queue runs: at the process's end it would be too late.
    VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    say("DONE");
}

namespace {

class ChatScreenScenario : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (!envOf("TOV_TEST_TEACHER").empty())
            GTEST_SKIP() << "a child runs only its own side";
    }
    // The teacher waits for `messages` from the parent, after writing `writes` (one a line).
    std::unique_ptr<ChildProcess> startTeacher(int messages, const std::string& writes = {})
    {
        ScopedEnvironment childEnv;
        childEnv.set("TOV_HOME", teacherHome.path().string());
        childEnv.set("TOV_TEST_TEACHER", std::to_string(messages));
        childEnv.set("TOV_TEST_TEACHER_WRITES", writes);
        childEnv.set("TOV_TEST_CHAT_CERT", chatServer().certificate().string());
        return ChildProcess::start(
            {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ChatTeacherChild.Run"});
    }
    void startParent()
    {
        signInDirect(kParent);
        launch();
        ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    }
    // The parent's conversation with the teacher, made but not on screen yet.
    void makeChat()
    {
        chat = fd::make<VORTalkViewController>();
        chat->setLoginJid(kParent);
        chat->setFriendJid(kTeacher);
        chat->setHost("localhost");
        chat->setLoginCname("张家长");
        chat->setFriendName("王老师");
        chat->setPassword(kDemoPassword);
        chat->setHidesBottomBarWhenPushed(true);
    }
    void pushChat()
    {
        auto* navigation =
            dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
        ASSERT_TRUE(navigation);
        navigation->pushViewController(chat, false);
        settle();
    }
    void openChat()
    {
        makeChat();
        ASSERT_NO_FATAL_FAILURE(pushChat());
        driver.advance(0.5);
    }
    // "第1条" to "第<count>条", sent by the parent a minute apart.
    void storeSentMessages(int count)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i)
            texts.push_back("第" + std::to_string(i + 1) + "条");
        storeSentTexts(texts);
    }
    // The texts, sent by the parent a minute apart.
    void storeSentTexts(const std::vector<std::string>& texts)
    {
        VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto m = chatOutgoing(VORTalkTypeText, texts[i], kParent, kTeacher, "张家长");
            m->time = std::to_string(1700000000 + i * 60) + ".000000";
            m->status = VORTalkStatusSent;
            m->formatInsertToDB();
        }
        VORTalkData::writeQueue()->sync([] {});
    }
    fd::Ref<VORTalkData> row(std::size_t i) { return chat->chatArray().at(i); }
    fd::Ref<VORTalkTableViewCell> cell(std::size_t i)
    {
        chat->chatView().scrollToRowAtIndexPath({0, static_cast<int>(i)}, ui::UITableViewScrollPosition::Bottom, false);
        driver.drain();
        return std::dynamic_pointer_cast<VORTalkTableViewCell>(
            chat->chatView().cellForRowAtIndexPath({0, static_cast<int>(i)}));
    }
    bool sentAndDelivered(std::size_t i)
    {
        return chat->chatArray().size() > i && row(i)->status == VORTalkStatusSent && row(i)->receipts == 1;
    }

    TempDir teacherHome;
    fd::Ref<VORTalkViewController> chat;
};

TEST_F(ChatScreenScenario, TextPictureAndVoiceWithTheTeacher)
{
    auto teacher = startTeacher(3);
    ASSERT_TRUE(teacher);
    ASSERT_TRUE(teacher->waitForOutput("READY", std::chrono::seconds(60))) << teacher->output();
    // 2.5 s of a tone for the microphone.
    media::Samples tone(20000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.2));
    ASSERT_TRUE(fd::writeFileAtomically(home.path() / "in.wav", media::writeWave(tone)).ok());
    media::AudioDevice::setShared(
        std::make_shared<media::FileAudioDevice>(home.path() / "in.wav", std::filesystem::path()));
    startParent();
    openChat();

    // Text with Chinese and an emoticon from the emoticon keyboard.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    driver.advance(0.5); // the bar rides up with the keyboard
    ASSERT_TRUE(driver.type("你好老师"));
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::withTag(QMEmojiPageView::kIconTagBase + 0)));
    ASSERT_EQ(chat->toolBar().textView().text(), "你好老师[微笑]");
    ASSERT_TRUE(driver.tap(chat->toolBar().emojiPageView().sendButton()));
    ASSERT_TRUE(waitFor([&] { return sentAndDelivered(0); }, std::chrono::seconds(30)))
        << chat->chatArray().size() << " " << (chat->chatArray().empty() ? 0 : row(0)->status) << " "
        << (chat->chatArray().empty() ? 0 : row(0)->receipts) << "\n"
        << teacher->output();
    EXPECT_EQ(row(0)->content(), "你好老师[微笑]");
    EXPECT_FALSE(cell(0)->receiptsView().isHidden());
    ASSERT_TRUE(teacher->waitForOutput("GOT 0 你好老师[微笑] from " + std::string(kParent), std::chrono::seconds(30)))
        << teacher->output();
    // The answer arrives live, on the left.
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 2; }, std::chrono::seconds(30))) << teacher->output();
    EXPECT_FALSE(row(1)->fromSelf);
    EXPECT_EQ(row(1)->content(), "家长您好[大笑]");
    EXPECT_EQ(cell(1)->className(), "VORTalkTextTableViewCell");
    EXPECT_EQ(cell(1)->side(), VORTalkCellSide::Left);

    // A picture of the album, picked by its thumbnail: uploaded, its address sent.
    gfx::BitmapContext drawing({40, 30}, gfx::Opacity::Opaque, 1);
    drawing.setFillColor(gfx::Color::rgb(0.2, 0.5, 0.8));
    drawing.fillRect({{0, 0}, {40, 30}});
    auto png = drawing.pngData();
    ASSERT_TRUE(png.ok());
    std::filesystem::create_directories(home.path() / "Pictures");
    const auto picture = home.path() / "Pictures" / "class.png";
    ASSERT_TRUE(fd::writeFileAtomically(picture, std::string(png->begin(), png->end())).ok());
    ui::UIImagePickerController::setLibraryFolder(home.path() / "Pictures");
    AssetsLibrary::setAccessAllowed(true);
    struct Undo {
        ~Undo() { ui::UIImagePickerController::setLibraryFolder(std::nullopt); }
    } undo;
    chat->toolBar().dismissKeyBoard();
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("更多")));
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("相册")));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text(kSavedPhotosAlbumName)));
    driver.advance(1);
    auto* albums = dynamic_cast<AssetPickerController*>(app()->tabBarController()->presentedViewController());
    ASSERT_TRUE(albums) << driver.tree();
    auto* grid = dynamic_cast<AssetViewController*>(albums->topViewController());
    ASSERT_TRUE(grid);
    auto thumbnails = std::dynamic_pointer_cast<AssetViewCell>(grid->tableView().cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(thumbnails);
    ASSERT_TRUE(thumbnails->assetViews().at(0)->imageView().image()) << "a thumbnail, not a file name";
    ASSERT_TRUE(driver.tap(thumbnails->assetViews().at(0)->tapAssetView()));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("完成")));
    ASSERT_TRUE(waitFor([&] { return sentAndDelivered(2); }, std::chrono::seconds(30)));
    // The panel went with the pick: the picture's bubble and its delivered mark are not under it.
    driver.advance(0.5);
    ui::UIView& panel = chat->toolBar().picView();
    EXPECT_LE(panel.convertRectToView(panel.bounds(), nullptr).maxX(), 0) << "the picture panel is parked";
    EXPECT_TRUE(ui::testing::UIDriver::isVisible(cell(2)->receiptsView()));
    EXPECT_EQ(row(2)->type, VORTalkTypeImage);
    EXPECT_TRUE(row(2)->content().starts_with("http")) << row(2)->content();
    ASSERT_TRUE(teacher->waitForOutput("GOT 1 " + row(2)->content(), std::chrono::seconds(30))) << teacher->output();

    // 2.5 s of voice: a 2 s message, played by the teacher.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("语音")));
    driver.advance(0.5);
    auto& app = ui::UIApplication::sharedApplication();
    const ui::Point button = ui::testing::UIDriver::screenCenter(chat->toolBar().recordVoice());
    app.touchDown(button);
    driver.advance(2.5);
    app.touchUp(button);
    driver.drain();
    ASSERT_TRUE(waitFor([&] { return sentAndDelivered(3); }, std::chrono::seconds(30)));
    EXPECT_EQ(row(3)->type, VORTalkTypeVoice);
    EXPECT_EQ(row(3)->soundTime, 2);
    ASSERT_TRUE(teacher->waitForOutput("PLAYED ready 01", std::chrono::seconds(60))) << teacher->output();
    ASSERT_TRUE(teacher->waitForOutput("DONE", std::chrono::seconds(30))) << teacher->output();
    EXPECT_EQ(teacher->wait(), 0) << teacher->output();
}

// A link written straight before Chinese prose, tapped in its bubble, opens
// the web viewer on the address alone, whose request reaches the devserver
// as written; a page that cannot be had (nothing listens on its port) is
// said in the page's place instead of a blank page.
TEST_F(ChatScreenScenario, ALinkBeforeChineseOpensItsAddressAndAPageThatFailsIsSaid)
{
    const std::string page = server().apiUrl() + "?id=3";
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/a?id=3";
    storeSentTexts({"请访问" + page + "查看详情", "请访问" + refused + "查看详情"});
    startParent();
    openChat();
    ASSERT_EQ(chat->chatArray().size(), 2u);
    const auto openLinkOf = [&](std::size_t row) -> BrowseViewController* {
        auto bubble = std::dynamic_pointer_cast<VORTalkTextTableViewCell>(cell(row));
        if (!bubble || !bubble->content().match() || bubble->content().match()->links().size() != 1)
            return nullptr;
        QMCoreLabel& label = bubble->content();
        const ui::Rect link = label.match()->links()[0].rects.at(0);
        if (!driver.tapAt(label.convertPointToView({link.midX(), link.midY()}, nullptr)))
            return nullptr;
        settleStill();
        return topScreen<BrowseViewController>();
    };

    BrowseViewController* browser = openLinkOf(0);
    ASSERT_TRUE(browser) << driver.tree();
    EXPECT_EQ(browser->url(), page);
    ASSERT_TRUE(waitFor([&] {
        auto requests = server().requests();
        return requests && std::any_of(requests->begin(), requests->end(),
                                       [](const auto& request) { return request.target == "/api.ashx?id=3"; });
    })) << "the address alone reaches the server";
    ASSERT_TRUE(waitFor([&] { return browser->refresh().isEnabled(); }));
    EXPECT_EQ(browser->shownFailure(), "");
    // Back to the chat by the arrow on the left of the bar.
    ui::UIView* back = nullptr;
    for (const auto& view : selectedNavigation()->navigationBar().subviews()) {
        if (!back && dynamic_cast<ui::UIButton*>(view.get()) && ui::testing::UIDriver::isVisible(*view))
            back = view.get();
    }
    ASSERT_TRUE(back) << driver.tree();
    ASSERT_TRUE(driver.tap(*back));
    settleStill();

    browser = openLinkOf(1);
    ASSERT_TRUE(browser) << driver.tree();
    EXPECT_EQ(browser->url(), refused);
    ASSERT_TRUE(waitFor([&] { return browser->refresh().isEnabled(); }));
    EXPECT_EQ(browser->shownFailure(), "网络出问题啦!");
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("网络出问题啦!"))) << driver.tree();
}

// Three texts from the teacher's program: one conversation row with the
// latest text and an unread count of three (the tab's badge counts the
// modules alone), a sound for each turn of the loop they came in; opening the conversation reads them and
// the count goes; the row deleted stays gone after the program restarts.
TEST_F(ChatScreenScenario, TheTeachersMessagesMergeIntoOneRowUntilDeletedForGood)
{
    startParent();
    auto* navigation =
        dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(navigation);
    auto tab = std::dynamic_pointer_cast<ChatMainViewController>(navigation->viewControllers().at(0));
    ASSERT_TRUE(tab);
    settle();
    const auto badge = tab->tabBarItem().badgeValue();
    const auto sounded = [&] { return std::count(sounds().begin(), sounds().end(), "sound.caf"); };
    const auto before = sounded(); // the launch may have sounded for unread notices
    const auto rowCount = [&] {
        auto cell = std::dynamic_pointer_cast<AnnouncementCell>(tab->mainTableView()->cellForRowAtIndexPath({0, 5}));
        return cell && !cell->btnCount().isHidden() ? cell->btnCount().titleForState(ui::UIControlState::Normal)
                                                    : std::optional<std::string>();
    };

    auto teacher = startTeacher(0, "第一条\n第二条\n最新的一条\n");
    ASSERT_TRUE(teacher);
    ASSERT_TRUE(teacher->waitForOutput("WROTE ok 最新的一条", std::chrono::seconds(60))) << teacher->output();
    ASSERT_TRUE(waitFor([&] {
        return tab->groupdataskeys().size() == 1 && tab->groupdatas().at(kTeacher)->lastMsg == "最新的一条" &&
               tab->groupdatas().at(kTeacher)->cname == "王老师" && rowCount() == "3";
    })) << teacher->output();
    EXPECT_EQ(teacher->wait(), 0) << teacher->output();
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 6);
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("王老师")));
    EXPECT_FALSE(driver.find(ui::testing::Finder::text("第二条")));
    // Those that came within one turn of the loop sounded once.
    EXPECT_GE(sounded(), before + 1);
    EXPECT_LE(sounded(), before + 3);
    EXPECT_EQ(tab->tabBarItem().badgeValue(), badge);

    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("最新的一条")));
    settleStill();
    auto* opened = topScreen<VORTalkViewController>();
    ASSERT_TRUE(opened);
    chat = std::static_pointer_cast<VORTalkViewController>(opened->shared_from_this());
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(row(i)->fromSelf);
        EXPECT_EQ(row(i)->content(), (std::vector<std::string>{"第一条", "第二条", "最新的一条"})[i]);
    }
    ASSERT_TRUE(driver.tapAt({16, 42})); // the back arrow
    settleStill();
    ASSERT_EQ(topScreen<ChatMainViewController>(), tab.get());
    ASSERT_TRUE(waitFor([&] { return !rowCount(); })) << rowCount().value_or("");
    EXPECT_EQ(tab->groupdatas().at(kTeacher)->lastMsg, "最新的一条");

    ASSERT_TRUE(driver.swipe(ui::testing::Finder::text("最新的一条"), ui::testing::SwipeDirection::Left));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("删除")));
    settle();
    EXPECT_TRUE(tab->groupdataskeys().empty());
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 5);

    // Restarted: the list is read from the saved defaults again.
    chat.reset();
    tab.reset();
    quitProgram();
    fd::UserDefaults::resetStandardForTesting();
    launch();
    navigation = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(navigation);
    tab = std::dynamic_pointer_cast<ChatMainViewController>(navigation->viewControllers().at(0));
    ASSERT_TRUE(tab);
    settleStill();
    EXPECT_TRUE(tab->groupdataskeys().empty());
    EXPECT_EQ(tab->mainTableView()->numberOfRowsInSection(0), 5);
    EXPECT_FALSE(driver.find(ui::testing::Finder::text("最新的一条")));
    // The messages stay in the store.
    const OrmWhere theirs("friendId=? and fromSelf=0", {fd::Value(kTeacher)});
    EXPECT_EQ(VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), theirs), 3);
}

TEST_F(ChatScreenScenario, AFailedSendIsResentOnceProsodyIsBack)
{
    startParent();
    openChat();
    chatServer().process()->kill(SIGTERM);
    ASSERT_TRUE(waitFor([] { return !VORTalkTransfersCenter::shareCenter()->isReady(); }));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    ASSERT_TRUE(driver.type("断网了"));
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 1 && row(0)->status == VORTalkStatusFailed; }));
    EXPECT_FALSE(chat->disconnectView().isHidden());
    auto failed = cell(0);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->btnFailed().isHidden());

    ASSERT_TRUE(chatServer().restart());
    ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }, std::chrono::seconds(60)));
    chat->toolBar().dismissKeyBoard();
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(cell(0)->btnFailed()));
    ASSERT_TRUE(driver.pressAlertButton("重发"));
    ASSERT_TRUE(waitFor([&] { return row(0)->status == VORTalkStatusSent; }, std::chrono::seconds(30)));
    EXPECT_TRUE(cell(0)->btnFailed().isHidden());
    // One row, updated in place.
    VORTalkData::writeQueue()->sync([] {});
    const OrmWhere where("talkId=?", {fd::Value(static_cast<std::int64_t>(row(0)->talkId))});
    EXPECT_EQ(VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), where), 1);
    EXPECT_EQ(chatRowOf(row(0)->talkId)->status, VORTalkStatusSent);
    ASSERT_TRUE(waitFor([&] { return chat->disconnectView().isHidden(); }, std::chrono::seconds(30)));
}

// A bubble breaks its lines by the Chinese rules: a "，" that would start a
// line takes the character before it along.
TEST_F(ChatScreenScenario, NoBubbleLineStartsWithAComma)
{
    startParent();
    openChat();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    const auto send = [&](const std::string& text, std::size_t rows) {
        ASSERT_TRUE(driver.type(text));
        ASSERT_TRUE(driver.pressReturn());
        ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == rows; }));
    };
    const auto linesOf = [&](std::size_t i) { return shownLines(*row(i)->getMatch()->ctFrame()); };
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "字";
    ASSERT_NO_FATAL_FAILURE(send(many, 1));
    const std::string first = linesOf(0).at(0);
    const std::size_t fits = first.size() / std::string("字").size();
    ASSERT_GT(fits, 2u);

    ASSERT_NO_FATAL_FAILURE(send(first + "，下一行。", 2));
    const std::vector<std::string> lines = linesOf(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], first.substr(0, first.size() - std::string("字").size()));
    EXPECT_EQ(lines[1], "字，下一行。");
}

// Texts sent one after another with the keyboard up, as a person chats in
// a window: after every send the newest row stands whole above the input
// bar, however short the conversation was when the keyboard came.
TEST_F(ChatScreenScenario, TheNewestRowStaysAboveTheKeyboardAfterEverySend)
{
    startParent();
    openChat();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    driver.advance(0.5);
    ASSERT_TRUE(ui::UIKeyboard::isVisible());
    ui::UITableView& table = chat->chatView();
    const ui::UIView& bar = chat->toolBar();
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(driver.type("第" + std::to_string(i) + "条"));
        ASSERT_TRUE(driver.pressReturn());
        driver.advance(0.5);
        ASSERT_EQ(chat->chatArray().size(), static_cast<std::size_t>(i));
        const ui::Rect newest = table.convertRectToView(table.rectForRowAtIndexPath({0, i - 1}), nullptr);
        const double barTop = bar.convertRectToView(bar.bounds(), nullptr).minY();
        EXPECT_LE(newest.maxY(), barTop + 0.5) << "the newest row is above the bar";
        EXPECT_GE(newest.minY(), 64 - 0.5) << "and below the navigation bar";
        EXPECT_LE(barTop, ui::UIKeyboard::shownFrame().minY() + 0.5) << "the bar rides on the keyboard";
    }
}

TEST_F(ChatScreenScenario, TwentyFiveMessagesPageTenAtATime)
{
    signInDirect(kParent);
    launch();
    storeSentMessages(25);
    openChat();
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 10; }));
    EXPECT_EQ(row(0)->content(), "第16条");
    EXPECT_EQ(row(9)->content(), "第25条");
    EXPECT_TRUE(row(0)->showTime);
    EXPECT_FALSE(row(1)->showTime);
    auto& table = chat->chatView();
    const ui::Rect onScreen = table.convertRectToView(table.bounds(), nullptr);
    const ui::Point top{onScreen.midX(), onScreen.minY() + 40};
    // A finger pulls the table down by `points` and lets go.
    const auto pull = [&](double points) { ASSERT_TRUE(driver.drag(top, {top.x, top.y + points})); };
    // The header's text and spinner are on the screen, inside the table.
    const auto headerShown = [&] {
        const ui::Rect text =
            chat->headView().loadText().convertRectToView(chat->headView().loadText().bounds(), nullptr);
        const ui::Rect shown = table.convertRectToView(table.bounds(), nullptr);
        return ui::testing::UIDriver::isVisible(chat->headView().loadText()) && shown.contains(text) &&
               chat->headView().indicator().isAnimating() &&
               driver.find(ui::testing::Finder::text("正在刷新...")) == &chat->headView().loadText();
    };
    for (std::size_t expected : {20u, 25u, 25u}) {
        SCOPED_TRACE(expected);
        // Flicked to the top first (short pulls: none reaches the header's
        // 60 points), then pulled well past them.
        for (int flick = 0; flick < 10 && table.contentOffset().y > 0; ++flick) {
            pull(100);
            driver.advance(3);
        }
        ASSERT_EQ(table.contentOffset().y, 0);
        const std::size_t before = chat->chatArray().size();
        pull(100); // not past the header
        driver.advance(0.5);
        EXPECT_FALSE(chat->headView().isLoading());
        pull(300);
        ASSERT_TRUE(chat->headView().isLoading());
        // Shown for the whole load: from the release, through the 2 s before
        // the page is read, until it is in; a second pull meanwhile loads
        // nothing more.
        const double released = dispatch::Clock::now();
        const auto shownAt = [&](double t) {
            driver.advance(released + t - dispatch::Clock::now());
            EXPECT_TRUE(headerShown()) << "at " << t << " s, offset " << table.contentOffset().y;
            EXPECT_EQ(chat->chatArray().size(), before);
        };
        for (double t : {0.1, 0.7}) // the bounce is over by then
            shownAt(t);
        pull(300);
        for (double t : {1.2, 1.9})
            shownAt(t);
        // Where the oldest messages held show their bubbles, and in which cells.
        const auto* nextCell = table.cellForRowAtIndexPath({0, 1}).get();
        const auto bubbleEnd = [&](std::size_t i) {
            return table.convertRectToView(table.rectForRowAtIndexPath({0, static_cast<int>(i)}), nullptr).maxY();
        };
        const double oldestEnd = bubbleEnd(0);
        ASSERT_TRUE(waitFor([&] { return !chat->headView().isLoading(); }));
        EXPECT_EQ(chat->chatArray().size(), expected);
        EXPECT_EQ(row(0)->content(), "第" + std::to_string(26 - expected) + "条");
        driver.advance(0.5);
        EXPECT_FALSE(ui::testing::UIDriver::isVisible(chat->headView().loadText()));
        EXPECT_EQ(table.contentInset().top, 0);
        if (expected == before) {
            EXPECT_EQ(table.contentOffset().y, 0) << "the table slides back under the closed strip";
        } else {
            // The page goes above: the messages held keep their place (the
            // oldest loses its date strip above its bubble) in their cells.
            const std::size_t oldest = expected - before;
            EXPECT_EQ(bubbleEnd(oldest), oldestEnd);
            EXPECT_EQ(table.cellForRowAtIndexPath({0, static_cast<int>(oldest) + 1}).get(), nextCell);
            EXPECT_GT(table.contentOffset().y, 0) << "the table slides back under the closed strip";
            const auto shown = table.indexPathsForVisibleRows();
            EXPECT_NE(std::find(shown.begin(), shown.end(), ui::IndexPath{0, static_cast<int>(oldest) - 1}),
                      shown.end())
                << "the newest of the page shows where the strip was";
        }
        // One date strip, over the oldest message: the one that was first before the page has none now.
        const auto strips = std::count_if(chat->chatArray().begin(), chat->chatArray().end(),
                                          [](const auto& message) { return message->showTime; });
        EXPECT_EQ(strips, 1);
        EXPECT_TRUE(row(0)->showTime);
        if (expected > before) {
            EXPECT_FALSE(cell(expected - before)->time()) << "no strip over the page's old first message";
        }
    }
}

TEST_F(ChatScreenScenario, ALongConversationIsPagedAndMarkedReadThroughItsIndexes)
{
    signInDirect(kParent);
    launch();
    storeSentMessages(25);
    // Three answers not read yet.
    for (int i = 0; i < 3; ++i) {
        auto m = chatOutgoing(VORTalkTypeText, "回复" + std::to_string(i + 1), kParent, kTeacher, "王老师");
        m->fromSelf = false;
        m->readed = false;
        m->time = std::to_string(1700010000 + i * 60) + ".000000";
        m->formatInsertToDB();
    }
    VORTalkData::writeQueue()->sync([] {});
    auto helper = VORDBHelper::shareDBHelper();
    sqlite3* connection = nullptr;
    helper->executeDB([&](SqlDatabase* db) { connection = db ? db->sqliteHandle() : nullptr; });
    ASSERT_TRUE(connection);
    const int writtenBefore = sqlite3_total_changes(connection);
    std::vector<std::string> statements;
    {
        StatementLog log(connection);
        openChat();
        ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 10; }));
        VORTalkData::writeQueue()->sync([] {});
        EXPECT_EQ(sqlite3_total_changes(connection) - writtenBefore, 3) << "only the rows not read yet are written";
        chat->chatView().setContentOffset({0, -61});
        EXPECT_TRUE(chat->headView().scrollViewDidEndDecelerating(chat->chatView()));
        ASSERT_TRUE(waitFor([&] { return !chat->headView().isLoading(); }));
        EXPECT_EQ(chat->chatArray().size(), 20u);
        statements = log.statements();
    }
    EXPECT_EQ(helper->rowCount(VORTalkData::staticClass(), OrmWhere("readed=0")), 0);
    // The screen's statements on the conversation: its pages and its read mark.
    int pages = 0;
    int sought = 0;
    for (const std::string& sql : statements) {
        if (sql.find("VORTalkData") == std::string::npos || sql.find("friendId=? and loginId=?") == std::string::npos)
            continue;
        const auto plan = queryPlan(helper->dbPath(), sql);
        EXPECT_TRUE(scansOf(plan, "VORTalkData").empty()) << sql << "\n" << ::testing::PrintToString(plan);
        if (sql.find(" limit 10 ") == std::string::npos)
            continue;
        ++pages;
        EXPECT_FALSE(sortsInATempTree(plan)) << sql << "\n" << ::testing::PrintToString(plan);
        // The page before the oldest held is sought in the index from that
        // message, not counted past every message held.
        if (sql.find("time<=?") != std::string::npos) {
            ++sought;
            EXPECT_NE(::testing::PrintToString(plan).find("time<"), std::string::npos)
                << ::testing::PrintToString(plan);
        }
    }
    EXPECT_EQ(pages, 2) << "the first page and the one before it";
    EXPECT_EQ(sought, 1);
}

TEST_F(ChatScreenScenario, APageLoadedBeforeTheScreenIsLaidOutStillShowsTheLastMessage)
{
    signInDirect(kParent);
    launch();
    storeSentMessages(10);
    makeChat();
    // The page arrives while the view still has the height it was made with.
    const double madeHeight = chat->view().bounds().size.height;
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 10; }));
    ASSERT_NO_FATAL_FAILURE(pushChat());
    auto& table = chat->chatView();
    ASSERT_LT(chat->view().bounds().size.height, madeHeight);
    ASSERT_GT(table.contentSize().height, table.bounds().size.height);
    const ui::Rect last = table.rectForRowAtIndexPath({0, 9});
    EXPECT_LE(last.origin.y + last.size.height, table.contentOffset().y + table.bounds().size.height + 0.5);
}

// A sign-out's close may still store and announce the last parent's messages
// while the next parent has the same teacher's conversation open: only the
// signed-in parent's messages from that teacher join it.
TEST_F(ChatScreenScenario, TheOpenConversationTakesOnlyTheSignedInParentsMessagesFromItsFriend)
{
    signInDirect(kParent);
    launch();
    openChat();
    struct Arrival {
        const char* login;
        const char* friendId;
        const char* text;
    };
    // Announced in this order, in one go, as the centre announces a batch it stored.
    const Arrival arrivals[] = {
        {"13900000003", kTeacher, "给上一位家长的"},
        {kParent, "13800000003", "另一位老师的"},
        {kParent, kTeacher, "给这位家长的"},
    };
    std::vector<fd::Ref<VORTalkData>> stored;
    for (const Arrival& arrival : arrivals) {
        auto m = chatOutgoing(VORTalkTypeText, arrival.text, arrival.login, arrival.friendId, "王老师");
        m->fromSelf = false;
        m->readed = false;
        m->formatInsertToDB();
        stored.push_back(m);
    }
    VORTalkData::writeQueue()->async([stored] {
        for (const fd::Ref<VORTalkData>& m : stored)
            fd::NotificationCenter::defaultCenter().post(kVORTalkNewMenssageNotification, fd::Ref<fd::Object>(m));
    });
    const auto shows = [&](const std::string& text) {
        return std::any_of(chat->chatArray().begin(), chat->chatArray().end(),
                           [&](const fd::Ref<VORTalkData>& m) { return m->content() == text; });
    };
    ASSERT_TRUE(waitFor([&] { return shows("给这位家长的"); }));
    settle();
    EXPECT_FALSE(shows("给上一位家长的")) << "the last parent's message from the teacher";
    EXPECT_FALSE(shows("另一位老师的")) << "another teacher's message";
    EXPECT_EQ(chat->chatArray().size(), 1u);
    EXPECT_EQ(chat->chatView().numberOfRowsInSection(0), 1);
}

} // namespace
} // namespace tov::testing

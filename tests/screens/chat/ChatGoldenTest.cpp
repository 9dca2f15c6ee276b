// Pictures of the chat with the pinned fonts: a conversation with every
// bubble kind in both directions, the input bar in each mode, the emoticon
// keyboard, the record overlay, and the messages tab with its badges.
#include "screens/support/ScreenTest.h"

#include "chat/center/ChatCenterTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Context.h"
#include "media/AudioDevice.h"
#include "media/FileAudioDevice.h"
#include "model/user/UserLoginResponse.h"
#include "screens/chat/ChatMainViewController.h"
#include "screens/chat/VORTalkTableViewCell.h"
#include "screens/chat/VORTalkViewController.h"
#include "screens/chat/VORVoiceRecordButton.h"
#include "screens/chat/VORVoiceRecordProgressView.h"
#include "startup/TovAppDelegate.h"
#include "storage/QMFileCache.h"
#include "storage/SqliteHelper.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImageView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

#include <optional>

namespace tov::testing {
namespace {

// Runs the program signed in as the parent against the test server, and compares its chat screens
// with stored pictures or looks for the texts they show. start() has to come first; store() then
// fills a conversation with messages of fixed times, and openChat() pushes its screen onto the
// first tab. Other tests type, tap or hold the record button instead, with a sound device of their
// own in place of the shared one. The fixture holds the pushed screen and the device it replaced,
// and hands that device back when the test ends.
class ChatGolden : public ScreenTest {
protected:
    // Signs in before the launch, then waits until the chat centre reports ready, so that a test
    // neither stores nor sends anything before that.
    void start()
    {
        signInDirect(kParent);
        launch();
        ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    }
    // The cast is to a reference, so a first tab that is no navigation controller throws here and
    // does not pass on a null pointer.
    ui::UINavigationController& messages()
    {
        return dynamic_cast<ui::UINavigationController&>(*app()->tabBarController()->viewControllers().at(0));
    }
    // Builds the screen by hand, so no row for the teacher has to be in the messages tab. The two
    // ids, the host and the name are set before the push, and the screen is pushed without
    // animation.
    void openChat()
    {
        chat = fd::make<VORTalkViewController>();
        chat->setLoginJid(kParent);
        chat->setFriendJid(kTeacher);
        chat->setHost("localhost");
        chat->setFriendName("李静");
        chat->setHidesBottomBarWhenPushed(true);
        messages().pushViewController(chat, false);
        settle();
        driver.advance(0.5);
    }
    // Makes a picture without a file: a coloured ground with a white ellipse of half its size in
    // the middle. For 300 by 150 the ellipse starts at (75, 37.5) and measures 150 by 75. The
    // scale of 1 makes a point one pixel. The PNG goes into the shared file cache, and the key
    // returned is what an image message carries as its content.
    std::string pictureKey(const gfx::Color& colour, gfx::Size size)
    {
        gfx::BitmapContext drawing(size, gfx::Opacity::Opaque, 1);
        drawing.setFillColor(colour);
        drawing.fillRect({{0, 0}, size});
        drawing.setFillColor(gfx::Color::white());
        drawing.fillEllipseInRect({{size.width / 4, size.height / 4}, {size.width / 2, size.height / 2}});
        auto png = drawing.pngData();
        return *QMFileCache::shareCache()->storeFile(fd::Value::data(std::span<const std::uint8_t>(*png)));
    }
    // Both directions are built by chatOutgoing with the same two ids; only the name passed
    // differs. The fields set afterwards, fromSelf above all, tell the teacher's messages from the
    // parent's.
    void store(std::uint32_t type, bool mine, std::string content, int minute, std::int32_t seconds = 0)
    {
        auto m = mine ? chatOutgoing(type, std::move(content), kParent, kTeacher, "刘强")
                      : chatOutgoing(type, std::move(content), kParent, kTeacher, "李静");
        m->fromSelf = mine;
        m->soundTime = seconds;
        // Fixed times keep the pictures the same from run to run, and the minute puts the messages
        // in order: minute 5 gives 1765613100.000000.
        m->time = std::to_string(1765612800 + minute * 60) + ".000000";
        m->status = VORTalkStatusSent;
        m->receipts = mine ? 1 : 0;
        m->formatInsertToDB();
    }

    // The sound device of this test; the one before it again afterwards.
    void useAudioDevice(fd::Ref<media::AudioDevice> device)
    {
        auto before = media::AudioDevice::setShared(std::move(device));
        // Only the first call keeps what it replaced. On a second call in the same test setShared
        // returns the first test device, and saving that would lose the original.
        if (!deviceBefore_)
            deviceBefore_ = std::move(before);
    }
    void TearDown() override
    {
        // Tests the optional, not the device in it, so a null device that was there before is put
        // back as well. A test that never replaced the device changes nothing here.
        if (deviceBefore_)
            media::AudioDevice::setShared(*deviceBefore_);
        ScreenTest::TearDown();
    }

    // Null until openChat() has run.
    fd::Ref<VORTalkViewController> chat;

private:
    // Empty means that no device was replaced in this test.
    std::optional<fd::Ref<media::AudioDevice>> deviceBefore_;
};

TEST_F(ChatGolden, ConversationWithEveryBubble)
{
    start();
    // The table is made before the first insert, as the conversation screen has not been opened
    // yet.
    VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
    store(VORTalkTypeText, false, "明天上午九点开家长会[微笑]，请准时参加。", 0);
    store(VORTalkTypeText, true, "好的老师，我会准时到[赞]", 1);
    // One picture is wider than high and the next higher than wide, so the bubbles are drawn for
    // both shapes.
    store(VORTalkTypeImage, false, pictureKey(gfx::Color::rgb(0.3, 0.6, 0.9), {300, 150}), 2);
    store(VORTalkTypeImage, true, pictureKey(gfx::Color::rgb(0.9, 0.5, 0.3), {100, 160}), 3);
    // Voice messages have no content here, only a length: 5 seconds from the teacher and 12 from
    // the parent.
    store(VORTalkTypeVoice, false, "", 4, 5);
    store(VORTalkTypeVoice, true, "", 5, 12);
    // The empty block waits its turn on the write queue, so the inserts queued before it are done
    // when the screen opens.
    VORTalkData::writeQueue()->sync([] {});
    openChat();
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 6; }));
    driver.advance(1.0);
    EXPECT_TRUE(golden("chat_conversation"));
}

TEST_F(ChatGolden, AdjacentAndLoneEmoticons)
{
    start();
    VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
    // Codes right after a text, a row of three without text, and a single one from each side: the
    // cases where spacing and bubble width could differ.
    store(VORTalkTypeText, false, "家长您好[赞][爱心]", 0);
    store(VORTalkTypeText, true, "[微笑][眨眼][赞]", 1);
    store(VORTalkTypeText, false, "[微笑]", 2);
    store(VORTalkTypeText, true, "[赞]", 3);
    VORTalkData::writeQueue()->sync([] {});
    openChat();
    ASSERT_TRUE(waitFor([&] { return chat->chatArray().size() == 4; }));
    driver.advance(1.0);
    EXPECT_TRUE(golden("chat_emoticons"));
}

TEST_F(ChatGolden, SomeoneWithoutAHeadPictureSendsTheDefaultOneAndItsBubbleShowsIt)
{
    start();
    openChat();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    ASSERT_TRUE(driver.type("老师好"));
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return !chat->chatArray().empty(); }));
    // The conversation was empty before, so the last entry is the message just typed.
    const fd::Ref<VORTalkData> sent = chat->chatArray().back();
    EXPECT_EQ(sent->friendHeadUrl, server().baseUrl() + "/files/avatar/default_head_large.png");
    // Looks in the server's own directory: the address sent has to name a file that is there, not
    // just have the right form.
    EXPECT_TRUE(std::filesystem::exists(serverFiles() / "avatar" / "default_head_large.png"));
    // The own bubble loads that picture as its head.
    const auto row = static_cast<int>(chat->chatArray().size()) - 1;
    // The cell is fetched again on every try, because it may not exist yet and its picture arrives
    // later than the row.
    ASSERT_TRUE(waitFor([&] {
        auto cell = std::dynamic_pointer_cast<VORTalkTableViewCell>(chat->chatView().cellForRowAtIndexPath({0, row}));
        return cell && cell->mlogo().image();
    }));
}

TEST_F(ChatGolden, InputBarModesAndTheEmoticonKeyboard)
{
    start();
    openChat();
    EXPECT_TRUE(golden("chat_bar_text"));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    driver.advance(0.5);
    // The second icon of the keyboard; its tap also puts a code into the input, which the picture
    // then shows.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::withTag(QMEmojiPageView::kIconTagBase + 1)));
    EXPECT_TRUE(golden("chat_emoticon_keyboard"));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("语音")));
    driver.advance(0.5);
    EXPECT_TRUE(golden("chat_bar_voice"));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("更多")));
    driver.advance(0.5);
    EXPECT_TRUE(golden("chat_bar_panel"));
    // The second tap on the same key closes the picture panel before the recording.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("更多")));
    driver.advance(0.5);
    // The record overlay while the button is held (a microphone that hears silence).
    useAudioDevice(std::make_shared<media::FileAudioDevice>(std::filesystem::path(), std::filesystem::path()));
    auto& application = ui::UIApplication::sharedApplication();
    // The bar is still in voice mode from the earlier tap, so the record button is there to press.
    const ui::Point button = ui::testing::UIDriver::screenCenter(chat->toolBar().recordVoice());
    // Touch down and touch up are sent apart, because the overlay has to be pictured while the
    // button is held.
    application.touchDown(button);
    driver.advance(1.2);
    EXPECT_TRUE(golden("chat_record_overlay"));
    application.touchUp(button);
    driver.drain();
}

// No microphone: the press says at once that recording is not available,
// the notice stays its time, and nothing is sent.
TEST_F(ChatGolden, WithoutAMicrophoneThePressSaysRecordingIsNotAvailable)
{
    // Capture fails at once with an error; playback reports success, so recording is the one thing
    // that does not work.
    struct NoMicrophone : media::AudioDevice {
        fd::ErrorOr<void> startCapture(CaptureHandler) override { return fd::Error("test.audio", 1); }
        void stopCapture() override {}
        fd::ErrorOr<void> startPlayback(media::Samples, PlaybackFinished) override { return {}; }
        void stopPlayback() override {}
    };
    useAudioDevice(std::make_shared<NoMicrophone>());
    start();
    openChat();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("语音")));
    driver.advance(0.5);
    auto& application = ui::UIApplication::sharedApplication();
    const ui::Point button = ui::testing::UIDriver::screenCenter(chat->toolBar().recordVoice());
    application.touchDown(button);
    driver.advance(0.5);
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("无法录音")));
    driver.advance(1.0);
    application.touchUp(button);
    driver.drain();
    // The press began 1.5 seconds ago and the finger is up, yet the notice must still be there.
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("无法录音"))) << "the lift leaves the notice its time";
    // A whole notice time counted from the lift is long enough whether the time started at the
    // press or at the lift.
    driver.advance(VORVoiceRecordProgressView::kHintSeconds);
    EXPECT_FALSE(driver.find(ui::testing::Finder::text("无法录音")));
    EXPECT_TRUE(chat->chatArray().empty()) << "nothing sent";
}

// A microphone that starts but hears nothing: a press long enough to send,
// or one the 60 s limit ends, records nothing; that is said on the overlay
// as the other recording failures are, for their time, and nothing is sent.
TEST_F(ChatGolden, APressThatRecordsNothingSaysSoAndSendsNothing)
{
    // Capture starts without an error, but the handler is dropped and never called, so no sample
    // arrives.
    struct DeafMicrophone : media::AudioDevice {
        fd::ErrorOr<void> startCapture(CaptureHandler) override { return {}; }
        void stopCapture() override {}
        fd::ErrorOr<void> startPlayback(media::Samples, PlaybackFinished) override { return {}; }
        void stopPlayback() override {}
    };
    useAudioDevice(std::make_shared<DeafMicrophone>());
    start();
    openChat();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("语音")));
    driver.advance(0.5);
    auto& application = ui::UIApplication::sharedApplication();
    const ui::Point button = ui::testing::UIDriver::screenCenter(chat->toolBar().recordVoice());
    // The first press is ended by the lift; the second has passed the 60 second limit before the
    // finger goes up. Both must end with the same notice.
    for (const double hold : {3.5, 61.0}) {
        SCOPED_TRACE(hold);
        application.touchDown(button);
        driver.advance(hold);
        application.touchUp(button);
        driver.drain();
        EXPECT_TRUE(driver.find(ui::testing::Finder::text("无法录音")));
        // At 61 seconds the notice about the length must not take the place of the one about the
        // failed recording.
        EXPECT_FALSE(driver.find(ui::testing::Finder::text("录音时间太长")));
        // The extra tenth of a second keeps the check off the exact moment the notice ends.
        driver.advance(VORVoiceRecordProgressView::kHintSeconds + 0.1);
        EXPECT_FALSE(driver.find(ui::testing::Finder::text("无法录音")));
        settle();
        EXPECT_TRUE(chat->chatArray().empty()) << "nothing sent";
        // Lets the button's pause run out, so that the next press of the loop is not made within
        // it.
        driver.advance(VORVoiceRecordButton::kPause);
    }
}

TEST_F(ChatGolden, MessagesTabWithBadges)
{
    start();
    const fd::Value userId = UserSessionManager::GetInstance()->currentUser()->UserID;
    // One count for each type from 1 to 5, at index type - 1: type 3 gets 12, a badge of two
    // digits, while types 2 and 5 get none.
    const int counts[] = {3, 0, 12, 1, 0};
    for (int type = 1; type <= 5; ++type) {
        // Every type is reset first, so a count left from before cannot add to the picture; a zero
        // then needs no update.
        SqliteHelper::ResetUnreadMessage(userId, fd::Value(type));
        if (counts[type - 1])
            SqliteHelper::UpdateUnreadMessage(userId, fd::Value(counts[type - 1]), fd::Value(type));
    }
    auto entry = fd::make<VORTalkGroupData>();
    entry->friendJid = kTeacher;
    entry->loginJid = kParent;
    entry->cname = "李静";
    entry->lastMsg = "明天上午九点开家长会";
    entry->lastTime = "1765612800.000000";
    VORTalkGroupData::updateList(entry, userId.stringValue());
    fd::NotificationCenter::defaultCenter().post(ChatMainViewController::kUnreadMessageNotification);
    // Leaving the tab and coming back makes it appear again after the counts and the teacher's
    // entry were written.
    app()->tabBarController()->setSelectedIndex(1);
    settle();
    app()->tabBarController()->setSelectedIndex(0);
    settle();
    driver.advance(0.5);
    EXPECT_TRUE(golden("chat_messages_tab"));
}

} // namespace
} // namespace tov::testing

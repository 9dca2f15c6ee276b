// The application delegate end to end: launched through the application
// object against a running devserver, driven and read through the UI test
// driver on the virtual clock.
#include "startup/TovAppDelegate.h"
#include "startup/LocalPushService.h"
#include "startup/ProgramParts.h"
#include "startup/ScreenCatalogue.h"
#include "chat/VORTalkTransfersCenter.h"
#include "screens/account/HomeViewController.h"

#include "analytics/MobileAnalytics.h"
#include "chat/VORTalkData.h"
#include "core/Tool.h"
#include "core/api/ApiHost.h"
#include "core/api/QandelClient.h"
#include "core/api/VersionRequest.h"
#include "core/hud/HUDRecorder.h"
#include "core/session/UserSessionManager.h"
#include "core/time/NSDateHelper.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/UserLoginResponse.h"
#include "platform/media/RecordingAudioHardware.h"
#include "push/channel/PushChannelUtility.h"
#include "security/Pasteboard.h"
#include "screens/chat/ChatMainViewController.h"
#include "storage/SqliteHelper.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/ScopedEnvironment.h"
#include "support/uikit/UIKitTestSupport.h"
#include "tools/devserver/DevServerProcess.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarItem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace tov {
namespace {

using testing::DevServerProcess;

// What the delegate asked of the chat and the sounds.
struct Recorded {
    std::vector<std::string> calls;
    std::vector<std::string> sounds;
};

class RecordingChat : public TovChat {
public:
    explicit RecordingChat(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
    void LoginChatServer(const std::string& name, const std::string& password) override
    {
        r_->calls.push_back("login " + name + " " + password);
    }
    void disconnect() override { r_->calls.push_back("disconnect"); }
    void CloseTimer() override { r_->calls.push_back("close timer"); }

private:
    std::shared_ptr<Recorded> r_;
};

class RecordingSounds : public TovSounds {
public:
    explicit RecordingSounds(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
    void playBundleSound(std::string_view name, std::string_view type) override
    {
        r_->sounds.push_back(std::string(name) + "." + std::string(type));
    }
    void playSystemSound(int id) override { r_->sounds.push_back(std::to_string(id)); }

private:
    std::shared_ptr<Recorded> r_;
};

class StartupTest : public ui::UIKitTest {
protected:
    static void SetUpTestSuite()
    {
        // The virtual clock runs hours ahead of the server's: its calls' time stamps stay acceptable.
        auto started = DevServerProcess::start({.extraArgs = {"--timestamp-window", "604800"}});
        if (started)
            server_ = std::move(*started);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server_) << "the devserver did not start";
        ASSERT_TRUE(server_->reset().ok());
        env_.set(fd::Settings::environmentName(QandelClient::kApiUrlSetting), server_->apiUrl());
        env_.set(fd::Settings::environmentName(QandelClient::kAppKeySetting), server_->appKey());
        env_.set(fd::Settings::environmentName(QandelClient::kAppSecretSetting), server_->appSecret());
        env_.set(fd::Settings::environmentName(kPushRestBaseKey), server_->baseUrl());
        env_.set(fd::Settings::environmentName(kPushStatisticsUrlKey), server_->baseUrl() + "/pushlog");
        env_.set("TOV_ANALYTICS_URL", server_->baseUrl());
        env_.set("TOV_ANALYTICS_REGISTRATIONURL", server_->baseUrl());
        env_.set("TOV_RESOURCES", std::string(TOV_SOURCE_DIR) + "/resources");
        env_.set(fd::Settings::environmentName(LocalPushService::kDeviceTokenSetting), std::nullopt);
        // The messages tab keeps the chat connected: to a port nobody listens on here.
        env_.set(fd::Settings::environmentName(kChatHostSetting), "127.0.0.1");
        env_.set(fd::Settings::environmentName(kChatPortSetting), "1");
        freshProcess();
    }

    void TearDown() override
    {
        if (delegate_)
            delegate_->timerStop();
        tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
        driver.drain();
        ui::UIApplication::sharedApplication().reset();
        delegate_.reset();
        VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
        freshProcess();
    }

    // What a new process starts without.
    static void freshProcess()
    {
        UserSessionManager::resetForTesting();
        PushChannel::resetForTesting();
        MobileAnalytics::resetSharedForTesting();
        GetSchoolConfResponse::resetInstanceForTesting();
        fd::UserDefaults::resetStandardForTesting();
        SqliteHelper::creatDatabase();
    }

    static void signIn(std::int64_t userId = 2001, const char* login = "13900000001")
    {
        auto user = std::make_shared<UserLoginResponseObj>();
        user->UserID = fd::Value(userId);
        user->U_LoginName = fd::Value(login);
        user->U_Password = fd::Value("123456");
        const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
        session->setCurrentUser(user);
        session->setIsLoggedIn(true);
    }

    TovAppParts parts()
    {
        TovAppParts p;
        p.screens = std::make_shared<ScreenCatalogue>();
        p.chat = std::make_shared<RecordingChat>(recorded_);
        p.sounds = sounds_ ? sounds_ : std::make_shared<RecordingSounds>(recorded_);
        push_ = std::make_shared<LocalPushService>();
        p.push = push_;
        p.launchBlockSeconds = 0;
        p.runningVersion = "1.9";
        return p;
    }

    void launch(const fd::Value& options = fd::Value())
    {
        delegate_ = std::make_shared<TovAppDelegate>(parts());
        ui::UIApplication::sharedApplication().setDelegate(delegate_);
        ui::UIApplication::sharedApplication().launch(options);
        settle();
        // The launch's own version check (the devserver's document is not newer).
        until([&] { return delegate_->downLoadUrl().has_value(); });
    }

    // Until the calls on the wire are answered and the main loop is quiet.
    void settle(std::size_t expectedCalls = 0, const char* method = "UnreadMessageApi.List")
    {
        tov::testing::runMainLoopUntil([&] { return expectedCalls == 0 || calls(method).size() >= expectedCalls; });
        for (int i = 0; i < 3; ++i) {
            tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
            driver.drain();
        }
        // A reply is delivered on the main loop after the server answered.
        tov::testing::runMainLoopUntil([&] { return QandelClient::getDefaultiOSClient()->queue()->operationCount() == 0; });
        driver.drain();
    }

    std::vector<DevServerProcess::RecordedRequest> calls(std::string_view method)
    {
        std::vector<DevServerProcess::RecordedRequest> out;
        auto all = server_->requests();
        if (!all)
            return out;
        for (const auto& r : *all) {
            if (r.param("method") == std::string(method))
                out.push_back(r);
        }
        return out;
    }

    void queueReply(std::string_view method, std::string body)
    {
        devserver::Fault fault;
        fault.action = devserver::FaultAction::Body;
        fault.contentType = "application/json";
        fault.body = std::move(body);
        ASSERT_TRUE(server_->queue(method, fault).ok());
    }

    static std::string unreadReply(std::string_view list, std::string_view datetime)
    {
        return R"({"Error":{"ErrCode":0,"SubCode":0,"RequestArgs":"UnreadMessageApi.List","ErrMsg":""},)"
               R"("Property":{"ObjName":"UnreadMessageApiListResponseObj","IsList":false},)"
               R"("Obj":{"userid":2001,"List":[)" +
               std::string(list) + R"(],"datetime":)" + std::string(datetime) + "}}";
    }

    std::vector<std::string> tabTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& controller : delegate_->tabBarController()->viewControllers())
            titles.push_back(controller->tabBarItem().title().value_or(""));
        return titles;
    }

    std::optional<std::string> badge(int tab) const
    {
        return delegate_->tabBarController()->viewControllers().at(tab)->tabBarItem().badgeValue();
    }

    // The saves queued so far written, and what waited for them done: a
    // poll's counts are kept once its time is on disk.
    void keptSaves()
    {
        fd::flushFileSaves();
        tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
        driver.drain();
    }

    // Drives the main loop until the condition holds (a reply was handled).
    void until(const std::function<bool()>& done)
    {
        ASSERT_TRUE(tov::testing::runMainLoopUntil(done));
        driver.drain();
    }

    static std::string storedTime(int userId = 2001)
    {
        return Tool::getUserDefault(kLastUnreadTimeKey)[std::to_string(userId)].stringValue();
    }

    static int counter(int type) { return SqliteHelper::getUnreadMessageCounts(fd::Value(2001), fd::Value(type)); }

    static std::string today() { return NSDateHelper::stringWithFormat(fd::Date::now(), "yyyy-MM-dd 00:00:00"); }

    inline static std::unique_ptr<DevServerProcess> server_;
    tov::testing::ScopedEnvironment env_;
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
    std::shared_ptr<LocalPushService> push_;
    fd::Ref<TovAppDelegate> delegate_;
    // The program's sounds in place of the recorded ones, where set.
    std::shared_ptr<TovSounds> sounds_;
};

// The device's sounds, counting the vibrations that come with each alert.
class VibrationCountingSounds : public DeviceSounds {
public:
    void playSystemSound(int soundId) override
    {
        vibrations += soundId == kVibrate;
        DeviceSounds::playSystemSound(soundId);
    }
    int vibrations = 0;
};

TEST_F(StartupTest, FirstLaunchMakesTheCachesFolderAndTheFlagTheSecondLeavesThem)
{
    const auto folder = fd::cachesDirectory() / "TOV";
    ASSERT_FALSE(std::filesystem::exists(folder));
    launch();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Tool::getUserDefault(kFirstLaunchKey), fd::Value(true));

    // A second launch of the same installation: the flag is there, so the
    // folder (removed meanwhile) is not made again.
    TearDown();
    std::filesystem::remove_all(folder);
    launch();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(Tool::getUserDefault(kFirstLaunchKey), fd::Value(true));
}

// The launch sweeps what saves cut short by a kill left, in every folder the
// program saves into: settings, documents, caches and pasteboards.
TEST_F(StartupTest, TheLaunchSweepsSaveLeftoversFromEveryFolderItSavesInto)
{
    const std::filesystem::path leftovers[] = {
        fd::configDirectory() / ".defaults.plist.tmp-a1B2c3",
        fd::documentsDirectory() / ".pushstat.plist.tmp-b2C3d4",
        fd::cachesDirectory() / "StreamHTTPRequestCache" / "PermanentStore" / ".f00d.cachedheaders.tmp-c3D4e5",
        sec::Pasteboard::directory() / ".board.tmp-d4E5f6",
    };
    const struct timespec hourAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    for (const auto& leftover : leftovers) {
        ASSERT_TRUE(fd::createDirectories(leftover.parent_path()));
        std::ofstream(leftover) << "partial";
        ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), hourAgo, 0), 0);
    }
    launch();
    const bool swept = tov::testing::runMainLoopUntil([&] {
        return std::none_of(std::begin(leftovers), std::end(leftovers),
                            [](const auto& leftover) { return std::filesystem::exists(leftover); });
    });
    EXPECT_TRUE(swept);
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
}

TEST_F(StartupTest, WithoutASessionTheWelcomeScreenCoversTheTabsAndThePollSendsNothing)
{
    launch();
    ASSERT_TRUE(delegate_->tabBarController());
    EXPECT_EQ(tabTitles(), (std::vector<std::string>{"消息", "通讯录", "空间", "更多"}));
    auto* presented = dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->topViewController(), delegate_->homeView().get());
    EXPECT_TRUE(presented->isNavigationBarHidden());
    EXPECT_TRUE(driver.find(ui::testing::Finder::text(HomeViewController::kLoginRow)));
    EXPECT_TRUE(recorded_->calls.empty());
    clock.advance(TovAppDelegate::kPollInterval);
    settle();
    EXPECT_TRUE(calls("UnreadMessageApi.List").empty());
    EXPECT_TRUE(delegate_->timer() && delegate_->timer()->isValid());
}

TEST_F(StartupTest, WithASessionTheChatLogsInAndTheTabsShowTheirBadges)
{
    signIn();
    launch();
    settle(1);
    until([&] { return badge(0).has_value(); });
    EXPECT_EQ(recorded_->calls, (std::vector<std::string>{"login 13900000001 123456"}));
    EXPECT_FALSE(delegate_->tabBarController()->presentedViewController());
    EXPECT_EQ(tabTitles(), (std::vector<std::string>{"消息", "通讯录", "空间", "更多"}));
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("通讯录")));
    // The demo data of user 2001: two announcements, one attendance record,
    // one homework (messages tab) and one space article.
    EXPECT_EQ(badge(0), std::optional<std::string>("4"));
    EXPECT_EQ(badge(1), std::nullopt);
    EXPECT_EQ(badge(2), std::optional<std::string>("1"));
    EXPECT_EQ(badge(3), std::nullopt);
    EXPECT_EQ(recorded_->sounds, (std::vector<std::string>{"sound.caf"}));
}

TEST_F(StartupTest, PollSendsMidnightFirstThenTheRepliesTimeEvery1800Seconds)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply(R"({"Counts":2,"M_Type":3},{"Counts":5,"M_Type":3})", "\"2015-03-02 10:00:00\""));
    int posted = 0;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(kUnreadMessageNotification, fd::Value(),
                                                                     [&](const fd::Notification&) { ++posted; });
    launch();
    settle(1);
    auto sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("time"), today());
    EXPECT_EQ(sent[0].param("type"), std::optional<std::string>("all"));
    EXPECT_EQ(sent[0].param("userId"), std::optional<std::string>("2001"));
    until([&] { return storedTime() == "2015-03-02 10:00:00"; });
    keptSaves();
    EXPECT_EQ(counter(3), 7) << "two entries of one type add up";
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(recorded_->sounds.size(), 1u);

    // An empty list: the time moves on, no sound, no notification.
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 11:00:00\""));
    clock.advance(TovAppDelegate::kPollInterval - 1);
    settle();
    EXPECT_EQ(calls("UnreadMessageApi.List").size(), 1u) << "not before 1800 s";
    clock.advance(1);
    settle(2);
    sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].param("time"), std::optional<std::string>("2015-03-02 10:00:00"));
    until([&] { return storedTime() == "2015-03-02 11:00:00"; });
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(recorded_->sounds.size(), 1u);

    clock.advance(TovAppDelegate::kPollInterval);
    settle(3);
    sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].param("time"), std::optional<std::string>("2015-03-02 11:00:00"));
    fd::NotificationCenter::defaultCenter().removeObserver(token);
}

// The counts wait for their time to reach the disk; a user who is gone by
// then (the saved password refused, say) has them no more.
TEST_F(StartupTest, CountsWhoseUserWentWhileTheirTimeWasSavedAreNotKept)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply(R"({"Counts":2,"M_Type":3})", "\"2015-03-02 10:00:00\""));
    // Answers of saves are held back until the user is gone, then passed on in order.
    struct HeldAnswers {
        std::mutex mutex;
        std::vector<std::function<void()>> answers;
        ~HeldAnswers()
        {
            fd::detail::setMainPoster([](std::function<void()> work) { dispatch::performOnMain(std::move(work)); });
        }
        void passOn()
        {
            fd::detail::setMainPoster([](std::function<void()> work) { dispatch::performOnMain(std::move(work)); });
            std::lock_guard lock(mutex);
            for (std::function<void()>& answer : std::exchange(answers, {}))
                dispatch::performOnMain(std::move(answer));
        }
    };
    auto held = std::make_shared<HeldAnswers>();
    fd::detail::setMainPoster([held](std::function<void()> work) {
        std::lock_guard lock(held->mutex);
        held->answers.push_back(std::move(work));
    });
    launch();
    settle(1);
    until([&] { return storedTime() == "2015-03-02 10:00:00"; });
    UserSessionManager::DropInstance();
    held->passOn();
    keptSaves();
    EXPECT_EQ(counter(3), 0);
}

TEST_F(StartupTest, AFailedPollKeepsTheTimeAndAReplyWithoutTimeDoesNotCountTwice)
{
    signIn();
    devserver::Fault fault;
    fault.action = devserver::FaultAction::HtmlError;
    ASSERT_TRUE(server_->queue("UnreadMessageApi.List", fault).ok());
    tov::testing::LogCapture log;
    launch();
    settle(1);
    until([&] { return log.hasPrefix("Error happened"); });
    EXPECT_EQ(counter(1), 0);
    EXPECT_EQ(storedTime(), "");

    // The next poll asks from midnight again; its reply has no time.
    queueReply("UnreadMessageApi.List", unreadReply(R"({"Counts":3,"M_Type":1})", "null"));
    clock.advance(TovAppDelegate::kPollInterval);
    settle(2);
    auto sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].param("time"), today());
    until([&] { return counter(1) == 3; });
    const std::string second = storedTime();
    EXPECT_NE(second, "");

    // The third asks from when the second left, not from midnight.
    clock.advance(TovAppDelegate::kPollInterval);
    settle(3);
    sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].param("time"), second);
    until([&] { return storedTime() != second; });
    keptSaves();
    EXPECT_EQ(counter(1), 3) << "the counts of the second poll are not added again";
}

TEST_F(StartupTest, ASecondUserOnTheDeviceStartsFromMidnight)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2099-01-01 00:00:00\""));
    launch();
    settle(1);
    until([&] { return storedTime() == "2099-01-01 00:00:00"; });
    signIn(2002, "13900000002");
    delegate_->UpdateUnreadMessageApiList();
    settle(2);
    auto sent = calls("UnreadMessageApi.List");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].param("userId"), std::optional<std::string>("2002"));
    EXPECT_EQ(sent[1].param("time"), today());
}

TEST_F(StartupTest, LaunchSoundFollowsTheStoredCountersOfTypesOneToSix)
{
    signIn();
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(5), fd::Value(7));
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(1);
    EXPECT_TRUE(recorded_->sounds.empty()) << "type 7 is not consulted";

    TearDown();
    signIn();
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(1), fd::Value(6));
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(2), fd::Value(2));
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(2);
    EXPECT_EQ(recorded_->sounds, (std::vector<std::string>{"sound.caf"}));
}

TEST_F(StartupTest, ALaunchFromANotificationPushesTheAttendanceRecordsWithoutSound)
{
    signIn();
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(3), fd::Value(1));
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch(fd::Value::dictionary({{kLaunchRemoteNotificationKey, fd::Value::dictionary({{"aps", fd::Value()}})}}));
    settle(1);
    clock.advance(1);
    driver.drain();
    auto* first = dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->viewControllers()[0].get());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->viewControllers().size(), 2u);
    EXPECT_EQ(first->topViewController()->title(), std::optional<std::string>("考勤记录"));
    EXPECT_TRUE(first->topViewController()->hidesBottomBarWhenPushed());
    EXPECT_TRUE(recorded_->sounds.empty());
}

TEST_F(StartupTest, RemoteNotificationsWhileActiveSoundWhileInactiveOpenTheRecords)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(1);
    ASSERT_TRUE(delegate_->PlaySound());
    const fd::Value notification = fd::Value::dictionary({{"aps", fd::Value::dictionary({{"alert", fd::Value("新通知")}})}});
    // Dropped into the inbox, as the demo does.
    std::filesystem::create_directories(LocalPushService::inboxDirectory());
    ASSERT_TRUE(fd::writeFileAtomically(LocalPushService::inboxDirectory() / "1.json", R"({"aps":{"alert":"新通知"}})"));
    push_->deliverWaiting();
    driver.drain();
    EXPECT_EQ(recorded_->sounds, (std::vector<std::string>{"sound.caf", "4095"}));
    EXPECT_FALSE(std::filesystem::exists(LocalPushService::inboxDirectory() / "1.json"));
    auto* first = dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->viewControllers()[0].get());
    EXPECT_EQ(first->viewControllers().size(), 1u);

    delegate_->tabBarController()->setSelectedIndex(2);
    ui::UIApplication::sharedApplication().resignActive();
    EXPECT_FALSE(delegate_->PlaySound());
    delegate_->didReceiveRemoteNotification(notification);
    clock.advance(1);
    driver.drain();
    EXPECT_EQ(delegate_->tabBarController()->selectedIndex(), 0);
    ASSERT_EQ(first->viewControllers().size(), 2u);
    EXPECT_EQ(first->topViewController()->title(), std::optional<std::string>("考勤记录"));
    EXPECT_EQ(recorded_->sounds.size(), 2u);
}

TEST_F(StartupTest, ALaunchTakesTheFirstWaitingNotificationAndTheRestArriveLater)
{
    std::filesystem::create_directories(LocalPushService::inboxDirectory());
    ASSERT_TRUE(fd::writeFileAtomically(LocalPushService::inboxDirectory() / "1.json", R"({"aps":{"alert":"一"}})"));
    ASSERT_TRUE(fd::writeFileAtomically(LocalPushService::inboxDirectory() / "2.json", R"({"aps":{"alert":"二"}})"));
    const fd::Value options = LocalPushService::launchOptions();
    EXPECT_EQ(options[kLaunchRemoteNotificationKey]["aps"]["alert"], fd::Value("一"));
    EXPECT_FALSE(std::filesystem::exists(LocalPushService::inboxDirectory() / "1.json"));
    ASSERT_TRUE(std::filesystem::exists(LocalPushService::inboxDirectory() / "2.json")) << "the second still waits";

    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch(options);
    settle(1);
    EXPECT_TRUE(recorded_->sounds.empty());
    // The second arrives while the application is active.
    push_->deliverWaiting();
    driver.drain();
    EXPECT_EQ(recorded_->sounds, (std::vector<std::string>{"sound.caf", "4095"}));
    EXPECT_FALSE(std::filesystem::exists(LocalPushService::inboxDirectory() / "2.json"));
}

TEST_F(StartupTest, EnteringTheBackgroundClearsTheBadge)
{
    launch();
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    for (long badge : {0L, 3L}) {
        app.setApplicationIconBadgeNumber(badge);
        app.enterBackground();
        EXPECT_EQ(app.applicationIconBadgeNumber(), 0) << badge;
        app.enterForeground();
        app.becomeActive();
    }
}

struct VersionCase {
    const char* versionCode;
    const char* update;
    std::vector<std::string> buttons; // empty: no alert
};

TEST_F(StartupTest, VersionAlertVariants)
{
    launch();
    const VersionCase cases[] = {
        {"2.0", "false", {"前往下载", "取消"}},
        {"2.0", "0", {"前往下载", "取消"}},
        {"2.0", "", {"前往下载", "取消"}},
        {"2.0", "true", {"前往下载"}},
        {"2.0", "1", {"前往下载"}},
        {"1.10", "false", {"前往下载", "取消"}}, // dotted numbers: 1.10 is newer than 1.9
        {"1.9", "true", {}},
        {"1.8.9", "true", {}},
        {"", "true", {}},
    };
    for (const VersionCase& c : cases) {
        auto text = [](const char* t) { return fd::Value::dictionary({{"text", fd::Value(t)}}); };
        const fd::Value document = fd::Value::dictionary(
            {{"quobraflex", fd::Value::dictionary({{"iphone", fd::Value::dictionary({{"versionCode", text(c.versionCode)},
                                                                                    {"downloadUrl", text("dl.example/tov")},
                                                                                    {"updateLog", text("修复问题")},
                                                                                    {"update", text(c.update)}})}})}});
        delegate_->GetVersionResponse(document);
        driver.drain();
        const auto alerts = driver.alerts();
        if (c.buttons.empty()) {
            EXPECT_TRUE(alerts.empty()) << c.versionCode;
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << c.versionCode << " " << c.update;
        EXPECT_EQ(alerts[0].title, "更新提醒");
        EXPECT_EQ(alerts[0].buttons, c.buttons) << c.versionCode << " " << c.update;
        ASSERT_TRUE(driver.pressAlertButton(static_cast<int>(c.buttons.size()) - 1).ok());
        clock.advance(1);
        driver.drain();
    }
    EXPECT_EQ(delegate_->downLoadUrl(), std::optional<std::string>("dl.example/tov"));
}

// The launch's download follows the More tab's rule: only http(s) on the
// API's own host; anything else is refused and said, not opened or dropped.
TEST_F(StartupTest, DownloadOpensTheStoredAddressAndCancelDoesNothing)
{
    launch();
    std::vector<std::string> opened;
    ui::UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto show = [&](const std::string& url) {
        auto text = [](const std::string& t) { return fd::Value::dictionary({{"text", fd::Value(t)}}); };
        delegate_->GetVersionResponse(fd::Value::dictionary(
            {{"quobraflex", fd::Value::dictionary({{"iphone", fd::Value::dictionary({{"versionCode", text("3")},
                                                                                    {"downloadUrl", text(url)},
                                                                                    {"update", text("0")}})}})}}));
        driver.drain();
    };
    const std::string ours = hostOfUrl(server_->apiUrl()) + "/download/tov.deb";
    show(ours);
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    clock.advance(1);
    driver.drain();
    EXPECT_TRUE(opened.empty());
    show(ours);
    ASSERT_TRUE(driver.pressAlertButton("前往下载").ok());
    clock.advance(1);
    driver.drain();
    EXPECT_EQ(opened, (std::vector<std::string>{"http://" + ours}));

    const struct {
        std::string url;
        const char* said;
    } refused[] = {
        {"javascript:alert(1)", "下载地址无效，无法打开，请联系学校获取新版本"},
        {"dl.example/tov.deb", "下载地址不在学校的服务器上，无法打开，请联系学校获取新版本"},
        {"https://dl.example/" + ours, "下载地址不在学校的服务器上，无法打开，请联系学校获取新版本"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.url);
        show(r.url);
        // A refused address is said, not dropped.
        const std::shared_ptr<HUDPresenter> previous = HUDPresenter::current();
        const auto said = std::make_shared<HUDRecorder>();
        HUDPresenter::install(said);
        ASSERT_TRUE(driver.pressAlertButton("前往下载").ok());
        clock.advance(1);
        driver.drain();
        HUDPresenter::install(previous);
        ASSERT_EQ(said->alerts().size(), 1u);
        EXPECT_EQ(said->alerts()[0].title, "温馨提示");
        EXPECT_EQ(said->alerts()[0].message, r.said);
    }
    EXPECT_EQ(opened.size(), 1u) << "nothing refused was opened";
    ui::UIApplication::sharedApplication().setURLOpener(nullptr);
}

TEST_F(StartupTest, UnreadableVersionDocumentsShowNothing)
{
    launch();
    const fd::Value documents[] = {
        fd::Value::dictionary({{"quobraflex", fd::Value("text")}}),
        fd::Value::dictionary({{"quobraflex", fd::Value::dictionary({{"iphone", fd::Value::array({})}})}}),
        fd::Value::dictionary({{"quobraflex", fd::Value::dictionary(
                                                  {{"iphone", fd::Value::dictionary({{"versionCode", fd::Value("9")}})}})}}),
    };
    for (const fd::Value& document : documents) {
        delegate_->GetVersionResponse(document);
        driver.drain();
        EXPECT_TRUE(driver.alerts().empty()) << document.description();
    }
    delegate_->GetVersionResponse(fd::Error("请求超时！", -1));
    driver.drain();
    EXPECT_TRUE(driver.alerts().empty());
}

TEST(StartupVersions, DottedNumbersAndBooleanTexts)
{
    const std::tuple<const char*, const char*, bool> newer[] = {
        {"1.10", "1.9", true}, {"2.0", "1.9", true}, {"1.9", "1.9", false}, {"1.9.1", "1.9", true},
        {"1.9", "1.9.0", false}, {"", "1.0", false}, {"abc", "0", false}, {"10", "9.9.9", true},
    };
    for (const auto& [a, b, expected] : newer)
        EXPECT_EQ(VersionRequest::isNewerVersion(a, b), expected) << a << " vs " << b;
    for (const char* yes : {"true", "YES", "y", "1", "  007", "+1", "T"})
        EXPECT_TRUE(VersionRequest::textBoolValue(yes)) << yes;
    for (const char* no : {"false", "0", "", "no", "-", "000"})
        EXPECT_FALSE(VersionRequest::textBoolValue(no)) << no;
    const std::pair<const char*, std::optional<std::string>> addresses[] = {
        {"dl.example/tov", "http://dl.example/tov"},
        {"https://dl.example/tov", "https://dl.example/tov"},
        {"HTTP://dl.example", "HTTP://dl.example"},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"dl.example:8080/tov", "http://dl.example:8080/tov"},
        {"ftp://dl.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : addresses)
        EXPECT_EQ(VersionRequest::downloadAddress(url), expected) << url;
}

TEST_F(StartupTest, LogoutWithoutPushIdsSelectsTheFirstTabAtOnce)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(1);
    until([&] { return storedTime() == "2015-03-02 10:00:00"; });
    delegate_->tabBarController()->setSelectedIndex(3);
    recorded_->calls.clear();
    // Selected as the sign-out ends, once it has stuck.
    std::optional<int> selectedAtTheEnd;
    delegate_->actionLogOut([&](fd::ErrorOr<void> signedOut) {
        EXPECT_TRUE(signedOut);
        selectedAtTheEnd = delegate_->tabBarController()->selectedIndex();
    });
    until([&] { return selectedAtTheEnd.has_value(); });
    EXPECT_EQ(selectedAtTheEnd, 0);
    clock.advance(1);
    settle();
    EXPECT_TRUE(calls("User.BindUserPushInfo2").empty());
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_EQ(recorded_->calls, (std::vector<std::string>{"disconnect", "close timer"}));
    auto* presented = dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->topViewController(), delegate_->homeView().get());
    ASSERT_TRUE(delegate_->timer() && delegate_->timer()->isValid()) << "the poll keeps running";
    clock.advance(TovAppDelegate::kPollInterval);
    settle();
    EXPECT_EQ(calls("UnreadMessageApi.List").size(), 1u) << "and does nothing while logged out";
}

TEST_F(StartupTest, LogoutWithPushIdsUnbindsAndSelectsTheFirstTabOnTheReply)
{
    // The device token comes from the setting; the bind goes to the devserver's push channel.
    env_.set(fd::Settings::environmentName(LocalPushService::kDeviceTokenSetting), "00112233445566778899aabbccddeeff");
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(1);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([] { return PushChannel::getChannelId().has_value(); }))
        << "the bind did not answer";
    ASSERT_TRUE(PushChannel::getUserId() && !PushChannel::getUserId()->empty());
    delegate_->tabBarController()->setSelectedIndex(3);
    std::optional<int> selectedAtTheEnd;
    delegate_->actionLogOut([&](fd::ErrorOr<void> signedOut) {
        EXPECT_TRUE(signedOut);
        selectedAtTheEnd = delegate_->tabBarController()->selectedIndex();
    });
    until([&] { return selectedAtTheEnd.has_value(); });
    EXPECT_EQ(selectedAtTheEnd, 3) << "not before the reply";
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    settle(1, "User.BindUserPushInfo2");
    tov::testing::runMainLoopUntil([&] { return delegate_->tabBarController()->selectedIndex() == 0; });
    const auto unbind = calls("User.BindUserPushInfo2");
    ASSERT_EQ(unbind.size(), 1u);
    EXPECT_EQ(unbind[0].param("operateType"), std::optional<std::string>("unbind"));
    EXPECT_EQ(unbind[0].param("userid"), std::optional<std::string>("2001"));
    EXPECT_EQ(unbind[0].param("pushUserid"), PushChannel::getUserId());
    EXPECT_EQ(unbind[0].param("channelID"), PushChannel::getChannelId());
    EXPECT_EQ(delegate_->tabBarController()->selectedIndex(), 0);
}

TEST_F(StartupTest, PushDataSwitchesTheSchoolConfigurationAndRebuildsTheTabs)
{
    signIn();
    queueReply("UnreadMessageApi.List", unreadReply("", "\"2015-03-02 10:00:00\""));
    launch();
    settle(1);
    const fd::Ref<GetSchoolConfResponse> conf = GetSchoolConfResponse::GetInstance();
    conf->Obj = std::make_shared<GetSchoolConfResponseObj>();
    conf->Obj->C_ShowSpace = true;
    for (const char* unchanged : {R"({"msgType":8})", R"({"msgType":0})", R"({"msgType":14})", "not json"}) {
        delegate_->actionHandlePushData(unchanged);
        EXPECT_EQ(tabTitles().size(), 4u) << unchanged;
        EXPECT_TRUE(conf->Obj->C_ShowSpace);
    }
    delegate_->actionHandlePushData(R"({"msgType":3})");
    EXPECT_EQ(counter(3), 1);
    delegate_->actionHandlePushData(R"({"msgType":11,"ShowSpace":0})");
    // (The new messages tab asks the server for the configuration again.)
    EXPECT_FALSE(conf->Obj->C_ShowSpace);
    driver.drain();
    EXPECT_EQ(tabTitles(), (std::vector<std::string>{"消息", "通讯录", "更多"}));
    delegate_->actionHandlePushData(R"({"msgType":12,"ForbidLogin":"1"})");
    driver.drain();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].title, "警告");
    ASSERT_TRUE(driver.pressAlertButton("确定").ok());
    clock.advance(1);
    until([] { return !UserSessionManager::GetInstance()->isLoggedIn(); });
}

TEST(StartupTabBar, CustomTabSizes)
{
    EXPECT_EQ(TovAppDelegate::sizeOfItemForViewController(0, 1), (gfx::Size{150, 60}));
    EXPECT_EQ(TovAppDelegate::sizeOfItemForViewController(0, 3), (gfx::Size{150, 60}));
    EXPECT_EQ(TovAppDelegate::sizeOfItemForViewController(0, 2), (gfx::Size{60, 49}));
}

// A burst of chat messages, each merged by the messages tab in a turn of its
// own, alerts for each but sounds once, through the program's own sounds; the
// main thread never opens or closes the sound device, and starts the sound
// system once (a stand-in for the hardware records where each is done).
TEST_F(StartupTest, ABurstOfChatMessagesSoundsOnceAndLeavesTheDeviceToItsQueue)
{
    testing::RecordingSoundDevice device;
    auto sounds = std::make_shared<VibrationCountingSounds>();
    sounds_ = sounds;
    signIn();
    launch();
    settle(1);
    auto* navigation =
        dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(navigation);
    const fd::Ref<ui::UIViewController> tab = navigation->viewControllers().at(0);
    ASSERT_TRUE(std::dynamic_pointer_cast<ChatMainViewController>(tab));
    until([&] { return tab->isViewLoaded(); });
    // The launch's own sound (the user has unread notices) ends, and the device is let go.
    clock.advance(1 + media::HardwareAudioDevice::kQuietSeconds);
    ASSERT_FALSE(device.record->playbackOpen());
    const int launchSounds = device.record->count("play");

    int messages = 0;
    // A teacher's message as the chat centre stores and announces it (off the main thread).
    auto receive = [&] {
        auto message = fd::make<VORTalkData>();
        message->type = VORTalkTypeText;
        message->setContent("消息 " + std::to_string(++messages));
        message->friendId = "13800000002";
        message->friendJid = "13800000002@localhost";
        message->loginId = "13900000001";
        message->loginJid = "13900000001@localhost";
        message->friendName = "王老师";
        message->time = std::to_string(fd::Date::now().secondsSince1970);
        message->status = VORTalkStatusSent;
        bool stored = false;
        message->formatInsertToDB([&](bool ok) { stored = ok; });
        until([&] { return stored; });
        dispatch::Queue::global()->async([message] {
            fd::NotificationCenter::defaultCenter().post(kVORTalkNewMenssageNotification, fd::Ref<fd::Object>(message));
        });
        until([&] { return sounds->vibrations == messages; });
    };
    // Twenty messages a few milliseconds apart, within the quarter second the sound lasts.
    for (int i = 0; i < 20; ++i) {
        receive();
        clock.advance(0.005);
    }
    EXPECT_EQ(device.record->count("play"), launchSounds + 1);
    // Once that sound has ended, the next message sounds again.
    clock.advance(0.25);
    receive();
    clock.advance(0.25 + media::HardwareAudioDevice::kQuietSeconds);
    EXPECT_EQ(device.record->count("play"), launchSounds + 2);
    EXPECT_FALSE(device.record->playbackOpen());
    EXPECT_EQ(device.record->openedOrClosedOnMain(), std::vector<std::string>{});
    // The sound system was started once, by the main thread, for the launch's sound.
    EXPECT_EQ(device.record->systemCalls(),
              (std::vector<testing::RecordingAudioHardware::Call>{{"start system", true}}));
}

} // namespace
} // namespace tov

namespace tov {
namespace {

TEST_F(StartupTest, ASecondChannelMessageShowsItsTextAsASuccessToast)
{
    launch();
    const fd::Value message = fd::Value::dictionary({{"topic", fd::Value("tov_push")}, {"data", fd::Value("今天放假")}});
    delegate_->onMessageReceived(fd::Notification{"kVuDidReceiveMessageNotification", message, fd::Value()});
    driver.drain();
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("今天放假")));
}

} // namespace
} // namespace tov

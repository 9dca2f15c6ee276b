// The application delegate's start-up, tab bar, poll, notifications,
// version check and logout.
#include "startup/TovAppDelegate.h"

#include "analytics/MobileAnalytics.h"
#include "core/time/NSDateHelper.h"
#include "screens/chat/ChatMainViewController.h"
#include "core/text/NSStringTrim.h"
#include "core/Tool.h"
#include "core/api/QandeliOSUtil.h"
#include "core/image/UIImagePImageCategory.h"
#include "core/session/UserSessionManager.h"
#include "core/api/VersionRequest.h"
#include "core/hud/HUDPresenter.h"
#include "core/requests/post/UnreadMessageApiListRequest.h"
#include "core/requests/user/UserBindUserPushInfoRequest.h"
#include "core/requests/user/UserLoginRequest.h"
#include "device/BundleInfo.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/Date.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Settings.h"
#include "foundation/StorageTrouble.h"
#include "model/BaseErrorResponse.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/post/UnreadMessageApiListResponse.h"
#include "model/user/GetUserSubscribeResponse.h"
#include "model/user/UserLoginResponse.h"
#include "push/mqtt/VivUdService.h"
#include "push/mqtt/VuError.h"
#include "screens/SendReplies.h"
#include "security/Pasteboard.h"
#include "storage/SqliteHelper.h"
#include "support/json/JXDeserializing.h"
#include "ui/StatusHUD.h"
#include "uikit/TerminationSignals.h"
#include "uikit/UIKitBase.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIWindow.h"

#include <cerrno>
#include <filesystem>
#include <malloc.h>

namespace tov {

namespace appdelegate_detail {

constexpr const char* kPollTimeFormat = "yyyy-MM-dd HH:mm:ss";

double versionNumber(std::string_view text)
{
    return fd::Value(text).doubleValue();
}

// A save or store refused for want of space or permission, or a damaged
// store, said once a run of each: the program goes on with what it holds.
// The refused save's own answer ("未能保存到本机") comes right after: it
// waits its turn.
void tellStorageTrouble(fd::StorageTrouble trouble)
{
    const char* text = "无法写入存储，部分内容未能保存";
    switch (trouble) {
    case fd::StorageTrouble::NoSpace: text = "存储空间不足，部分内容未能保存"; break;
    case fd::StorageTrouble::NotWritable: break;
    case fd::StorageTrouble::Damaged: text = "本机数据已损坏，部分无法读取"; break;
    case fd::StorageTrouble::DamagedSetAside: text = "本机数据已损坏，已备份并重建"; break;
    }
    dispatch::performOnMain([text] { QandeliOSUtil::showWarningHUD(text); });
}

fd::Value currentUserId()
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    return user ? user->UserID : fd::Value();
}

// The stored poll times, one per user: a second user on the device starts
// from today's midnight instead of the first user's last time. An older
// single text belongs to whoever polls next.
std::optional<std::string> storedPollTime(const fd::Value& userId)
{
    const fd::Value stored = Tool::getUserDefault(kLastUnreadTimeKey);
    if (stored.isText())
        return std::string(stored.text());
    const fd::Value& mine = stored[userId.stringValue()];
    if (mine.isText() && !mine.text().empty())
        return std::string(mine.text());
    return std::nullopt;
}

fd::ErrorOr<void> storePollTime(const fd::Value& userId, std::string time)
{
    const fd::Value stored = Tool::getUserDefault(kLastUnreadTimeKey);
    fd::DictionaryBuilder times = stored.isDictionary() ? fd::DictionaryBuilder(stored) : fd::DictionaryBuilder();
    times.set(userId.stringValue(), fd::Value(std::move(time)));
    return Tool::saveUserDefault(times.build(), kLastUnreadTimeKey);
}

// Why the settings could not be read, in plain words, and what the person can do.
std::string settingsUnreadableMessage(const fd::Error& error)
{
    const bool permission =
        error.domain() == fd::kPOSIXErrorDomain && (error.code() == EACCES || error.code() == EPERM);
    if (permission)
        return "未能读取本机保存的设置（没有读取本机存储的权限），本次未载入登录信息，本机保存的内容未作改动。"
               "恢复读取权限后重新启动即可。";
    return "未能读取本机保存的设置（本机存储无法读取），本次未载入登录信息，请重新登录。";
}

struct VersionTab {
    TovScreen screen;
    const char* title;
    const char* image;
    const char* selectedImage;
};

constexpr VersionTab kTabs[] = {
    {TovScreen::ChatMain, "消息", "tabbar_icon1", "tabbar_icon1_on"},
    {TovScreen::AddressBook, "通讯录", "tabbar_icon2", "tabbar_icon2_on"},
    {TovScreen::SpaceList, "空间", "tabbar_icon3", "tabbar_icon3_on"},
    {TovScreen::More, "更多", "tabbar_icon4", "tabbar_icon4_on"},
};

bool atLeastSystemVersion(double version)
{
    return versionNumber(device::Device::systemVersion()) >= version;
}

} // namespace appdelegate_detail

using namespace appdelegate_detail;

TovAppDelegate::TovAppDelegate(TovAppParts parts) : parts_(std::move(parts)) {}

TovAppDelegate::~TovAppDelegate()
{
    if (timer_)
        timer_->invalidate();
}

fd::Ref<TovAppDelegate> TovAppDelegate::App()
{
    return std::dynamic_pointer_cast<TovAppDelegate>(ui::UIApplication::sharedApplication().delegate());
}

fd::Ref<fd::Object> TovAppDelegate::windowObject() const
{
    return window_;
}

// ---- launch --------------------------------------------------------------------------

bool TovAppDelegate::didFinishLaunching(ui::UIApplication& application, const fd::Value& options)
{
    TOV_ASSERT_MAIN();
    // Freed small blocks are merged at once rather than kept for reuse: a
    // closed conversation of many messages otherwise left hundreds of
    // thousands to be merged in one go by the next large allocation, on
    // whatever screen came next.
    mallopt(M_MXFAST, 0);
    fd::setStorageTroubleHandler(tellStorageTrouble);
    // What saves cut short by a kill left in the program's own folders goes, off the main thread.
    dispatch::Queue::global(dispatch::QueuePriority::Background)
        ->async([saved = std::vector{fd::configDirectory(), fd::documentsDirectory(), fd::cachesDirectory(),
                                     sec::Pasteboard::directory()}] {
            for (const auto& folder : saved)
                fd::removeSaveLeftovers(folder);
        });
    // The splash's hold. A termination signal cuts it short: the main loop,
    // which runs next, reads it and ends the program.
    if (parts_.launchBlockSeconds > 0)
        (void)ui::waitForTerminationSignal(parts_.launchBlockSeconds);
    QandelClient::registerFromSettings(fd::Settings::shared());
    // A chat message merged by the messages tab sounds and vibrates while the program is active.
    ChatMainViewController::setNewMessageAlert([weak = fd::Weak<TovAppDelegate>(
                                                    std::static_pointer_cast<TovAppDelegate>(shared_from_this()))] {
        auto app = weak.lock();
        if (!app || !app->PlaySound())
            return;
        app->playSound();
        fd::logDebug("vibrate...");
        app->parts_.sounds->playSystemSound(TovSounds::kVibrate);
    });

    if (Tool::getUserDefault(kFirstLaunchKey).isNil()) {
        std::error_code ignored;
        std::filesystem::create_directories(fd::cachesDirectory() / "TOV", ignored);
        (void)Tool::saveUserDefault(fd::Value(true), kFirstLaunchKey);
    }
    AnalyticsTrack();

    const Color blue = Tool::StringToRGBColor("#009be6");
    ui::UINavigationBarAppearance& bar = ui::UINavigationBar::appearance();
    if (atLeastSystemVersion(7.0)) {
        bar.tintColor = Color::white();
        bar.backgroundImage = Tool::imageWithColor(blue);
    } else {
        bar.tintColor = Color::rgb(0, 155 / 255.0, 230 / 255.0);
    }
    ui::UITextAttributes title;
    title.textColor = Color::white();
    bar.titleTextAttributes = title;

    window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
    initTabbar(true);
    refreshSignedInUser();
    timerStart();

    PushChannel::setupChannel(options);
    PushChannel::setDelegate(std::static_pointer_cast<TovAppDelegate>(shared_from_this()));
    constexpr int kAllTypes = RemoteNotificationService::kBadge | RemoteNotificationService::kSound |
                              RemoteNotificationService::kAlert;
    if (parts_.push) {
        parts_.push->setReceiver(std::static_pointer_cast<TovAppDelegate>(shared_from_this()));
        // Below 8.0 the types went straight to the push registration; the
        // local service answers both the same way.
        parts_.push->registerUserNotificationSettings(kAllTypes);
    }

    if (options.isDictionary() && options.contains(kLaunchRemoteNotificationKey)) {
        pushAttendanceRecords(false);
    } else {
        const fd::Value userId = currentUserId();
        for (int type = 1; type <= 6; ++type) {
            if (SqliteHelper::getUnreadMessageCounts(userId, fd::Value(type)) > 0) {
                playSound();
                break;
            }
        }
    }
    CheckVersion();
    (void)application;
    return true;
}

void TovAppDelegate::refreshSignedInUser()
{
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    const fd::Ref<UserLoginResponseObj> user = session->currentUser();
    // A password that could not be read is not sent empty.
    if (!session->isLoggedIn() || !user || session->passwordUnreadable())
        return;
    // Quietly: the screens are usable from the saved copy meanwhile.
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    UserLoginRequest::Instance()->Login(
        [weak, userId = user->UserID](const QandelResult& result) {
            if (auto self = weak.lock())
                self->RefreshSignedInUserResponse(result, userId);
        },
        user->U_LoginName.stringValue(), user->U_Password.stringValue(), LoadingIndicator::none());
}

void TovAppDelegate::RefreshSignedInUserResponse(const QandelResult& result, const fd::Value& userId)
{
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    const fd::Ref<UserLoginResponseObj> user = session->currentUser();
    // Signed out, or in as someone else, meanwhile.
    if (!session->isLoggedIn() || !user || user->UserID.stringValue() != userId.stringValue())
        return;
    const auto is = [](const fd::Value& code, long long n) { return code.isNumber() && code.longLongValue() == n; };
    // The server's verdict on the sign-in (SubCode 3: the password changed
    // elsewhere, the account gone): the saved session cannot sign in, and
    // the chat would be refused with it. A failed call or a server error
    // keeps the saved copy.
    const auto envelope = result ? std::dynamic_pointer_cast<BaseErrorResponse>(*result) : nullptr;
    if (envelope && envelope->Error && is(envelope->Error->ErrCode, 0) && is(envelope->Error->SubCode, 3)) {
        fd::logWarning("the saved session's sign-in was refused: %s", envelope->Error->ErrMsg.stringValue().c_str());
        UserSessionManager::DropInstance([](fd::ErrorOr<void> dropped) {
            if (!dropped)
                fd::logWarning("the refused session stays saved: %s", dropped.error().description().c_str());
        });
        endSession(userId);
        HUDPresenter::current()->showAlert("请重新登录", kPasswordRefusedMessage, "确定");
        return;
    }
    const auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    if (!reply || !reply->Obj || !reply->Error || !is(reply->Error->ErrCode, 0) || !is(reply->Error->SubCode, 0))
        return;
    if (user->UserID.stringValue() != reply->Obj->UserID.stringValue())
        return;
    if (reply->Obj->U_Password.isNilOrNull())
        reply->Obj->U_Password = user->U_Password;
    session->setCurrentUser(reply->Obj);
    UserSessionManager::SaveInstance();
}

void TovAppDelegate::AnalyticsTrack()
{
    const fd::Ref<MobileAnalytics> stat = MobileAnalytics::defaultStat();
    stat->setEnableExceptionLog(true);
    stat->setChannelId("appstore");
    stat->setLogStrategy(kMobileAnalyticsSendAtStart);
    stat->setEnableDebugOn(false);
    stat->setLogSendWifiOnly(false);
    stat->setSessionResumeInterval(1);
    stat->setAdid("");
    stat->startWithAppId(fd::Settings::shared().string("analytics.appId", kAnalyticsAppId));
}

void TovAppDelegate::initTabbar(bool withSpace)
{
    TOV_ASSERT_MAIN();
    homeView_ = parts_.screens->make(TovScreen::Home);
    auto welcome = std::make_shared<ui::UINavigationController>(homeView_);
    welcome->setNavigationBarHidden(true);
    homeNavigation_ = welcome;

    withSpace_ = withSpace;
    tabBar_ = std::make_shared<ui::UITabBarController>();
    setTabs();
    ui::UITabBar& bar = tabBar_->tabBar();
    bar.setSelectionIndicatorImage(UIImagePImageCategory::imageWithName("tabbar_mask"));
    bar.setBackgroundImage(Tool::imageWithColor(Color::white()));
    tabBar_->setDelegate(std::static_pointer_cast<TovAppDelegate>(shared_from_this()));
    const Color tint = Color::rgb(229 / 255.0, 113 / 255.0, 30 / 255.0);
    if (atLeastSystemVersion(7.0)) {
        ui::UITabBar::appearance().tintColor = tint;
    } else {
        bar.setSelectedImageTintColor(tint);
        bar.setTintColor(tint);
    }

    window_->setRootViewController(tabBar_);
    window_->setBackgroundColor(Color::white());
    window_->makeKeyAndVisible();

    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    if (session->isLoggedIn() && session->currentUser()) {
        const fd::Ref<UserLoginResponseObj>& user = session->currentUser();
        // Without its password the chat cannot sign in: the messages tab says why.
        if (!session->passwordUnreadable())
            parts_.chat->LoginChatServer(user->U_LoginName.stringValue(), user->U_Password.stringValue());
    } else {
        tabBar_->presentViewController(homeNavigation_, false);
    }
    sayWhatTheStartFound();
}

void TovAppDelegate::sayWhatTheStartFound()
{
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    if (std::optional<fd::Error> unreadable = session->takeSettingsUnreadable())
        HUDPresenter::current()->showAlert("无法读取设置", settingsUnreadableMessage(*unreadable), "确定");
    if (session->takePasswordLost())
        HUDPresenter::current()->showAlert("请重新登录", kPasswordLostMessage, "确定");
    if (session->takeSessionDamaged())
        HUDPresenter::current()->showAlert("请重新登录", kSessionDamagedMessage, "确定");
}

void TovAppDelegate::setTabs()
{
    std::vector<fd::Ref<ui::UIViewController>> tabs;
    const ui::UIViewController* addressBook = nullptr;
    for (const VersionTab& tab : kTabs) {
        if (tab.screen == TovScreen::SpaceList && !withSpace_)
            continue;
        fd::Ref<ui::UIViewController> screen = parts_.screens->make(tab.screen);
        auto item = std::make_shared<ui::UITabBarItem>(std::string(tab.title),
                                                       UIImagePImageCategory::imageWithName(tab.image),
                                                       UIImagePImageCategory::imageWithName(tab.selectedImage));
        screen->setTabBarItem(item);
        setTabbarItemImages(*item);
        if (tab.screen == TovScreen::AddressBook) {
            parts_.screens->UnreadMessageUpdate(*screen);
            addressBook = screen.get();
        }
        auto navigation = std::make_shared<ui::UINavigationController>(screen);
        // The tab shows the item of the controller it holds: the navigation's.
        navigation->setTabBarItem(item);
        tabs.push_back(std::move(navigation));
    }
    tabBar_->setViewControllers(std::move(tabs));
    // The messages and space tabs show the stored counters once the tab bar stands.
    for (const auto& navigation : tabBar_->viewControllers()) {
        auto* stack = dynamic_cast<ui::UINavigationController*>(navigation.get());
        ui::UIViewController* root = stack && !stack->viewControllers().empty() ? stack->viewControllers().front().get() : nullptr;
        if (root && root != addressBook)
            parts_.screens->UnreadMessageUpdate(*root);
    }
}

void TovAppDelegate::setTabbarItemImages(ui::UITabBarItem& item)
{
    ui::UITextAttributes selected;
    selected.textColor = Color::rgb(234 / 255.0, 97 / 255.0, 1 / 255.0);
    selected.font = gfx::Font::systemFont(13);
    item.setTitleTextAttributes(selected, ui::UIControlState::Selected);
    ui::UITextAttributes normal;
    normal.textColor = Color::grey(154 / 255.0);
    normal.font = gfx::Font::systemFont(13);
    item.setTitleTextAttributes(normal, ui::UIControlState::Normal);
}

void TovAppDelegate::didSelectViewController(ui::UITabBarController& controller, ui::UIViewController&)
{
    MobileAnalytics::defaultStat()->logEvent("TabClick3", "Tab" + std::to_string(controller.selectedIndex()));
}

gfx::Size TovAppDelegate::sizeOfItemForViewController(int, int position)
{
    if (position == 1 || position == 3)
        return {150, 60};
    return {60, 49};
}

void TovAppDelegate::pushAttendanceRecords(bool selectFirstTab)
{
    if (!tabBar_ || tabBar_->viewControllers().empty())
        return;
    if (selectFirstTab)
        tabBar_->setSelectedIndex(0);
    const int index = selectFirstTab ? tabBar_->selectedIndex() : 0;
    auto navigation = std::dynamic_pointer_cast<ui::UINavigationController>(tabBar_->viewControllers()[index]);
    if (!navigation)
        return;
    fd::Ref<ui::UIViewController> records = parts_.screens->make(TovScreen::AttendanceRecord);
    records->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(records, true);
}

void TovAppDelegate::playSound()
{
    fd::logDebug("sound...");
    parts_.sounds->playBundleSound("sound", "caf");
}

// ---- the unread-count poll ---------------------------------------------------------------

void TovAppDelegate::timerStart()
{
    timerStop();
    if (timer_)
        return;
    UpdateUnreadMessageApiList();
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    timer_ = dispatch::Timer::scheduled(kPollInterval, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        if (auto self = weak.lock())
            self->UpdateUnreadMessageApiList();
    });
}

void TovAppDelegate::timerStop()
{
    std::lock_guard lock(timerLock_);
    if (timer_ && timer_->isValid())
        timer_->invalidate();
    timer_ = nullptr;
}

void TovAppDelegate::UpdateUnreadMessageApiList()
{
    TOV_ASSERT_MAIN();
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    if (!session->isLoggedIn())
        return;
    const fd::Value userId = currentUserId();
    const fd::Date now = fd::Date::now();
    std::string time = storedPollTime(userId).value_or(NSDateHelper::stringWithFormat(now, "yyyy-MM-dd 00:00:00"));
    // The answer may come after a sign-out, or after the next poll left: it
    // carries whom and when it was for.
    UnreadPoll poll{userId, NSDateHelper::stringWithFormat(now, kPollTimeFormat)};
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(
        [weak, poll = std::move(poll)](const QandelResult& result) {
            if (auto self = weak.lock())
                self->UpdateUnreadMessageApiListResponse(result, poll);
        },
        userId, "all", time);
}

void TovAppDelegate::UpdateUnreadMessageApiListResponse(const QandelResult& result, const UnreadPoll& poll)
{
    TOV_ASSERT_MAIN();
    // An answer that comes after its user signed out is dropped: its counts
    // and its time are not the next user's.
    if (!UserSessionManager::GetInstance()->isLoggedIn() || currentUserId() != poll.userId)
        return;
    if (!QandeliOSUtil::handleMessage(result, windowObject()))
        return;
    auto reply = std::dynamic_pointer_cast<UnreadMessageApiListResponse>(*result);
    if (!reply || !reply->Obj)
        return;
    // A reply without a time would send the next poll back to midnight and
    // count the same items again: the time the poll left stands in.
    const fd::Value& datetime = reply->Obj->datetime;
    std::string time = datetime.isText() && !datetime.text().empty() ? std::string(datetime.text()) : poll.sentAt;
    // The counts are kept once the time they run to is on disk, and not
    // when it cannot be: the next poll (the next start's) would count the
    // same items again.
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    fd::whenSavesWritten([&] { return storePollTime(poll.userId, std::move(time)); },
                         [weak, poll, list = reply->Obj->List](fd::ErrorOr<void> saved) {
                             if (!saved) {
                                 fd::logWarning("unread counts not kept, as their poll time was not saved: %s",
                                                saved.error().description().c_str());
                                 return;
                             }
                             // The save is waited for: its user may have signed out meanwhile.
                             if (!UserSessionManager::GetInstance()->isLoggedIn() || currentUserId() != poll.userId)
                                 return;
                             for (const fd::Ref<UnreadMessageApiListResponseList>& entry : list) {
                                 if (entry)
                                     SqliteHelper::UpdateUnreadMessage(poll.userId, entry->Counts, entry->M_Type);
                             }
                             auto self = weak.lock();
                             if (!self || list.empty())
                                 return;
                             self->playSound();
                             fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
                         });
}

// ---- version check ----------------------------------------------------------------------

void TovAppDelegate::CheckVersion()
{
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    VersionRequest::Instance()->Version([weak](const fd::ErrorOr<fd::Value>& document) {
        if (auto self = weak.lock())
            self->GetVersionResponse(document);
    });
}

void TovAppDelegate::GetVersionResponse(const fd::ErrorOr<fd::Value>& document)
{
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    dispatch::performOnMain([weak, document] {
        auto self = weak.lock();
        if (!self)
            return;
        fd::logDebug("data:%s", document ? document->description().c_str() : document.error().description().c_str());
        if (document)
            self->showVersionAlert(*document);
    });
}

std::string TovAppDelegate::runningVersion() const
{
    return parts_.runningVersion.empty() ? device::bundleInfo().version : parts_.runningVersion;
}

void TovAppDelegate::showVersionAlert(const fd::Value& document)
{
    const std::optional<VersionRequest::VersionInfo> release = VersionRequest::readVersionDocument(document);
    if (!release)
        return;
    downLoadUrl_ = release->downloadUrl;
    if (!VersionRequest::isNewerVersion(release->versionCode, runningVersion()))
        return;
    std::vector<std::string> others;
    if (!release->update)
        others.push_back("取消");
    auto alert = std::make_shared<ui::UIAlertView>("更新提醒", release->updateLog,
                                                   std::static_pointer_cast<TovAppDelegate>(shared_from_this()),
                                                   std::string("前往下载"), std::move(others));
    alert->show();
}

void TovAppDelegate::clickedButtonAtIndex(ui::UIAlertView& alert, int index)
{
    if (alert.tag() == kForcedLogoutAlertTag) {
        if (UserSessionManager::GetInstance()->isLoggedIn())
            actionLogOut();
        return;
    }
    if (index != 0 || !downLoadUrl_)
        return;
    VersionRequest::openDownload(downLoadUrl_);
}

// ---- logout ---------------------------------------------------------------------------

void TovAppDelegate::actionLogOut(std::function<void(fd::ErrorOr<void>)> done)
{
    TOV_ASSERT_MAIN();
    // A second sign-out meanwhile waits for the answer of the first.
    signingOut_.push_back(std::move(done));
    if (signingOut_.size() > 1)
        return;
    const fd::Value userId = currentUserId();
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    UserSessionManager::CleanInstance([weak, userId](fd::ErrorOr<void> signedOut) {
        auto self = weak.lock();
        if (!self)
            return;
        if (signedOut)
            self->endSession(userId);
        else
            fd::logWarning("sign-out failed: %s", signedOut.error().description().c_str());
        bool told = false;
        for (auto& caller : std::exchange(self->signingOut_, {})) {
            if (caller) {
                caller(signedOut);
            } else if (!signedOut && !std::exchange(told, true)) {
                HUDPresenter::current()->showAlert("退出登录失败",
                                                   "未能删除本机保存的登录信息（" +
                                                       storageFailureReason(signedOut.error()) +
                                                       "），您仍处于登录状态。请在本机存储恢复可写后再次退出登录。",
                                                   "确定");
            }
        }
    });
}

void TovAppDelegate::endSession(const fd::Value& userId)
{
    const std::optional<std::string> pushUser = PushChannel::getUserId();
    const std::optional<std::string> channel = PushChannel::getChannelId();
    if (pushUser && channel && !pushUser->empty() && !channel->empty()) {
        UserBindUserPushInfoRequest::Instance()->UserBindUserPushInfo(
            targetCallback(std::static_pointer_cast<TovAppDelegate>(shared_from_this()),
                           &TovAppDelegate::BindUserPushInfoResponse),
            "unbind", userId, *pushUser, *channel);
        QandeliOSUtil::hideHUD();
    } else if (tabBar_) {
        tabBar_->setSelectedIndex(0);
    }
    // The next user acts on no switch of this one's school.
    GetSchoolConfResponse::forgetInstance();
    if (tabBar_) {
        // Every screen the user opened goes with the user: new tabs, nothing
        // pushed or presented left for the next one to find.
        if (tabBar_->presentedViewController())
            tabBar_->dismissViewControllerAnimated(false);
        setTabs();
        homeView_ = parts_.screens->make(TovScreen::Home);
        tabBar_->presentViewController(std::make_shared<ui::UINavigationController>(homeView_), true);
    }
    parts_.chat->disconnect();
    fd::NotificationCenter::defaultCenter().removeObservers(this);
    parts_.chat->CloseTimer();
}

void TovAppDelegate::BindUserPushInfoResponse(const QandelResult&)
{
    if (tabBar_)
        tabBar_->setSelectedIndex(0);
}

// ---- remote notifications ------------------------------------------------------------------

void TovAppDelegate::didRegisterUserNotificationSettings(int)
{
    if (parts_.push)
        parts_.push->registerForRemoteNotifications();
}

void TovAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token)
{
    PushChannel::registerDeviceToken(token);
    PushChannel::bindChannel();
}

void TovAppDelegate::didFailToRegisterForRemoteNotificationsWithError(const fd::Error& error)
{
    const std::string model = device::Device::model();
    if (model.empty() || model.find("Simulator") != std::string::npos)
        fd::log("apns is NOT supported on simulator, run your Application on a REAL device to get device token");
    fd::logWarning("didFailToRegisterForRemoteNotificationsWithError Error: %s", error.description().c_str());
}

void TovAppDelegate::didReceiveRemoteNotification(const fd::Value& notification)
{
    TOV_ASSERT_MAIN();
    PushChannel::handleNotification(notification);
    if (playSound_) {
        playSound();
        fd::logDebug("vibrate...");
        parts_.sounds->playSystemSound(TovSounds::kVibrate);
        return;
    }
    pushAttendanceRecords(true);
}

bool TovAppDelegate::pushNotificationOpen() const
{
    return parts_.push && (parts_.push->currentUserNotificationTypes() & RemoteNotificationService::kAlert) != 0;
}

void TovAppDelegate::onMethod(const std::string&, const fd::Value&) {}

// ---- application states ---------------------------------------------------------------------

void TovAppDelegate::applicationWillResignActive(ui::UIApplication&)
{
    playSound_ = false;
}

void TovAppDelegate::applicationDidBecomeActive(ui::UIApplication&)
{
    playSound_ = true;
}

void TovAppDelegate::applicationDidEnterBackground(ui::UIApplication&)
{
    clearBadgeAndNotifications();
}

void TovAppDelegate::clearBadgeAndNotifications()
{
    ui::UIApplication& application = ui::UIApplication::sharedApplication();
    if (application.applicationIconBadgeNumber() == 0)
        application.setApplicationIconBadgeNumber(1);
    application.setApplicationIconBadgeNumber(0);
}

// ---- the second push channel ------------------------------------------------------------------

void TovAppDelegate::initVivUd()
{
    VivUdService::setupWithAppkey(fd::Value(fd::Settings::shared().string("vivud.appKey", kVivUdAppKey)));
    fd::Weak<TovAppDelegate> weak = std::static_pointer_cast<TovAppDelegate>(shared_from_this());
    fd::NotificationCenter::defaultCenter().addObserver(weak, kVuDidReceiveMessageNotification, fd::Value(),
                                                        [weak](const fd::Notification& notification) {
                                                            // Posted on the push client's thread: the toast
                                                            // is shown from the main run loop.
                                                            dispatch::performOnMain([weak, notification] {
                                                                if (auto self = weak.lock())
                                                                    self->onMessageReceived(notification);
                                                            });
                                                        });
}

void TovAppDelegate::onMessageReceived(const fd::Notification& notification)
{
    const fd::Value& message = notification.object;
    const fd::Value& data = message["data"];
    const std::string text = data.isData() ? std::string(reinterpret_cast<const char*>(data.bytes().data()),
                                                         data.bytes().size())
                                           : data.stringValue();
    fd::logDebug("[Message] %s => %s", message["topic"].stringValue().c_str(), text.c_str());
    StatusHUD::showSuccessWithStatus(text);
}

void TovAppDelegate::GetUserSubscribeResponse(const QandelResult& result)
{
    if (!QandeliOSUtil::handleMessage(result, windowObject()))
        return;
    auto reply = std::dynamic_pointer_cast<tov::GetUserSubscribeResponse>(*result);
    if (reply && reply->Obj && !NSStringTrim::isNull(reply->Obj->TopicID)) {
        const std::string topics = reply->Obj->TopicID.stringValue();
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const std::size_t comma = topics.find(',', start);
            parts.push_back(topics.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        for (const std::string& topic : parts)
            VivUdService::sharedService()->subscribe(fd::Value(topic), [](bool, const fd::Ref<VuError>&) {});
        (void)Tool::saveUserDefault(reply->Obj->TopicID, "TopicID");
        (void)Tool::saveUserDefault(reply->Obj->UserID, "TopicUserID");
    }
    VivUdService::sharedService()->subscribe(fd::Value("tov_push"), [](bool ok, const fd::Ref<VuError>&) {
        dispatch::performOnMain([ok] {
            if (ok)
                StatusHUD::showSuccessWithStatus("su");
            else
                StatusHUD::showErrorWithStatus("er");
        });
    });
}

void TovAppDelegate::actionHandlePushData(std::string_view json)
{
    fd::ErrorOr<fd::Value> decoded = objectFromJSONString(json);
    const fd::Value data = decoded ? *decoded : fd::Value();
    fd::logDebug("%s", data.description().c_str());
    const int type = data["msgType"].intValue();
    const fd::Ref<GetSchoolConfResponse> conf = GetSchoolConfResponse::GetInstance();
    auto flag = [&](std::string_view key) { return data[key].intValue() != 0; };
    if (type >= 1 && type <= 7) {
        SqliteHelper::UpdateUnreadMessage(currentUserId(), fd::Value(1), fd::Value(type));
        fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
        return;
    }
    if (!conf || !conf->Obj)
        return;
    switch (type) {
    case 9:
        conf->Obj->C_ShowMyClass = flag("ShowMyClass");
        return;
    case 10:
        conf->Obj->C_CanPunlish = flag("CanPublish");
        return;
    case 11:
        conf->Obj->C_ShowSpace = flag("ShowSpace");
        initTabbar(conf->Obj->C_ShowSpace);
        return;
    case 12:
        if (data["ForbidLogin"].boolValue()) {
            auto alert = std::make_shared<ui::UIAlertView>(
                "警告", "强制退出登录", std::static_pointer_cast<TovAppDelegate>(shared_from_this()),
                std::string("确定"), std::vector<std::string>{});
            alert->setTag(kForcedLogoutAlertTag);
            alert->show();
        }
        return;
    case 13:
        conf->Obj->C_CanParentChat = flag("CanParentChat");
        return;
    default:
        return;
    }
}

} // namespace tov

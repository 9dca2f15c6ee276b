// Stand-in screens, chat, sounds and the local push service.
#include "startup/TovStandIns.h"

#include "chat/VORTalkTransfersCenter.h"
#include "startup/ScreenCatalogue.h"
#include "startup/TovAppDelegate.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Settings.h"
#include "media/AudioPlayer.h"
#include "media/CafFile.h"
#include "media/WaveFile.h"
#include "storage/SqliteHelper.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIViewController.h"

#include <algorithm>
#include <charconv>

namespace tov {

namespace standin_detail {

struct ScreenSpec {
    TovScreen screen;
    const char* title;
    const char* note;
    std::vector<int> badgeTypes;
};

const ScreenSpec kSpecs[] = {
    {TovScreen::Home, "欢迎", "欢迎使用家校通\n请登录", {}},
    {TovScreen::ChatMain, "消息", "通知公告、考勤记录、校园相册、教学内容、防疫保健和聊天", {1, 2, 3, 4, 5}},
    {TovScreen::AddressBook, "通讯录", "班级、好友和群组", {6}},
    {TovScreen::More, "更多", "个人资料、意见反馈和关于", {}},
    {TovScreen::SpaceList, "空间", "我的空间和好友动态", {7}},
    {TovScreen::AttendanceRecord, "考勤记录", "刷卡记录", {}},
};

// A screen that shows its title and a line on what will be there, and keeps
// its tab's badge from the unread counters.
class StandInScreen : public ui::UIViewController {
public:
    StandInScreen() = default;
    explicit StandInScreen(const ScreenSpec& spec) : spec_(&spec) { setTitle(std::string(spec.title)); }

    void viewDidLoad() override
    {
        ui::UIView& root = view();
        root.setBackgroundColor(Color::grey(0.96));
        auto note = fd::make<ui::UILabel>(ui::Rect{{20, 140}, {280, 80}});
        note->setText(spec_ ? spec_->note : "");
        note->setNumberOfLines(0);
        note->setTextAlignment(gfx::TextAlignment::Center);
        note->setFont(gfx::Font::systemFont(15));
        note->setTextColor(Color::grey(0.4));
        root.addSubview(note);
    }

    // Follows the counters; the badge shows once the screen has its tab item.
    void followUnreadCounts()
    {
        if (!spec_ || spec_->badgeTypes.empty() || observer_.isActive())
            return;
        fd::Weak<StandInScreen> weak = std::static_pointer_cast<StandInScreen>(shared_from_this());
        observer_ = fd::NotificationCenter::defaultCenter().subscribe(
            kUnreadMessageNotification, fd::Value(), [weak](const fd::Notification&) {
                if (auto self = weak.lock())
                    self->UnreadMessageUpdate();
            });
        UnreadMessageUpdate();
    }

    void UnreadMessageUpdate()
    {
        if (spec_ && tabBarItemIfMade())
            tabBarItem().setBadgeValue(unreadBadge(spec_->badgeTypes));
    }

    TOV_OBJECT(StandInScreen, UIViewController)

private:
    const ScreenSpec* spec_ = nullptr;
    fd::Subscription observer_;
};

std::string hexBytes(std::string_view text, std::vector<std::uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return "an odd number of hexadecimal digits";
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const char* first = text.data() + i;
        const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
        if (ec != std::errc() || end != first + 2)
            return "a character that is no hexadecimal digit";
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return {};
}

} // namespace standin_detail

TOV_DEFINE_OBJECT(standin_detail::StandInScreen);

using namespace standin_detail;

std::optional<std::string> unreadBadge(const std::vector<int>& types)
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    if (!user || !UserSessionManager::GetInstance()->isLoggedIn())
        return std::nullopt;
    long total = 0;
    for (int type : types)
        total += std::max(0, SqliteHelper::getUnreadMessageCounts(user->UserID, fd::Value(type)));
    if (total == 0)
        return std::nullopt;
    return std::to_string(total);
}

TovAppParts standInAppParts()
{
    TovAppParts parts;
    parts.screens = std::make_shared<ScreenCatalogue>();
    parts.chat = std::make_shared<TransfersCenterChat>();
    parts.sounds = std::make_shared<DeviceSounds>();
    auto push = std::make_shared<LocalPushService>();
    push->watchInbox();
    parts.push = push;
    return parts;
}

// ---- screens ------------------------------------------------------------------------------

fd::Ref<ui::UIViewController> StandInScreens::make(TovScreen screen)
{
    const auto spec = std::find_if(std::begin(kSpecs), std::end(kSpecs),
                                   [screen](const ScreenSpec& s) { return s.screen == screen; });
    auto made = std::make_shared<StandInScreen>(*spec);
    made->followUnreadCounts();
    return made;
}

void StandInScreens::UnreadMessageUpdate(ui::UIViewController& contacts)
{
    if (auto* screen = dynamic_cast<StandInScreen*>(&contacts))
        screen->followUnreadCounts();
}

// ---- chat ------------------------------------------------------------------------------------

void TransfersCenterChat::LoginChatServer(const std::string& loginName, const std::string& password)
{
    VORTalkTransfersCenter::shareCenter()->LoginChatServer(loginName, password);
}

void TransfersCenterChat::disconnect()
{
    VORTalkTransfersCenter::shareCenter()->disconnect();
}

void TransfersCenterChat::CloseTimer()
{
    fd::log("chat: the messages tab's reconnect timer stops (the tab has not landed)");
}

// ---- sounds ---------------------------------------------------------------------------------------

void DeviceSounds::playBundleSound(std::string_view name, std::string_view type)
{
    const std::optional<std::filesystem::path> path = fd::resourcePath(name, type);
    if (!path)
        return;
    const fd::ErrorOr<std::string> bytes = fd::readFile(*path);
    if (!bytes)
        return;
    const fd::ErrorOr<media::CafAudio> caf = media::readCaf(*bytes);
    if (!caf || !caf->description.isLinearPCM())
        return;
    const media::Samples samples = media::samplesFromLE16(caf->data);
    fd::ErrorOr<fd::Ref<media::AudioPlayer>> player = media::AudioPlayer::makeWithData(media::writeWave(samples));
    // Without a sound device the device has said so once already.
    if (!player || !(*player)->play())
        return;
    playing_ = *player;
}

void DeviceSounds::playSystemSound(int soundId)
{
    fd::log("system sound %d (this machine has no vibration motor)", soundId);
}

// ---- push ---------------------------------------------------------------------------------------------

LocalPushService::LocalPushService() = default;

LocalPushService::~LocalPushService()
{
    if (inboxTimer_)
        inboxTimer_->invalidate();
}

std::filesystem::path LocalPushService::inboxDirectory()
{
    const std::string configured = fd::Settings::shared().string(kInboxSetting);
    return configured.empty() ? fd::documentsDirectory() / "PushInbox" : std::filesystem::path(configured);
}

std::vector<fd::Value> LocalPushService::takeWaiting(std::size_t most)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inboxDirectory(), error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<fd::Value> notifications;
    for (const std::filesystem::path& file : files) {
        if (notifications.size() >= most)
            break;
        const fd::ErrorOr<std::string> bytes = fd::readFile(file);
        std::filesystem::remove(file, error);
        if (!bytes)
            continue;
        fd::ErrorOr<fd::Value> notification = fd::JsonSerialization::parse(*bytes);
        if (!notification || !notification->isDictionary()) {
            fd::log("push inbox: %s is no JSON object; dropped", file.filename().c_str());
            continue;
        }
        notifications.push_back(*notification);
    }
    return notifications;
}

fd::Value LocalPushService::launchOptions()
{
    std::vector<fd::Value> waiting = takeWaiting(1);
    if (waiting.empty())
        return fd::Value();
    return fd::Value::dictionary({{kLaunchRemoteNotificationKey, waiting.front()}});
}

void LocalPushService::setReceiver(std::weak_ptr<RemoteNotificationReceiver> receiver)
{
    receiver_ = std::move(receiver);
}

void LocalPushService::registerUserNotificationSettings(int types)
{
    types_ = types;
    dispatch::performOnMain([receiver = receiver_, types] {
        if (auto r = receiver.lock())
            r->didRegisterUserNotificationSettings(types);
    });
}

void LocalPushService::registerForRemoteNotifications()
{
    const std::string text = fd::Settings::shared().string(kDeviceTokenSetting);
    std::vector<std::uint8_t> token;
    std::string problem = text.empty() ? "no device token: the setting push.deviceToken is empty"
                                       : hexBytes(text, token);
    dispatch::performOnMain([receiver = receiver_, token, problem] {
        auto r = receiver.lock();
        if (!r)
            return;
        if (problem.empty())
            r->didRegisterForRemoteNotificationsWithDeviceToken(token);
        else
            r->didFailToRegisterForRemoteNotificationsWithError(fd::Error::withDescription("LocalPushService", 3010, problem));
    });
}

void LocalPushService::watchInbox()
{
    if (inboxTimer_)
        return;
    inboxTimer_ = dispatch::Timer::scheduled(kInboxInterval, dispatch::Repeats::Yes,
                                             [this](dispatch::Timer&) { deliverWaiting(); });
}

void LocalPushService::deliverWaiting()
{
    auto receiver = receiver_.lock();
    if (!receiver)
        return;
    for (const fd::Value& notification : takeWaiting())
        receiver->didReceiveRemoteNotification(notification);
}

} // namespace tov

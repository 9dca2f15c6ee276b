// The local push service: a device token from the settings, notifications from an inbox folder.
#include "startup/LocalPushService.h"

#include "startup/TovAppDelegate.h"

#include "dispatch/Main.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Settings.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace tov {

namespace {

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

} // namespace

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
            fd::logWarning("push inbox: %s is no JSON object; dropped", file.filename().c_str());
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

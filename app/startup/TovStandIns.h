// The parts of start-up whose subsystems have not landed yet, and the local
// push service of this machine:
// - screens: a welcome screen and the four tab screens that show their
//   titles and keep their tab badges from the store's unread counters
//   (messages 1 to 5, contacts 6, space 7) on "UnreadMessageNotification";
//   an attendance-record screen with its title;
// - chat: the transfer centre logs in and disconnects; the messages tab
//   with its reconnect timer has not landed, so stopping it is logged;
// - sounds: the bundle sound played through the audio device; vibration,
//   which this machine has not, is logged;
// - push: the phone's push service does not exist here, so the device token
//   is the setting "push.deviceToken" (hexadecimal), and a notification is a
//   JSON file dropped into the inbox folder, delivered and removed.
#pragma once

#include "startup/TovAppParts.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tov {

namespace dispatch {
class Timer;
}

// The parts with every stand-in, and the local push service watching its inbox.
TovAppParts standInAppParts();

// The badge of one tab: the sum of the user's counters of the types, none when 0.
std::optional<std::string> unreadBadge(const std::vector<int>& types);

class StandInScreens : public TovScreens {
public:
    fd::Ref<ui::UIViewController> make(TovScreen screen) override;
    void UnreadMessageUpdate(ui::UIViewController& contacts) override;
};

// The chat through the transfer centre.
class TransfersCenterChat : public TovChat {
public:
    void LoginChatServer(const std::string& loginName, const std::string& password) override;
    void disconnect() override;
    void CloseTimer() override;
};

class DeviceSounds : public TovSounds {
public:
    void playBundleSound(std::string_view name, std::string_view type) override;
    void playSystemSound(int soundId) override;

private:
    fd::Ref<fd::Object> playing_;
};

class LocalPushService : public RemoteNotificationService {
public:
    static constexpr const char* kDeviceTokenSetting = "push.deviceToken";
    static constexpr const char* kInboxSetting = "push.inbox";
    // How often the inbox is looked at while the program runs.
    static constexpr double kInboxInterval = 1.0;

    LocalPushService();
    ~LocalPushService() override;

    // "push.inbox", else "PushInbox" in the documents folder.
    static std::filesystem::path inboxDirectory();
    // Reads the notifications waiting in the inbox, oldest name first, and
    // removes them; at most `most` of them, the rest stay for later.
    static std::vector<fd::Value> takeWaiting(std::size_t most = SIZE_MAX);
    // Launch options naming the first waiting notification, nil when none
    // waits. Only that one is taken: the others are delivered while running.
    static fd::Value launchOptions();

    void setReceiver(std::weak_ptr<RemoteNotificationReceiver> receiver) override;
    void registerUserNotificationSettings(int types) override;
    void registerForRemoteNotifications() override;
    int currentUserNotificationTypes() const override { return types_; }

    // Looks at the inbox every kInboxInterval seconds on the main run loop.
    void watchInbox();
    // Hands what waits in the inbox to the receiver now.
    void deliverWaiting();

private:
    std::weak_ptr<RemoteNotificationReceiver> receiver_;
    fd::Ref<dispatch::Timer> inboxTimer_;
    int types_ = 0;
};

} // namespace tov

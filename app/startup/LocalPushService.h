// The phone's push service does not exist here: the device token is the
// setting "push.deviceToken" (hexadecimal), and a remote notification is a
// JSON file dropped into the inbox folder, delivered and removed.
#pragma once

#include "startup/TovAppParts.h"

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tov {

namespace dispatch {
class Timer;
}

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

// What start-up needs of the subsystems that stand beside the core: the
// screens it builds (welcome, the four tabs, the attendance records), the
// chat it logs in and out, the sounds it plays and the platform's push
// service. Each is an interface: the program plugs in its own parts
// (ProgramParts.h), tests the recorders they need.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

namespace ui {
class UIViewController;
}

// The screens the application delegate creates.
enum class TovScreen { Home, ChatMain, AddressBook, More, SpaceList, AttendanceRecord };

class TovScreens {
public:
    virtual ~TovScreens() = default;
    // A new screen of that kind.
    virtual fd::Ref<ui::UIViewController> make(TovScreen screen) = 0;
    // The contacts tab re-reads its badge from the store.
    virtual void UnreadMessageUpdate(ui::UIViewController& contacts) { (void)contacts; }
};

// The chat transfer centre and the messages tab's reconnect timer.
class TovChat {
public:
    virtual ~TovChat() = default;
    virtual void LoginChatServer(const std::string& loginName, const std::string& password) = 0;
    // Unavailable presence, then the stream disconnects.
    virtual void disconnect() = 0;
    // Stops the messages tab's reconnect timer.
    virtual void CloseTimer() = 0;
};

// System sounds: a bundle sound file, or a numbered system sound (4095 vibrates).
class TovSounds {
public:
    static constexpr int kVibrate = 4095;
    virtual ~TovSounds() = default;
    virtual void playBundleSound(std::string_view name, std::string_view type) = 0;
    virtual void playSystemSound(int soundId) = 0;
};

// The application's side of remote notifications.
class RemoteNotificationReceiver {
public:
    virtual ~RemoteNotificationReceiver() = default;
    virtual void didRegisterUserNotificationSettings(int types) = 0;
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token) = 0;
    virtual void didFailToRegisterForRemoteNotificationsWithError(const fd::Error& error) = 0;
    virtual void didReceiveRemoteNotification(const fd::Value& notification) = 0;
};

// The platform's push service. Answers arrive later on the main run loop.
class RemoteNotificationService {
public:
    // Notification types: badge 1, sound 2, alert 4.
    static constexpr int kBadge = 1, kSound = 2, kAlert = 4;
    virtual ~RemoteNotificationService() = default;
    virtual void setReceiver(std::weak_ptr<RemoteNotificationReceiver> receiver) = 0;
    virtual void registerUserNotificationSettings(int types) = 0;
    virtual void registerForRemoteNotifications() = 0;
    // The types the user allowed; 0 before registering.
    virtual int currentUserNotificationTypes() const = 0;
};

struct TovAppParts {
    std::shared_ptr<TovScreens> screens;
    std::shared_ptr<TovChat> chat;
    std::shared_ptr<TovSounds> sounds;
    std::shared_ptr<RemoteNotificationService> push;
    // How long the launch holds the main thread, as the splash shows.
    double launchBlockSeconds = 2.0;
    // The running version ("CFBundleVersion"); empty: the bundle's.
    std::string runningVersion;
};

} // namespace tov

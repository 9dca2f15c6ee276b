// The application delegate: the start-up sequence, the window and the tab
// bar of the four main screens, the unread-count poll every 1800 s, remote
// notifications in every application state, the version check and its
// alerts, and logout. Also the dormant handlers of the second push channel.
// Everything here runs on the main thread.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "TovAppParts.h"
#include "push/channel/PushChannel.h"
#include "screens/AppActions.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UITabBarController.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov {

namespace dispatch {
class Timer;
}
namespace fd {
struct Notification;
}
namespace ui {
class UIWindow;
}

// Keys of the user defaults the delegate keeps.
inline constexpr const char* kFirstLaunchKey = "firstLaunch";
inline constexpr const char* kLastUnreadTimeKey = "LaseUnreadMessageDateTime";
inline constexpr const char* kUnreadMessageNotification = "UnreadMessageNotification";
inline constexpr const char* kLaunchRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
// Said over the welcome screen by a start that dropped the saved session
// for want of its password.
inline constexpr const char* kPasswordLostMessage = "本机保存的登录密码已丢失或损坏，请重新登录。";
// Said so by a start that dropped the saved session as damaged.
inline constexpr const char* kSessionDamagedMessage = "本机保存的登录信息已损坏，请重新登录。";
// Said over the welcome screen when the start's sign-in was refused for the
// saved password (changed elsewhere, say).
inline constexpr const char* kPasswordRefusedMessage = "本机保存的登录密码已不能登录（可能已在别处修改），请重新登录。";

class TovAppDelegate : public fd::Object,
                       public AppActions,
                       public ui::UIApplicationDelegate,
                       public ui::UITabBarControllerDelegate,
                       public ui::UIAlertViewDelegate,
                       public PushChannelDelegate,
                       public RemoteNotificationReceiver {
public:
    static constexpr double kPollInterval = 1800.0;
    static constexpr int kForcedLogoutAlertTag = 11;
    static constexpr const char* kAnalyticsAppId = "3e7a0c95bd";
    static constexpr const char* kVivUdAppKey = "5f1c2e9a07d34b86ac19e2f0";

    explicit TovAppDelegate(TovAppParts parts);
    ~TovAppDelegate() override;

    // The shared application's delegate, when it is one of these.
    static fd::Ref<TovAppDelegate> App();

    // ---- properties ---------------------------------------------------------
    const fd::Ref<ui::UIWindow>& window() const { return window_; }
    const fd::Ref<ui::UIViewController>& homeView() const { return homeView_; }
    bool PlaySound() const { return playSound_; }
    const fd::Ref<dispatch::Timer>& timer() const { return timer_; }
    const std::optional<std::string>& downLoadUrl() const { return downLoadUrl_; }
    const fd::Ref<ui::UITabBarController>& tabBarController() const { return tabBar_; }
    const TovAppParts& parts() const { return parts_; }

    // ---- launch and the tab bar -----------------------------------------------
    bool didFinishLaunching(ui::UIApplication& application, const fd::Value& options) override;
    // Four tabs with the space tab, else three.
    void initTabbar(bool withSpace);
    void setTabbarItemImages(ui::UITabBarItem& item);
    void AnalyticsTrack();
    void didSelectViewController(ui::UITabBarController& controller, ui::UIViewController& selected) override;
    // The size the custom tab bar would ask of its items (nothing creates one).
    static gfx::Size sizeOfItemForViewController(int index, int position);

    // ---- the unread-count poll ----------------------------------------------------
    void timerStart();
    void timerStop();
    // Whom a poll was sent for and when it left ("yyyy-MM-dd HH:mm:ss").
    struct UnreadPoll {
        fd::Value userId;
        std::string sentAt;
    };
    void UpdateUnreadMessageApiList();
    // Applied to the poll's user only while that user is still signed in.
    void UpdateUnreadMessageApiListResponse(const QandelResult& result, const UnreadPoll& poll);

    // ---- version check ----------------------------------------------------------------
    void CheckVersion();
    // Any thread: the work moves to the main run loop.
    void GetVersionResponse(const fd::ErrorOr<fd::Value>& document);
    void clickedButtonAtIndex(ui::UIAlertView& alert, int index) override;
    // The release given in the parts, else the bundle's.
    std::string runningVersion() const override;

    // ---- the signed-in user's record ------------------------------------------------
    // A start from a saved session asks the server for the user's record
    // again, as the sign-in did, so that a stale saved copy mends itself;
    // a password the server refuses ends the session, to be signed in again.
    void refreshSignedInUser();
    // The answer for the user of that id, acted on while that user is signed in.
    void RefreshSignedInUserResponse(const QandelResult& result, const fd::Value& userId);

    // ---- logout ---------------------------------------------------------------------
    void actionLogOut(std::function<void(fd::ErrorOr<void>)> done = {}) override;
    void BindUserPushInfoResponse(const QandelResult& result);

    // ---- remote notifications ----------------------------------------------------------
    void didRegisterUserNotificationSettings(int types) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token) override;
    void didFailToRegisterForRemoteNotificationsWithError(const fd::Error& error) override;
    void didReceiveRemoteNotification(const fd::Value& notification) override;
    bool pushNotificationOpen() const;
    bool respondsTo(Method) const override { return true; }
    void onMethod(const std::string& method, const fd::Value& response) override;

    // ---- application states --------------------------------------------------------------
    void applicationWillResignActive(ui::UIApplication&) override;
    void applicationDidEnterBackground(ui::UIApplication&) override;
    void applicationWillEnterForeground(ui::UIApplication&) override {}
    void applicationDidBecomeActive(ui::UIApplication&) override;
    void applicationWillTerminate(ui::UIApplication&) override {}
    void clearBadgeAndNotifications();

    // ---- the second push channel (dormant) -------------------------------------------------
    void initVivUd();
    void onMessageReceived(const fd::Notification& notification);
    void GetUserSubscribeResponse(const QandelResult& result);
    void actionHandlePushData(std::string_view json);

    std::string className() const override { return "TovAppDelegate"; }

private:
    // The tabs' screens made anew, with their stored counters.
    void setTabs();
    // What the start made of the saved session, said over whatever it shows.
    void sayWhatTheStartFound();
    void pushAttendanceRecords(bool selectFirstTab);
    void playSound();
    void showVersionAlert(const fd::Value& document);
    // What a sign-out that stuck takes with it: the push account, the
    // school's switches, every screen, the chat.
    void endSession(const fd::Value& userId);
    fd::Ref<fd::Object> windowObject() const;

    TovAppParts parts_;
    fd::Ref<ui::UIWindow> window_;
    fd::Ref<ui::UIViewController> homeView_;
    fd::Ref<ui::UIViewController> homeNavigation_;
    fd::Ref<ui::UITabBarController> tabBar_;
    bool withSpace_ = true;
    fd::Ref<dispatch::Timer> timer_;
    std::mutex timerLock_;
    std::optional<std::string> downLoadUrl_;
    bool playSound_ = false;
    // The callers of the sign-out on its way, each told of its answer.
    std::vector<std::function<void(fd::ErrorOr<void>)>> signingOut_;
};

} // namespace tov

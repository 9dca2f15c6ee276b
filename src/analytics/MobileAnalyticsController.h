// The analytics controller: the running session, the page view in progress
// and the open timed events; it turns them into records for the log manager,
// follows the application's background and foreground notifications, and
// decides when to send.
//
// Main thread only. A recording call before the app id is set logs the
// "Invalid AppKey" line and does nothing.
#pragma once

#include "foundation/Object.h"
#include "foundation/Subscription.h"
#include "foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

namespace dispatch {
class Timer;
}
namespace fd {
struct Notification;
}

class MobileAnalytics;
class MobileAnalyticsSession;

inline constexpr const char* kMobileAnalyticsSuccessSendLongNotification = "MobileAnalyticsSuccessSendLong";
inline constexpr const char* kMobileAnalyticsLogLastVisitPageKey = "MobileAnalyticsLogLastVisitPageKey";
// Setting: the key-registration site that the "Invalid AppKey" line names.
inline constexpr const char* kMobileAnalyticsRegistrationUrlSetting = "analytics.registrationUrl";
inline constexpr const char* kMobileAnalyticsDefaultRegistrationUrl = "https://analytics.tov.invalid/apps";

// Whether a page view's end stores the session at once.
enum class SyncToCache { No, Yes };

class MobileAnalyticsController : public fd::Object {
    struct Token {};

public:
    // Made on first use: clears the last visited page and follows the
    // background, foreground and upload-success notifications.
    static fd::Ref<MobileAnalyticsController> sharedController();
    // Forgets the shared controller (its timer and observers go with it).
    static void resetSharedForTesting();

    explicit MobileAnalyticsController(Token);
    ~MobileAnalyticsController() override;

    // Sets started and the id, then checks it.
    void setAppId(std::string appId);
    // False (and the "Invalid AppKey" line) while the app id is empty.
    bool checkAppKey() const;

    void startSession();
    void endSession();
    void startPageView(std::string_view name);
    void endPageView(std::string_view name, SyncToCache syncToCache);
    // Starts a page view named as the last visited page, when one is stored.
    void startWithLastPageView();
    // Hands the app id to the log manager and sends by the strategy; once per process.
    void startSendTimer();
    // A send of the log manager (the strategy-2 timer's work).
    void sendLog();

    void logEvent(std::string_view eventId, std::string_view eventLabel);
    void logEventWithDurationTime(std::string_view eventId, std::string_view eventLabel, unsigned long durationTime);
    void logEventStart(std::string_view eventId, std::string_view eventLabel);
    void logEventEnd(std::string_view eventId, std::string_view eventLabel);

    void enteredBackground(const fd::Notification& notification);
    void enteredForeground(const fd::Notification& notification);
    // Any thread: the count of the session current when it reaches the main thread grows by one.
    void successSendLong(const fd::Notification& notification);

    void recordLastVistePageViewName(std::string_view name);
    std::optional<std::string> getLastVisitPageViewName() const;
    void resetLastVisitPageViewName();

    const fd::Ref<MobileAnalytics>& statTracker() const { return statTracker_; }
    void setStatTracker(fd::Ref<MobileAnalytics> statTracker) { statTracker_ = std::move(statTracker); }
    const std::string& appId() const { return appId_; }
    bool started() const { return started_; }
    const fd::Ref<dispatch::Timer>& timerSendStats() const { return timerSendStats_; }
    const fd::Ref<MobileAnalyticsSession>& session() const { return session_; }
    // The page view in progress ({"n", "s", "d"}), nil when none.
    const fd::Value& currentPageView() const { return currentPageView_; }
    const std::vector<fd::Value>& eventArray() const { return eventArray_; }

    std::string className() const override { return "MobileAnalyticsController"; }

private:
    void observeNotifications();
    // The foreground's decision once the stored session record is known.
    void resumeOrRestart(const fd::Value& lastSession, double now);
    std::int32_t setting(std::int32_t (MobileAnalytics::*getter)() const, std::int32_t fallback) const;

    fd::Ref<dispatch::Timer> timerSendStats_;
    std::vector<fd::Subscription> observers_;
    fd::Ref<MobileAnalyticsSession> session_;
    fd::Value currentPageView_;
    std::vector<fd::Value> eventArray_;
    bool started_ = false;
    fd::Ref<MobileAnalytics> statTracker_;
    std::string appId_;
};

} // namespace tov

// The analytics client's facade: its settings, and the calls the application
// makes at launch (start), for page views and for events. Everything runs on
// the main thread; recording calls are forwarded to the controller.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

// Send strategies of setLogStrategy.
inline constexpr std::int32_t kMobileAnalyticsSendAtStart = 0;
inline constexpr std::int32_t kMobileAnalyticsSendDaily = 1;
inline constexpr std::int32_t kMobileAnalyticsSendByInterval = 2;

class MobileAnalytics : public fd::Object {
public:
    // The shared facade; the first call also makes the controller (with this
    // facade as its statTracker) and the log manager.
    static fd::Ref<MobileAnalytics> defaultStat();
    // Forgets the shared facade, controller, log manager and exception
    // analyzer (after the log manager's pending work), as a new process would.
    static void resetSharedForTesting();

    MobileAnalytics() = default;

    bool enableExceptionLog() const { return exceptionLogEnabled_; }
    // YES first makes the exception analyzer, which turns the previous run's
    // crash report into a record and enables crash catching; NO only stores
    // the flag (nothing switches crash catching off).
    void setEnableExceptionLog(bool enable);
    bool logSendWifiOnly() const { return logSendWifiOnly_; }
    void setLogSendWifiOnly(bool wifiOnly) { logSendWifiOnly_ = wifiOnly; }
    bool enableDebugOn() const;
    void setEnableDebugOn(bool debug);
    // Hours between timed sends under strategy 2.
    std::int32_t logSendInterval() const { return logSendInterval_; }
    void setLogSendInterval(std::int32_t hours) { logSendInterval_ = hours; }
    // 0 at every start, 1 at most once a day, 2 at start and on a timer; others never send.
    std::int32_t logStrategy() const { return logStrategy_; }
    void setLogStrategy(std::int32_t strategy) { logStrategy_ = strategy; }
    // Seconds, kept within 0...600.
    std::int32_t sessionResumeInterval() const { return sessionResumeInterval_; }
    void setSessionResumeInterval(std::int32_t seconds);
    // Empty stands for nil throughout.
    const std::string& channelId() const { return channelId_; }
    void setChannelId(std::string channelId) { channelId_ = std::move(channelId); }
    const std::string& adid() const { return adid_; }
    void setAdid(std::string adid) { adid_ = std::move(adid); }
    const std::string& shortAppVersion() const { return shortAppVersion_; }
    void setShortAppVersion(std::string version) { shortAppVersion_ = std::move(version); }

    // Once per process, with a non-empty id: sets the controller's app id,
    // starts the first session and applies the send strategy.
    void startWithAppId(std::string_view appId);
    // Empty names are ignored.
    void pageviewStartWithName(std::string_view name);
    void pageviewEndWithName(std::string_view name);
    // Ignored unless both the event id and the label are non-empty.
    void logEvent(std::string_view eventId, std::string_view eventLabel);
    void eventStart(std::string_view eventId, std::string_view eventLabel);
    void eventEnd(std::string_view eventId, std::string_view eventLabel);
    // durationTime in milliseconds.
    void logEventWithDurationTime(std::string_view eventId, std::string_view eventLabel, unsigned long durationTime);

    std::string className() const override { return "MobileAnalytics"; }

private:
    bool exceptionLogEnabled_ = false;
    bool logSendWifiOnly_ = false;
    std::int32_t logSendInterval_ = 1;
    std::int32_t logStrategy_ = kMobileAnalyticsSendAtStart;
    std::int32_t sessionResumeInterval_ = 30;
    std::string channelId_;
    std::string adid_;
    std::string shortAppVersion_;
};

} // namespace tov

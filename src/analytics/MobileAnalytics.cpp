// The facade: settings and the checks in front of the controller.
#include "analytics/MobileAnalytics.h"

#include "analytics/AnalyticsSupport.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsExceptionAnalyzer.h"
#include "analytics/MobileAnalyticsLogManager.h"

#include <algorithm>

namespace tov {

namespace {

// Filters the application's calls before they reach the shared controller: empty names, ids and
// labels stop here, and so does a second start. Settings stay in the facade, and the controller
// reads the ones it needs through the reference that defaultStat() gives it. The strategy and send
// interval therefore have to be set before startWithAppId(), which acts on them at once. The debug
// switch is kept outside the object, in the support code.
constexpr std::int32_t kMaxSessionResumeInterval = 600;

fd::Ref<MobileAnalytics>& sharedSlot()
{
    static fd::Ref<MobileAnalytics> shared;
    return shared;
}

fd::Ref<MobileAnalyticsController> controller()
{
    return MobileAnalyticsController::sharedController();
}

} // namespace

fd::Ref<MobileAnalytics> MobileAnalytics::defaultStat()
{
    fd::Ref<MobileAnalytics>& shared = sharedSlot();
    if (!shared) {
        shared = fd::make<MobileAnalytics>();
        // The controller keeps a strong reference to the facade; the facade stores none back and
        // looks the controller up per call, so no ownership cycle arises.
        controller()->setStatTracker(shared);
        (void)MobileAnalyticsLogManager::sharedManager();
    }
    return shared;
}

void MobileAnalytics::resetSharedForTesting()
{
    MobileAnalyticsLogManager::resetSharedForTesting();
    MobileAnalyticsController::resetSharedForTesting();
    MobileAnalyticsExceptionAnalyzer::resetSharedForTesting();
    sharedSlot().reset();
    setAnalyticsDebugEnabled(false);
}

void MobileAnalytics::setEnableExceptionLog(bool enable)
{
    if (enable)
        (void)MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer();
    exceptionLogEnabled_ = enable;
}

bool MobileAnalytics::enableDebugOn() const
{
    return analyticsDebugEnabled();
}

void MobileAnalytics::setEnableDebugOn(bool debug)
{
    setAnalyticsDebugEnabled(debug);
}

void MobileAnalytics::setSessionResumeInterval(std::int32_t seconds)
{
    // For example, 900 becomes 600 and -5 becomes 0. With 0, a return to the foreground starts a
    // new session unless the clock has stepped back.
    sessionResumeInterval_ = std::clamp(seconds, 0, kMaxSessionResumeInterval);
}

void MobileAnalytics::startWithAppId(std::string_view appId)
{
    const fd::Ref<MobileAnalyticsController> c = controller();
    // setAppId() turns started() on, so a second call returns here even with another id. An empty
    // id returns before that and leaves a later start possible.
    if (appId.empty() || c->started())
        return;
    // The id has to be set first: startSession() and startSendTimer() both return early while it
    // is empty.
    c->setAppId(std::string(appId));
    c->startSession();
    c->startSendTimer();
}

void MobileAnalytics::pageviewStartWithName(std::string_view name)
{
    if (!name.empty())
        controller()->startPageView(name);
}

void MobileAnalytics::pageviewEndWithName(std::string_view name)
{
    if (!name.empty())
        controller()->endPageView(name, SyncToCache::Yes);
}

void MobileAnalytics::logEvent(std::string_view eventId, std::string_view eventLabel)
{
    if (!eventId.empty() && !eventLabel.empty())
        controller()->logEvent(eventId, eventLabel);
}

void MobileAnalytics::eventStart(std::string_view eventId, std::string_view eventLabel)
{
    if (!eventId.empty() && !eventLabel.empty())
        controller()->logEventStart(eventId, eventLabel);
}

void MobileAnalytics::eventEnd(std::string_view eventId, std::string_view eventLabel)
{
    if (!eventId.empty() && !eventLabel.empty())
        controller()->logEventEnd(eventId, eventLabel);
}

void MobileAnalytics::logEventWithDurationTime(std::string_view eventId, std::string_view eventLabel,
                                               unsigned long durationTime)
{
    if (!eventId.empty() && !eventLabel.empty())
        controller()->logEventWithDurationTime(eventId, eventLabel, durationTime);
}

} // namespace tov

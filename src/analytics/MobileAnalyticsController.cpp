// Sessions, page views, events, the send strategy and the application's
// life cycle.
#include "analytics/MobileAnalyticsController.h"

#include "analytics/AnalyticsSupport.h"
#include "uikit/ApplicationNotifications.h"
#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/MobileAnalyticsSession.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace tov {

namespace {

// Turns page views, events and life-cycle changes into records for the log manager to store and
// send. A page view or timed event waits in memory until its end, which computes the duration;
// finished pages go through the session, events straight to the manager. Entering the background
// stores the session but keeps the object, so the foreground can compare the stored end with the
// resume interval and continue or start anew. setAppId() has to precede startSession() and
// startSendTimer(), and page views need a session. The state has no lock, so upload notices are
// passed to the main thread.
constexpr double kSecondsPerDay = 86400;
constexpr std::int32_t kMaxSendIntervalHours = 24;

fd::Ref<MobileAnalyticsController>& controllerSlot()
{
    static fd::Ref<MobileAnalyticsController> shared;
    return shared;
}

fd::Ref<MobileAnalyticsLogManager> manager()
{
    return MobileAnalyticsLogManager::sharedManager();
}

// Common layout of instant and timed events; callers add "s" afterwards. "t" is the time passed
// in: the start for an event opened by logEventStart(), whose duration is later measured from it,
// and the moment of the call for the others.
fd::Value eventRecord(std::string_view eventId, std::string_view eventLabel, double time, fd::Value duration)
{
    return fd::Value::dictionary({{"c", fd::Value(std::int32_t{1})},
                                  {"l", fd::Value(eventLabel)},
                                  {"i", fd::Value(eventId)},
                                  {"t", fd::Value(time)},
                                  {"d", std::move(duration)}});
}

// Id and label together identify an open event, so one id can run under two labels at the same
// time.
bool sameEvent(const fd::Value& event, std::string_view eventId, std::string_view eventLabel)
{
    return event["i"].text() == eventId && event["l"].text() == eventLabel;
}

} // namespace

fd::Ref<MobileAnalyticsController> MobileAnalyticsController::sharedController()
{
    fd::Ref<MobileAnalyticsController>& shared = controllerSlot();
    if (!shared) {
        shared = std::make_shared<MobileAnalyticsController>(Token{});
        // weak_from_this() yields nothing until make_shared has finished, so the subscriptions
        // cannot be made in the constructor.
        shared->observeNotifications();
    }
    return shared;
}

void MobileAnalyticsController::resetSharedForTesting()
{
    controllerSlot().reset();
}

MobileAnalyticsController::MobileAnalyticsController(Token)
{
    // Clearing the key here limits startWithLastPageView() to pages ended under this controller; a
    // name left by an earlier run is not reopened.
    fd::UserDefaults::standard()->remove(kMobileAnalyticsLogLastVisitPageKey);
}

MobileAnalyticsController::~MobileAnalyticsController()
{
    if (timerSendStats_)
        timerSendStats_->invalidate();
}

void MobileAnalyticsController::observeNotifications()
{
    auto& center = fd::NotificationCenter::defaultCenter();
    // Bound to this object: the centre calls nothing once it is gone and keeps it alive during a call.
    const fd::Weak<fd::Object> owner = weak_from_this();
    // Below system version 4.0 only the upload-success notification is followed, so the centre
    // calls neither the background nor the foreground handler.
    if (fd::Value(device::Device::systemVersion()).doubleValue() >= 4.0) {
        observers_.push_back(center.subscribe(owner, ui::kUIApplicationDidEnterBackgroundNotification, fd::Value(),
                                              [this](const fd::Notification& n) { enteredBackground(n); }));
        observers_.push_back(center.subscribe(owner, ui::kUIApplicationWillEnterForegroundNotification, fd::Value(),
                                              [this](const fd::Notification& n) { enteredForeground(n); }));
    }
    observers_.push_back(center.subscribe(owner, kMobileAnalyticsSuccessSendLongNotification, fd::Value(),
                                          [this](const fd::Notification& n) { successSendLong(n); }));
}

void MobileAnalyticsController::setAppId(std::string appId)
{
    // Set before the check, so started() becomes true even when the id is empty and only the
    // warning follows.
    started_ = true;
    appId_ = std::move(appId);
    (void)checkAppKey();
}

bool MobileAnalyticsController::checkAppKey() const
{
    if (!appId_.empty())
        return true;
    const std::string site =
        fd::Settings::shared().string(kMobileAnalyticsRegistrationUrlSetting, kMobileAnalyticsDefaultRegistrationUrl);
    fd::logWarning("Invalid AppKey. Please start with correct AppKey, go to %s to get one.", site.c_str());
    return false;
}

std::int32_t MobileAnalyticsController::setting(std::int32_t (MobileAnalytics::*getter)() const,
                                                std::int32_t fallback) const
{
    // The fallback serves a controller that has no facade. Callers pass the facade's own initial
    // values: send at start, 1 hour, 30 seconds.
    return statTracker_ ? ((*statTracker_).*getter)() : fallback;
}

void MobileAnalyticsController::startSession()
{
    if (!checkAppKey())
        return;
    // The previous session is dropped here without being ended or stored; whatever has to be kept
    // must have gone through endSession() or endPageView() first.
    session_.reset();
    manager()->resetLogSentIndexPerSession();
    session_ = fd::make<MobileAnalyticsSession>();
    session_->start();
}

void MobileAnalyticsController::endSession()
{
    if (!checkAppKey() || !session_)
        return;
    // Ending comes before storing so that the record carries this end, which resumeOrRestart()
    // reads back as "e". session_ is left in place, because it is the object a resume continues
    // with.
    session_->end();
    manager()->putSession(*session_);
    manager()->putInprogressSession(session_->Id());
}

void MobileAnalyticsController::startPageView(std::string_view name)
{
    if (name.empty() || !checkAppKey())
        return;
    TOV_ANALYTICS_DEBUG("startPageView %s", std::string(name).c_str());
    if (!session_)
        return;
    // A page view still in progress is dropped unrecorded.
    currentPageView_ = fd::Value::dictionary(
        {{"d", fd::Value(std::int64_t{0})}, {"n", fd::Value(name)}, {"s", fd::Value(analyticsNowMillis())}});
}

void MobileAnalyticsController::endPageView(std::string_view name, SyncToCache syncToCache)
{
    if (name.empty() || !checkAppKey())
        return;
    TOV_ANALYTICS_DEBUG("endPageView %s", std::string(name).c_str());
    // Only the page in progress can be ended. After start A, start B, an end for A does nothing
    // and B stays open.
    if (!session_ || currentPageView_.isNil() || currentPageView_["n"].text() != name)
        return;
    // The name is saved because currentPageView_ is cleared below, and the next foreground needs
    // it to reopen the page.
    recordLastVistePageViewName(name);
    const double start = currentPageView_["s"].doubleValue();
    const long duration = wholeMillis(analyticsNowMillis() - start);
    TOV_ANALYTICS_DEBUG("end pv d=%ld", duration);
    // With a session start of 1000, a page start of 1500 and an end at 4200, "d" becomes 2700 and
    // "ps" becomes 500.
    const fd::Value ended = fd::DictionaryBuilder(currentPageView_)
                                .set("d", fd::Value(std::int64_t{duration}))
                                .set("ps", fd::Value(std::int64_t{wholeMillis(start - session_->sStart())}))
                                .build();
    session_->addPageView(ended);
    session_->end();
    // The background path passes No because its endSession() stores the same session right
    // afterwards; storing here too would repeat the work.
    if (syncToCache == SyncToCache::Yes)
        manager()->putSession(*session_);
    currentPageView_ = fd::Value();
}

void MobileAnalyticsController::startWithLastPageView()
{
    if (auto name = getLastVisitPageViewName())
        startPageView(*name);
}

void MobileAnalyticsController::startSendTimer()
{
    if (!checkAppKey())
        return;
    manager()->setAppId(appId_);
    switch (setting(&MobileAnalytics::logStrategy, kMobileAnalyticsSendAtStart)) {
    case kMobileAnalyticsSendAtStart:
        manager()->sendLog(false);
        return;
    case kMobileAnalyticsSendDaily: {
        const double last = manager()->lastSendTimestamp();
        // A negative timestamp sends at once. Otherwise 24 elapsed hours count, not a change of
        // calendar day: with a last send at 1,000,000 ms, the next is due from 87,400,000 ms.
        if (last < 0 || analyticsNowMillis() / 1000 - last / 1000 >= kSecondsPerDay)
            manager()->sendLog(false);
        return;
    }
    case kMobileAnalyticsSendByInterval: {
        const std::int32_t hours =
            std::min(setting(&MobileAnalytics::logSendInterval, 1), kMaxSendIntervalHours);
        manager()->sendLog(false);
        // A setting of 30 hours is capped at 24 and gives 86400 seconds; 0 or -5 gives 3600. The
        // value is read once, so a later setLogSendInterval() does not change a running timer.
        const double interval = hours < 1 ? 3600.0 : hours * 3600.0;
        // This object owns the timer, so a strong reference in the timer's block would form a
        // cycle and keep the destructor from running.
        const fd::Weak<MobileAnalyticsController> weak =
            std::static_pointer_cast<MobileAnalyticsController>(shared_from_this());
        if (timerSendStats_)
            timerSendStats_->invalidate();
        timerSendStats_ = dispatch::Timer::scheduled(interval, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
            if (auto self = weak.lock())
                self->sendLog();
        });
        return;
    }
    default:
        return;
    }
}

void MobileAnalyticsController::sendLog()
{
    manager()->sendLog(false);
}

void MobileAnalyticsController::logEvent(std::string_view eventId, std::string_view eventLabel)
{
    if (!checkAppKey())
        return;
    // An instant event has duration 0 and "0|" in "s", where timed events carry "0", and it takes
    // the manager's putEvent() path.
    fd::Value event = fd::DictionaryBuilder(eventRecord(eventId, eventLabel, analyticsNowMillis(),
                                                        fd::Value(std::int64_t{0})))
                          .set("s", fd::Value("0|"))
                          .build();
    manager()->putEvent(event);
}

void MobileAnalyticsController::logEventWithDurationTime(std::string_view eventId, std::string_view eventLabel,
                                                         unsigned long durationTime)
{
    fd::Value event =
        fd::DictionaryBuilder(eventRecord(eventId, eventLabel, analyticsNowMillis(), fd::Value(durationTime)))
            .set("s", fd::Value("0"))
            .build();
    manager()->putEventWithDurationTime(event);
}

void MobileAnalyticsController::logEventStart(std::string_view eventId, std::string_view eventLabel)
{
    if (!checkAppKey())
        return;
    TOV_ANALYTICS_DEBUG("startEvent eventId:%s eventLabel:%s", std::string(eventId).c_str(),
                        std::string(eventLabel).c_str());
    // A restart first records the earlier run.
    if (std::any_of(eventArray_.begin(), eventArray_.end(),
                    [&](const fd::Value& e) { return sameEvent(e, eventId, eventLabel); }))
        logEventEnd(eventId, eventLabel);
    // Any matching entry has been recorded and removed by now, so each id and label pair has at
    // most one open entry, and logEventEnd() need only look for the first match.
    eventArray_.push_back(eventRecord(eventId, eventLabel, analyticsNowMillis(), fd::Value(std::int64_t{0})));
}

void MobileAnalyticsController::logEventEnd(std::string_view eventId, std::string_view eventLabel)
{
    if (!checkAppKey())
        return;
    TOV_ANALYTICS_DEBUG("EndEvent eventId:%s eventLabel:%s", std::string(eventId).c_str(),
                        std::string(eventLabel).c_str());
    auto found = std::find_if(eventArray_.begin(), eventArray_.end(),
                              [&](const fd::Value& e) { return sameEvent(e, eventId, eventLabel); });
    // An end without a matching start records nothing.
    if (found == eventArray_.end())
        return;
    // A start at 2000 and an end at 5500 give 3500; the finished record keeps 2000 as its "t".
    const long duration = wholeMillis(analyticsNowMillis() - (*found)["t"].doubleValue());
    fd::Value ended =
        fd::DictionaryBuilder(*found).set("d", fd::Value(std::int64_t{duration})).set("s", fd::Value("0")).build();
    // The finished record is built before this, since erasing invalidates found.
    eventArray_.erase(found);
    manager()->putEventWithDurationTime(ended);
}

void MobileAnalyticsController::enteredBackground(const fd::Notification&)
{
    TOV_ANALYTICS_DEBUG("enteredBackground currentPageView=%s", currentPageView_.description().c_str());
    if (!session_)
        return;
    // The page is closed before endSession() so that the stored session includes it. The name is
    // passed as a copy of its own, because endPageView() clears currentPageView_ while the
    // argument is still in scope.
    if (!currentPageView_.isNil())
        endPageView(std::string(currentPageView_["n"].text()), SyncToCache::No);
    endSession();
}

void MobileAnalyticsController::enteredForeground(const fd::Notification&)
{
    // With no session there is nothing to resume, so the lookup, the reopening of a page and the
    // send are all skipped. Without an app id, startSession() only logs its warning.
    if (!session_) {
        startSession();
        TOV_ANALYTICS_DEBUG("enteredForeground");
        return;
    }
    // The stored record is read after the puts already asked for, so it
    // holds this session's last end, or is gone when a send took the log.
    const double now = analyticsNowMillis();
    const fd::Weak<MobileAnalyticsController> weak =
        std::static_pointer_cast<MobileAnalyticsController>(shared_from_this());
    // The time was taken before the lookup, so however long the answer takes, the wait does not
    // count against the resume interval. The controller may be gone by then, hence the weak
    // reference.
    manager()->fetchInprogressSession([weak, now](const fd::Value& lastSession) {
        if (auto self = weak.lock())
            self->resumeOrRestart(lastSession, now);
    });
}

void MobileAnalyticsController::resumeOrRestart(const fd::Value& lastSession, double now)
{
    // Without a record, restart is decided before "e" is looked at.
    const bool found = lastSession.isDictionary();
    if (found)
        TOV_ANALYTICS_DEBUG("lastSession %s", lastSession.description().c_str());
    // Seconds become milliseconds to match "e". With 30 seconds and a stored end of 1,000,000, a
    // return at 1,029,999 resumes and one at 1,030,000 restarts. A clock set back gives a negative
    // difference and resumes.
    const double window = setting(&MobileAnalytics::sessionResumeInterval, 30) * 1000.0;
    // A record gone means its log was uploaded: continuing would send its
    // page views again under the same id, so a new session starts.
    const bool restart = !found || now - lastSession["e"].doubleValue() >= window;
    if (restart)
        startSession();
    else
        TOV_ANALYTICS_DEBUG("resume last session");
    // A screen that appeared while the record was looked up is the page now.
    if (currentPageView_.isNil())
        startWithLastPageView();
    // A new session counts as a start for the send-at-start strategy. The daily and timed
    // strategies are not evaluated again here; startSendTimer() applies them.
    if (restart && setting(&MobileAnalytics::logStrategy, kMobileAnalyticsSendAtStart) == kMobileAnalyticsSendAtStart)
        manager()->sendLog(false);
    TOV_ANALYTICS_DEBUG("enteredForeground");
}

void MobileAnalyticsController::successSendLong(const fd::Notification&)
{
    // Posted on the upload thread; the session belongs to the main thread.
    const fd::Weak<MobileAnalyticsController> weak =
        std::static_pointer_cast<MobileAnalyticsController>(shared_from_this());
    dispatch::performOnMain([weak] {
        auto self = weak.lock();
        // The session is looked up when the block runs, not when the notice is posted; if the
        // controller or session is gone by then, the upload is not counted.
        if (!self || !self->session_)
            return;
        self->session_->setLogSentCount(self->session_->logSentCount() + 1);
        TOV_ANALYTICS_DEBUG("%d", self->session_->logSentCount());
    });
}

void MobileAnalyticsController::recordLastVistePageViewName(std::string_view name)
{
    auto defaults = fd::UserDefaults::standard();
    (void)defaults->set(kMobileAnalyticsLogLastVisitPageKey, fd::Value(name));
    (void)defaults->synchronize();
}

std::optional<std::string> MobileAnalyticsController::getLastVisitPageViewName() const
{
    const fd::Value name = fd::UserDefaults::standard()->object(kMobileAnalyticsLogLastVisitPageKey);
    // A missing or non-text value gives no name, and startWithLastPageView() then opens nothing.
    if (!name.isText())
        return std::nullopt;
    return std::string(name.text());
}

void MobileAnalyticsController::resetLastVisitPageViewName()
{
    auto defaults = fd::UserDefaults::standard();
    // From here on getLastVisitPageViewName() finds no name until another page view ends and
    // records one.
    defaults->remove(kMobileAnalyticsLogLastVisitPageKey);
    (void)defaults->synchronize();
}

} // namespace tov

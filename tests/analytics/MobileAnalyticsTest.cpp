// The facade and the controller on the virtual clock: settings, start,
// sessions, page views, events, send strategies and the application's
// background and foreground.
#include "AnalyticsFixture.h"

#include "uikit/ApplicationNotifications.h"
#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/MobileAnalyticsSession.h"
#include "device/Device.h"
#include "dispatch/Clock.h"
#include "dispatch/Timer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "support/ScopedEnvironment.h"

#include <cmath>

using namespace tov;
using namespace tov::testing;
using fd::Value;

namespace {

// The whole line with the default registration address. Tests compare the full text, so a change
// in the wording has to be made here too.
constexpr const char* kInvalidAppKeyLine =
    "Invalid AppKey. Please start with correct AppKey, go to https://analytics.tov.invalid/apps to get one.";

// The helpers ask for the singletons at each call and keep none, so they stay right after
// relaunch(). session() is null until a session has begun, so tests that use it directly start a
// client first.
class MobileAnalyticsTest : public AnalyticsTest {
protected:
    // The settings come before startWithAppId because the start itself begins the session and,
    // depending on the strategy, sends at once. The resume interval defaults to one second here,
    // not to the facade's 30, so that tests can cross it in small steps.
    static fd::Ref<MobileAnalytics> startClient(std::int32_t strategy = kMobileAnalyticsSendAtStart,
                                                std::int32_t resumeInterval = 1)
    {
        auto stat = MobileAnalytics::defaultStat();
        stat->setChannelId("appstore");
        stat->setLogStrategy(strategy);
        stat->setEnableDebugOn(false);
        stat->setLogSendWifiOnly(false);
        stat->setSessionResumeInterval(resumeInterval);
        stat->setAdid("");
        stat->startWithAppId(kAppId);
        return stat;
    }
    static fd::Ref<MobileAnalyticsController> controller() { return MobileAnalyticsController::sharedController(); }
    static fd::Ref<MobileAnalyticsSession> session() { return controller()->session(); }
    static void post(const char* name) { fd::NotificationCenter::defaultCenter().post(name); }
    // The stored records of one array of the current log.
    static Value stored(const char* key) { return storedLog()[key]; }
    // Is -1 as long as nothing has been sent, which the tests use as proof that no send took
    // place.
    static double lastSendTimestamp() { return MobileAnalyticsLogManager::sharedManager()->lastSendTimestamp(); }
};

} // namespace

TEST_F(MobileAnalyticsTest, TheFacadeStartsWithItsDefaults)
{
    auto stat = MobileAnalytics::defaultStat();
    EXPECT_EQ(MobileAnalytics::defaultStat(), stat);
    // Asking for the facade is enough to tie it to the controller. A session, by contrast, exists
    // only after a start with an id.
    EXPECT_EQ(controller()->statTracker(), stat);
    EXPECT_FALSE(stat->enableExceptionLog());
    EXPECT_FALSE(stat->logSendWifiOnly());
    EXPECT_FALSE(stat->enableDebugOn());
    EXPECT_EQ(stat->logSendInterval(), 1);
    EXPECT_EQ(stat->logStrategy(), 0);
    EXPECT_EQ(stat->sessionResumeInterval(), 30);
    EXPECT_EQ(stat->channelId(), "");
    EXPECT_FALSE(controller()->started());
    EXPECT_EQ(session(), nullptr);
    EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog()) << "the manager stores a blank log";
}

TEST_F(MobileAnalyticsTest, TheResumeIntervalIsKeptWithinTenMinutes)
{
    // Values are limited to the range 0 to 600 seconds: 601 becomes 600 and -5 becomes 0, while
    // both ends of the range are kept as given.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{601, 600}, {600, 600}, {1, 1}, {0, 0}, {-5, 0}};
    auto stat = MobileAnalytics::defaultStat();
    for (const auto& [given, kept] : cases) {
        stat->setSessionResumeInterval(given);
        EXPECT_EQ(stat->sessionResumeInterval(), kept) << given;
    }
}

TEST_F(MobileAnalyticsTest, AnEmptyIdStartsNothingAndOnlyTheFirstStartCounts)
{
    auto stat = MobileAnalytics::defaultStat();
    // An empty id is turned away without using up the one start, so the real id that follows still
    // works.
    stat->startWithAppId("");
    EXPECT_FALSE(controller()->started());
    EXPECT_EQ(session(), nullptr);
    stat->startWithAppId(kAppId);
    ASSERT_TRUE(controller()->started());
    const auto first = session();
    ASSERT_NE(first, nullptr);
    // -1 marks a session time that has not been set.
    EXPECT_NE(first->sStart(), -1);
    // The id is the start in whole milliseconds written as decimal text, so a start of
    // 1428940800000.0 gives "1428940800000". It is the key under which the log finds and replaces
    // the session's record.
    EXPECT_EQ(first->Id(), std::to_string(static_cast<long long>(first->sStart())));
    // A second start with another id changes neither the app id nor the session that is running,
    // in the controller or in the log manager.
    stat->startWithAppId("other0000");
    EXPECT_EQ(controller()->appId(), kAppId);
    EXPECT_EQ(session(), first);
    EXPECT_EQ(MobileAnalyticsLogManager::sharedManager()->appId(), kAppId);
}

TEST_F(MobileAnalyticsTest, RecordingBeforeTheStartLogsTheKeyLineAndRecordsNothing)
{
    auto stat = MobileAnalytics::defaultStat();
    // Recording calls of the facade and the controller's own session and timer calls are tested
    // alike, since each of them has to check for the app id itself.
    const std::function<void()> calls[] = {
        [&] { stat->pageviewStartWithName("Home"); },
        [&] { stat->pageviewEndWithName("Home"); },
        [&] { stat->logEvent("TabClick3", "Tab1"); },
        [&] { stat->eventStart("Load", "news"); },
        [&] { stat->eventEnd("Load", "news"); },
        [&] { controller()->startSession(); },
        [&] { controller()->endSession(); },
        [&] { controller()->startSendTimer(); },
    };
    for (const auto& call : calls) {
        // Cleared before each call, so the line found afterwards must come from this call and not
        // from an earlier one.
        log_.clear();
        call();
        EXPECT_TRUE(log_.has(kInvalidAppKeyLine));
    }
    settle();
    EXPECT_EQ(session(), nullptr);
    EXPECT_TRUE(controller()->eventArray().empty());
    // Even the calls that end something leave the log blank, so a client without an id has no
    // trace in the store beyond the empty arrays.
    EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog());
    EXPECT_EQ(lastSendTimestamp(), -1) << "nothing was sent";
}

TEST_F(MobileAnalyticsTest, TheKeyLineNamesTheConfiguredRegistrationSite)
{
    ScopedEnvironment environment;
    // The address comes from a setting that can be given through the environment. It is put in
    // place before the call that logs the line.
    environment.set(fd::Settings::environmentName(kMobileAnalyticsRegistrationUrlSetting),
                    "https://keys.school.example/register");
    MobileAnalytics::defaultStat()->logEvent("TabClick3", "Tab1");
    EXPECT_TRUE(log_.has("Invalid AppKey. Please start with correct AppKey, go to "
                         "https://keys.school.example/register to get one."));
    // The configured address replaces the default one; the line is not logged a second time with
    // the old address.
    EXPECT_FALSE(log_.has(kInvalidAppKeyLine));
}

TEST_F(MobileAnalyticsTest, EmptyNamesIdsAndLabelsAreIgnoredSilently)
{
    dispatch::VirtualClock clock;
    // The client is started, so the key check passes and the empty strings are the only reason for
    // nothing being recorded.
    auto stat = startClient();
    stat->pageviewStartWithName("");
    EXPECT_TRUE(controller()->currentPageView().isNil());
    stat->logEvent("TabClick3", "");
    stat->logEvent("", "Tab1");
    stat->eventStart("Load", "");
    stat->logEventWithDurationTime("", "x", 5);
    settle();
    EXPECT_TRUE(controller()->eventArray().empty());
    EXPECT_TRUE(stored("ev").empty());
    // An empty name is not reported as a key error, so a caller gets no hint in the log that its
    // event was dropped.
    EXPECT_FALSE(log_.hasPrefix("Invalid AppKey"));
}

TEST_F(MobileAnalyticsTest, OfTwoPageViewStartsInARowOnlyTheSecondIsRecorded)
{
    dispatch::VirtualClock clock;
    auto stat = startClient();
    // Times from here, in milliseconds after the session's start: "First" opens at 2000, "Second"
    // at 3000, and the end comes at 6000.
    const double sessionStart = session()->sStart();
    clock.advance(2);
    stat->pageviewStartWithName("First");
    clock.advance(1);
    stat->pageviewStartWithName("Second");
    clock.advance(3);
    // An end counts only for the page that is open now. "First" was replaced without leaving a
    // record, so its late end must not close "Second".
    stat->pageviewEndWithName("First");
    EXPECT_EQ(controller()->currentPageView()["n"].text(), "Second") << "another name ends nothing";
    stat->pageviewEndWithName("Second");
    EXPECT_TRUE(controller()->currentPageView().isNil());
    ASSERT_EQ(session()->pageViews().size(), 1u);
    const Value pageView = session()->pageViews()[0ul];
    // "d" is the time on the page, 6000 - 3000, and "ps" is the page's start counted from the
    // session's start, 3000 - 0. Both are 3000 here by coincidence of the steps.
    EXPECT_EQ(pageView, Value::dictionary({{"d", Value(std::int64_t{3000})},
                                           {"n", Value("Second")},
                                           {"ps", Value(std::int64_t{3000})}}));
    EXPECT_EQ(session()->sEnd(), sessionStart + 6000) << "a page view's end moves the session's end";
    EXPECT_EQ(controller()->getLastVisitPageViewName(), "Second");
    settle();
    const Value sessions = stored("pr");
    ASSERT_EQ(sessions.size(), 1u);
    // The stored record equals the live session, so storing loses nothing, and times stay doubles
    // while "c" stays an integer.
    EXPECT_EQ(sessions[0ul], session()->dictionaryRepresentation());
    EXPECT_TRUE(sessions[0ul]["s"].isDouble());
    EXPECT_TRUE(sessions[0ul]["c"].isInt());
}

TEST_F(MobileAnalyticsTest, EachPageViewEndReplacesTheStoredSession)
{
    dispatch::VirtualClock clock;
    auto stat = startClient();
    // "Home" comes twice to show that page views are not merged by name: three visits give three
    // entries.
    for (const char* name : {"Home", "News", "Home"}) {
        stat->pageviewStartWithName(name);
        clock.advance(1);
        stat->pageviewEndWithName(name);
    }
    settle();
    const Value sessions = stored("pr");
    // The session is stored after each page view but under the same id, so the log ends with one
    // record holding all three views.
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0ul]["p"].size(), 3u);
    // The third view opens after two views of one second each, hence 2000.
    EXPECT_EQ(sessions[0ul]["p"][2ul]["ps"], Value(std::int64_t{2000}));
    EXPECT_EQ(sessions[0ul]["e"].asDouble(), nowMillis());
}

TEST_F(MobileAnalyticsTest, TimedEventsRecordTheirDurationsAndARestartEndsTheEarlierRun)
{
    dispatch::VirtualClock clock;
    auto stat = startClient();
    const double firstStart = nowMillis();
    stat->eventStart("Load", "news");
    clock.advance(2);
    // Starting the same id and label again closes the open run at two seconds and opens a new one.
    // Only one run per pair can be open, so the array of open events still has one entry.
    stat->eventStart("Load", "news");
    ASSERT_EQ(controller()->eventArray().size(), 1u);
    clock.advance(3);
    stat->eventEnd("Load", "news");
    stat->eventEnd("Load", "news"); // no run open: nothing
    // Ending an event that was never started is ignored and creates no record.
    stat->eventEnd("Never", "started");
    EXPECT_TRUE(controller()->eventArray().empty());
    settle();
    const Value events = stored("ev");
    ASSERT_EQ(events.size(), 2u);
    // Timed events are stored one by one: the two runs share id, label and hour and still do not
    // merge. Their "s" is a plain "0" without the bar that counted events carry.
    EXPECT_EQ(events[0ul], Value::dictionary({{"c", Value(1)},
                                            {"l", Value("news")},
                                            {"i", Value("Load")},
                                            {"t", Value(firstStart)},
                                            {"d", Value(std::int64_t{2000})},
                                            {"s", Value("0")}}));
    EXPECT_EQ(events[1ul]["d"], Value(std::int64_t{3000}));
    // Each run keeps its own start, so the second one is dated two seconds later, at the moment
    // the first was closed.
    EXPECT_EQ(events[1ul]["t"].asDouble(), firstStart + 2000);
}

TEST_F(MobileAnalyticsTest, EventsWithADurationAreAppendedAsGiven)
{
    dispatch::VirtualClock clock;
    auto stat = startClient();
    stat->logEventWithDurationTime("Play", "voice", 1234);
    // The identical call yields a second record. Merging by hour applies to logEvent only; here
    // each duration must survive on its own.
    stat->logEventWithDurationTime("Play", "voice", 1234);
    settle();
    const Value events = stored("ev");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0ul], Value::dictionary({{"c", Value(1)},
                                            {"l", Value("voice")},
                                            {"i", Value("Play")},
                                            {"t", Value(nowMillis())},
                                            {"d", Value(1234ul)},
                                            {"s", Value("0")}}));
}

TEST_F(MobileAnalyticsTest, TheDailyStrategySendsWhenADayHasPassed)
{
    struct Case {
        const char* name;
        std::optional<double> secondsSinceLastSend;
        bool sends;
    };
    // The boundary belongs to sending: 86400 seconds is enough and 86399 is not. A client that has
    // never sent does so at its first start.
    const Case cases[] = {
        {"never sent", std::nullopt, true},
        {"one second short of a day", 86399, false},
        {"a day ago", 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        relaunch();
        dispatch::VirtualClock clock;
        // The last send is placed in the past by its distance from the virtual now, and -1 stands
        // for never. It has to be stored before startClient, since the start is where the strategy
        // decides.
        const double before = c.secondsSinceLastSend ? nowMillis() - *c.secondsSinceLastSend * 1000 : -1;
        if (c.secondsSinceLastSend)
            MobileAnalyticsLogManager::sharedManager()->setLastSendTimestamp(before);
        startClient(kMobileAnalyticsSendDaily);
        settle();
        // A send stamps the current time, and a start that does not send leaves the old stamp
        // untouched, so this one comparison covers both outcomes.
        EXPECT_EQ(lastSendTimestamp(), c.sends ? nowMillis() : before);
        relaunch();
    }
}

TEST_F(MobileAnalyticsTest, TheIntervalStrategySendsAtStartAndThenOnItsTimer)
{
    // Hours are limited to 1 to 24 before they become the timer's seconds: 0 and -3 give 3600, 5
    // gives 18000, and 30 is cut to 86400.
    const std::pair<std::int32_t, double> cases[] = {{0, 3600}, {-3, 3600}, {5, 5 * 3600}, {24, 24 * 3600}, {30, 24 * 3600}};
    for (const auto& [hours, seconds] : cases) {
        SCOPED_TRACE(hours);
        TestHome home;
        relaunch();
        dispatch::VirtualClock clock;
        // Set up by hand instead of through startClient, because the interval has to be known when
        // the start creates the timer.
        auto stat = MobileAnalytics::defaultStat();
        stat->setLogSendInterval(hours);
        stat->setLogStrategy(kMobileAnalyticsSendByInterval);
        stat->startWithAppId(kAppId);
        settle();
        EXPECT_EQ(lastSendTimestamp(), nowMillis()) << "sent at the start";
        const auto timer = controller()->timerSendStats();
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->repeats());
        EXPECT_EQ(timer->timeInterval(), seconds);
        const double started = nowMillis();
        // One second short of the interval nothing may be sent, and the next second fires the
        // timer. The two steps show that the interval is exact, not just that a send happens at
        // some time.
        clock.advance(seconds - 1);
        settle();
        EXPECT_EQ(lastSendTimestamp(), started);
        clock.advance(1);
        settle();
        EXPECT_EQ(lastSendTimestamp(), nowMillis()) << "the timer sent";
        relaunch();
    }
}

TEST_F(MobileAnalyticsTest, OtherStrategiesNeverSend)
{
    dispatch::VirtualClock clock;
    // A strategy number without a meaning of its own is accepted and simply sends nothing, neither
    // at the start nor by a timer. The records then stay in the store, which other tests rely on.
    startClient(3);
    settle();
    EXPECT_EQ(lastSendTimestamp(), -1);
    EXPECT_EQ(controller()->timerSendStats(), nullptr);
}

TEST_F(MobileAnalyticsTest, GoingToTheBackgroundEndsThePageViewAndStoresTheSession)
{
    dispatch::VirtualClock clock;
    auto stat = startClient();
    stat->pageviewStartWithName("Home");
    clock.advance(4);
    // The open page view and the session are closed as soon as the notification is posted, so the
    // next checks need no settle(); the record in the log is read only after it.
    post(ui::kUIApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(controller()->currentPageView().isNil());
    ASSERT_NE(session(), nullptr) << "the ended session stays";
    EXPECT_EQ(session()->sEnd(), nowMillis());
    // The id is remembered so that the way back to the foreground can find this session's record
    // in the log.
    EXPECT_EQ(fd::UserDefaults::standard()->object(kMobileAnalyticsLogInprogressSessionKey), Value(session()->Id()));
    settle();
    const Value record = MobileAnalyticsLogManager::sharedManager()->getInprogressSession();
    ASSERT_TRUE(record.isDictionary());
    EXPECT_EQ(record["p"][0ul]["n"], Value("Home"));
    // The page view was closed by the background, not by its own end call, and has the full four
    // seconds.
    EXPECT_EQ(record["p"][0ul]["d"], Value(std::int64_t{4000}));
    EXPECT_EQ(record["e"].asDouble(), nowMillis());
}

TEST_F(MobileAnalyticsTest, BackInTheForegroundWithinOrAfterTheResumeWindow)
{
    struct Case {
        double awaySeconds;
        bool newSession;
    };
    // The window is one second long and open at its end: 0.999 seconds resumes the session,
    // exactly 1.0 starts a new one.
    const Case cases[] = {{0.5, false}, {0.999, false}, {1.0, true}, {1.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.awaySeconds);
        TestHome home;
        relaunch();
        dispatch::VirtualClock clock;
        auto stat = startClient(kMobileAnalyticsSendAtStart, 1);
        stat->pageviewStartWithName("Home");
        clock.advance(2);
        post(ui::kUIApplicationDidEnterBackgroundNotification);
        settle();
        const auto before = session();
        const std::string beforeId = before->Id();
        // The stamp dates from the client's start. The clock has moved on by two seconds since, so
        // any later send would leave a different value.
        const double sentBefore = lastSendTimestamp();
        clock.advance(c.awaySeconds);
        post(ui::kUIApplicationWillEnterForegroundNotification);
        settle();
        if (c.newSession) {
            EXPECT_NE(session(), before);
            EXPECT_NE(session()->Id(), beforeId);
            // The new session begins at the return to the foreground, not when the application
            // went away.
            EXPECT_EQ(session()->sStart(), nowMillis());
            EXPECT_EQ(lastSendTimestamp(), nowMillis()) << "strategy 0 sends with a new session";
        } else {
            EXPECT_EQ(session(), before);
            EXPECT_EQ(session()->Id(), beforeId);
            EXPECT_EQ(lastSendTimestamp(), sentBefore) << "a resumed session sends nothing";
        }
        // Happens in both cases, since the background closed the page view. It restarts from now,
        // so the time away is not counted as time on the page.
        EXPECT_EQ(controller()->currentPageView()["n"], Value("Home")) << "the last page view restarts";
        EXPECT_EQ(controller()->currentPageView()["s"].asDouble(), nowMillis());
        relaunch();
    }
}

TEST_F(MobileAnalyticsTest, AScreenShownWhileTheForegroundIsDecidedStaysThePage)
{
    dispatch::VirtualClock clock;
    auto stat = startClient(kMobileAnalyticsSendAtStart, 1);
    stat->pageviewStartWithName("Home");
    post(ui::kUIApplicationDidEnterBackgroundNotification);
    clock.advance(5);
    post(ui::kUIApplicationWillEnterForegroundNotification);
    // Posted and shown without a settle() in between. If the restart of the last page ran after
    // this call and did not check for an open page, "Home" would replace "News".
    stat->pageviewStartWithName("News");
    settle();
    EXPECT_EQ(controller()->currentPageView()["n"], Value("News"));
}

TEST_F(MobileAnalyticsTest, AResumedSessionStaysOneRecordWithItsLaterPageViews)
{
    dispatch::VirtualClock clock;
    // Thirty seconds of window against five seconds away, so the session is resumed and its record
    // is extended instead of a second one being added.
    auto stat = startClient(kMobileAnalyticsSendAtStart, 30);
    stat->pageviewStartWithName("Home");
    clock.advance(1);
    post(ui::kUIApplicationDidEnterBackgroundNotification);
    clock.advance(5);
    post(ui::kUIApplicationWillEnterForegroundNotification);
    settle();
    clock.advance(2);
    stat->pageviewEndWithName("Home");
    settle();
    const Value sessions = stored("pr");
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0ul]["p"].size(), 2u);
    // "Home" ran from 0 to 1000, then again from the return at 6000 to 8000. The second view has a
    // duration of 2000 and starts at 6000, so the offset includes the time in the background.
    EXPECT_EQ(sessions[0ul]["p"][1ul]["d"], Value(std::int64_t{2000}));
    EXPECT_EQ(sessions[0ul]["p"][1ul]["ps"], Value(std::int64_t{6000}));
}

TEST_F(MobileAnalyticsTest, BackInTheForegroundAfterTheLogWasUploadedStartsANewSession)
{
    dispatch::VirtualClock clock;
    // The window of 30 seconds is far longer than the half second away, so the time alone would
    // allow the session to be resumed.
    startClient(kMobileAnalyticsSendAtStart, 30);
    post(ui::kUIApplicationDidEnterBackgroundNotification);
    settle();
    const auto before = session();
    // What a send that got through meanwhile leaves behind.
    storeLog(MobileAnalyticsLogManager::createBlankLog());
    clock.advance(0.5);
    post(ui::kUIApplicationWillEnterForegroundNotification);
    settle();
    // With its record gone from the current log there is nothing to resume. Continuing the old
    // session would store it again under an id that has already been uploaded.
    ASSERT_NE(session(), before);
    EXPECT_EQ(session()->sStart(), nowMillis());
}

TEST_F(MobileAnalyticsTest, TheForegroundBeforeAnySessionStartsOne)
{
    dispatch::VirtualClock clock;
    (void)MobileAnalytics::defaultStat();
    // Only the id is set, without startWithAppId, so the controller may record but has no session
    // yet. The notification then begins one at once, with no settle() needed.
    controller()->setAppId(kAppId);
    post(ui::kUIApplicationWillEnterForegroundNotification);
    ASSERT_NE(session(), nullptr);
    EXPECT_EQ(session()->sStart(), nowMillis());
}

TEST_F(MobileAnalyticsTest, SystemsBeforeFourFollowNoLifeCycle)
{
    // Set before the client starts, so that the start already sees the old system.
    device::Device::setSystemVersion("3.1.3");
    dispatch::VirtualClock clock;
    startClient();
    post(ui::kUIApplicationDidEnterBackgroundNotification);
    // The end is still unset, so the notification had no effect on the session. The version is
    // then reset, since it is a static setting that would otherwise outlive the test.
    EXPECT_EQ(session()->sEnd(), -1);
    device::Device::resetSettings();
}

TEST_F(MobileAnalyticsTest, TheLastVisitedPageIsForgottenOncePerProcess)
{
    // Stands for a page name left behind by an earlier run, written before this test first asks
    // for the controller.
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kMobileAnalyticsLogLastVisitPageKey, Value("News")).ok());
    // The old name is gone at the first question, so a new process never reopens the page of the
    // last one. Names recorded later in the same process are kept.
    EXPECT_EQ(controller()->getLastVisitPageViewName(), std::nullopt);
    controller()->recordLastVistePageViewName("Home");
    EXPECT_EQ(controller()->getLastVisitPageViewName(), "Home");
    // A page view needs a session to belong to. The last page "Home" is known at this point, yet
    // no page view is opened.
    controller()->startWithLastPageView(); // no session yet: nothing
    EXPECT_TRUE(controller()->currentPageView().isNil());
    controller()->resetLastVisitPageViewName();
    EXPECT_EQ(controller()->getLastVisitPageViewName(), std::nullopt);
}

TEST_F(MobileAnalyticsTest, DebugLinesAppearOnlyWithTheDebugSwitch)
{
    dispatch::VirtualClock clock;
    // Both settings go through the same steps, and each check compares with debug, so the lines
    // must appear with the switch on and must be absent with it off.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        TestHome home;
        relaunch();
        log_.clear();
        auto stat = MobileAnalytics::defaultStat();
        stat->setEnableDebugOn(debug);
        stat->setLogStrategy(3);
        stat->startWithAppId(kAppId);
        // Built only after the start, because the line contains the start time of the session that
        // was just created.
        const std::string start = "Session Start " + std::to_string(static_cast<long long>(session()->sStart()));
        stat->pageviewStartWithName("Home");
        // Gives the 1500 milliseconds in the line "end pv d=1500".
        clock.advance(1.5);
        stat->pageviewEndWithName("Home");
        stat->eventStart("Load", "news");
        stat->eventEnd("Load", "news");
        post(ui::kUIApplicationDidEnterBackgroundNotification);
        settle();
        for (const std::string& line : {start, std::string("startPageView Home"), std::string("endPageView Home"),
                                       std::string("end pv d=1500"), std::string("startEvent eventId:Load eventLabel:news"),
                                       std::string("EndEvent eventId:Load eventLabel:news"),
                                       std::string("resetLogSentIndexPerSession")}) {
            EXPECT_EQ(log_.has(line), debug) << line;
        }
        // These lines are checked by their beginning only, leaving out the part that follows it.
        EXPECT_EQ(log_.hasPrefix("Session End "), debug);
        EXPECT_EQ(log_.hasPrefix("Put Session "), debug);
        EXPECT_EQ(log_.hasPrefix("enteredBackground currentPageView="), debug);
        relaunch();
    }
}

// Uploads to a real tov-devserver: the start-up's calls, what an upload
// carries, what clears a log and what keeps it (statuses other than 200, a
// closed connection, a reply later than 10 s), the order of old logs and
// their "sq", Wi-Fi only, a log that cannot be written, and HTTPS with a
// trusted test authority.
#include "AnalyticsFixture.h"

#include "support/LoopbackServer.h"
#include "uikit/ApplicationNotifications.h"
#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsExceptionAnalyzer.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/MobileAnalyticsSession.h"
#include "analytics/crash/CrashReporter.h"
#include "device/BundleInfo.h"
#include "devserver/AnalyticsCollector.h"
#include "dispatch/Clock.h"
#include "foundation/Date.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "network/TrustStore.h"
#include "network/URLConnection.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

// POSIX leaves this declaration to the program. crashChildSignal() passes it to posix_spawn, so
// the child inherits the variables set at that moment, TOV_HOME among them.
extern char** environ;

using namespace tov;
using namespace tov::testing;
using devserver::Fault;
using devserver::FaultAction;
using fd::Value;

namespace {

fd::Ref<MobileAnalyticsLogManager> logManager()
{
    return MobileAnalyticsLogManager::sharedManager();
}

// Builds a log with the three arrays a stored log has and a single event in "ev". Only the label
// varies, so two such logs are equal exactly when their labels are, and a test can tell by
// whole-value comparison which log was sent or kept.
Value logWithEvent(const std::string& label)
{
    return Value::dictionary({{"pr", Value::array({})},
                              {"ev", Value::array({Value::dictionary({{"c", Value(1)},
                                                                      {"l", Value(label)},
                                                                      {"i", Value("TabClick3")},
                                                                      {"t", Value(1428940800000.0)},
                                                                      {"d", Value(std::int64_t{0})},
                                                                      {"s", Value("0|")}})})},
                              {"ex", Value::array({})}});
}

// The header "he" is added to a log for sending. With it removed, an upload must equal the stored
// log as a whole, so a key lost or gained on the way fails the comparison.
Value withoutHeader(const Value& upload)
{
    return fd::DictionaryBuilder(upload).remove("he").build();
}

Fault fault(FaultAction action, int status = 200, int delayMs = 0)
{
    Fault f;
    f.action = action;
    f.status = status;
    f.delayMs = delayMs;
    return f;
}

// Runs the crash child under this test's TOV_HOME until it dies; the signal.
int crashChildSignal(const std::string& scenario)
{
    // A named copy, because argv needs mutable char pointers that stay valid through the spawn.
    // The array must end with a null pointer.
    std::string program = TOV_CRASH_CHILD;
    char* argv[] = {program.data(), const_cast<char*>(scenario.c_str()), nullptr};
    pid_t pid = 0;
    // -1 is no signal number, so a child that never started cannot match the signal a test
    // expects.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    // The wait blocks until the child has ended, so the caller's relaunch comes after the crash
    // and not during it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WTERMSIG has a meaning only when a signal ended the child. A child that exits by itself
    // gives 0, which also differs from each expected signal.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

class UploadTest : public AnalyticsUploadTest {
protected:
    // Starts a send and settles, so the caller can check the uploads, the stored log and the
    // counters on its next line. A test that must act while the request is still open calls
    // sendLog() itself.
    static void sendNow()
    {
        logManager()->sendLog(false);
        settle();
    }
};

} // namespace

TEST_F(UploadTest, TheStartUpsCallsStartOneSessionAndSendOnce)
{
    // Time moves only through advance(), which is why the send time can be compared with
    // nowMillis() for equality further down.
    dispatch::VirtualClock clock;
    auto stat = MobileAnalytics::defaultStat();
    stat->setEnableExceptionLog(true);
    stat->setChannelId("appstore");
    stat->setLogStrategy(0);
    stat->setEnableDebugOn(false);
    stat->setLogSendWifiOnly(false);
    stat->setSessionResumeInterval(1);
    stat->setAdid("");
    // The settings come first because this call already sends: the channel set above has to be in
    // that upload's header.
    stat->startWithAppId(kAppId);
    settle();

    EXPECT_TRUE(stat->enableExceptionLog());
    EXPECT_EQ(stat->sessionResumeInterval(), 1);
    const auto session = MobileAnalyticsController::sharedController()->session();
    ASSERT_NE(session, nullptr);
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(uploadAttempts(), 1u);
    const Value header = sent[0ul]["he"];
    EXPECT_EQ(header["k"], Value(kAppId));
    EXPECT_EQ(header["c"], Value("appstore"));
    EXPECT_EQ(header["ad"], Value(""));
    EXPECT_EQ(header["sq"], Value(0));
    EXPECT_EQ(header["ss"].doubleValue(), session->sStart());
    EXPECT_EQ(withoutHeader(sent[0ul]), MobileAnalyticsLogManager::createBlankLog()) << "nothing was stored yet";
    EXPECT_EQ(session->logSentCount(), 1) << "counted on the main thread";
    // The upload itself carried "sq" 0. The index moves on only after a success, so the next
    // upload of this session would carry 1.
    EXPECT_EQ(logManager()->_logSentIndexPerSession(), 1);
    EXPECT_EQ(logManager()->lastSendTimestamp(), nowMillis());
    EXPECT_EQ(fd::UserDefaults::standard()->object("kSDKAnalyzerActivated"), Value(true));
}

TEST_F(UploadTest, AnUploadCarriesTheHeaderAndTheLogAndA200ClearsIt)
{
    dispatch::VirtualClock clock;
    // With strategy 3 the start makes no upload, so the single one counted below comes from
    // sendNow(). With strategy 0, as in the test above, the start alone makes one.
    MobileAnalytics::defaultStat()->setLogStrategy(3);
    MobileAnalytics::defaultStat()->startWithAppId(kAppId);
    MobileAnalytics::defaultStat()->pageviewStartWithName("Home");
    // Lets one second pass between the start and the end of the page view.
    clock.advance(1);
    MobileAnalytics::defaultStat()->pageviewEndWithName("Home");
    MobileAnalytics::defaultStat()->logEvent("TabClick3", "Tab2");
    settle();
    // Must be read after settle(), when the events have reached the log, and before the send,
    // whose 200 replaces the log with a blank one.
    const Value stored = fd::UserDefaults::standard()->object(kMobileAnalyticsLogKey);
    sendNow();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(withoutHeader(sent[0ul]), stored);
    EXPECT_EQ(sent[0ul]["pr"][0ul]["p"][0ul]["n"], Value("Home"));
    EXPECT_EQ(sent[0ul]["he"]["t"].doubleValue(), nowMillis());
    EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog());
    EXPECT_EQ(logManager()->_logSentIndexPerSession(), 1);
}

TEST_F(UploadTest, LocationCallbacksKeepThePositionAndStartASendThatCarriesNoPosition)
{
    dispatch::VirtualClock clock;
    // Taken once for all cases; it stays right through the loop because the virtual clock is never
    // advanced here.
    const double now = fd::Date::now().secondsSince1970;
    struct Case {
        std::optional<MobileAnalyticsCoordinate> update; // nullopt: a failure
        bool failure;
        MobileAnalyticsCoordinate kept;
        double time;
    };
    // An update without a position still counts as an update: the position becomes 0, 0 and the
    // time is now. Only the failure callback sets the time to -1.
    const Case cases[] = {
        {MobileAnalyticsCoordinate{31.23, 121.47}, false, {31.23, 121.47}, now},
        {std::nullopt, false, {0, 0}, now},
        {std::nullopt, true, {0, 0}, -1},
    };
    std::size_t sentSoFar = 0;
    for (const Case& c : cases) {
        // Stored again for each case, since the previous case's successful upload cleared the log.
        storeLog(logWithEvent("located"));
        if (c.failure)
            logManager()->locationManagerDidFailWithError(fd::Error("kCLErrorDomain", 1));
        else
            logManager()->locationManagerDidUpdateToLocation(c.update, MobileAnalyticsCoordinate{1, 2});
        // Checked before settle(), so the callback must have set position and time by the time it
        // returns. The 1, 2 passed as the second argument must not be what is kept.
        EXPECT_EQ(logManager()->lastCoordinate(), c.kept);
        EXPECT_EQ(logManager()->lastLocationTime(), c.time);
        settle();
        const auto sent = uploads();
        // Each callback adds exactly one upload: 1, 2, then 3 in total.
        ASSERT_EQ(sent.size(), ++sentSoFar);
        EXPECT_EQ(withoutHeader(sent.back()), logWithEvent("located"));
        // Empty even in the first case, where a position has just been kept.
        EXPECT_EQ(sent.back()["he"]["gl"], Value(""));
        EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog());
    }
}

TEST_F(UploadTest, OldLogsGoFirstWithConsecutiveIndexesAndOnlyFailuresStay)
{
    const Value oldA = logWithEvent("A");
    const Value oldB = logWithEvent("B");
    // Put straight into the defaults, as logs left over from earlier; the current log is stored
    // separately under its own key.
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kMobileAnalyticsLogOldKey, Value::array({oldA, oldB})).ok());
    storeLog(logWithEvent("current"));
    // The first upload meets a 204: a failure like any status but 200.
    queueUploadFault(fault(FaultAction::Body, 204));
    sendNow();
    // Three logs are tried: A, B and the current one. The failure of A does not stop the others,
    // and uploads() holds only the two that were accepted.
    EXPECT_EQ(uploadAttempts(), 3u);
    EXPECT_EQ(oldLogs(), Value::array({oldA}));
    EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog());
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(withoutHeader(sent[0ul]), oldB);
    EXPECT_EQ(withoutHeader(sent[1ul]), logWithEvent("current"));
    // The failed upload used up no index: A was tried first, yet B gets 0 and the current log 1. A
    // then gets 2 when it succeeds in the next send.
    EXPECT_EQ(sent[0ul]["he"]["sq"], Value(0));
    EXPECT_EQ(sent[1ul]["he"]["sq"], Value(1));

    sendNow();
    // Two from the first send, then A and the current log, which is sent even though it is blank.
    ASSERT_EQ(uploads().size(), 4u);
    EXPECT_EQ(withoutHeader(uploads()[2ul]), oldA) << "the failed log goes at the next send";
    EXPECT_EQ(uploads()[2ul]["he"]["sq"], Value(2));
    EXPECT_EQ(oldLogs(), Value::array({}));
}

TEST_F(UploadTest, FailedUploadsLeaveTheLogInPlace)
{
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"no content", fault(FaultAction::Body, 204)},
        {"server error", fault(FaultAction::HtmlError)},
        {"closed connection", fault(FaultAction::CloseConnection)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home, a relaunch and a server reset give each case its own start, so one attempt
        // and index 0 can be expected every time.
        TestHome home;
        relaunch();
        ASSERT_TRUE(server_->reset().ok());
        // A kept-alive connection that dies is tried again on a fresh one.
        net::URLConnection::closeIdleConnections();
        storeLog(logWithEvent("kept"));
        queueUploadFault(c.fault);
        sendNow();
        EXPECT_EQ(uploadAttempts(), 1u);
        // A request answered with a fault counts as an attempt but not as an upload.
        EXPECT_TRUE(uploads().empty());
        EXPECT_EQ(storedLog(), logWithEvent("kept"));
        EXPECT_EQ(logManager()->_logSentIndexPerSession(), 0);
        EXPECT_NE(logManager()->lastSendTimestamp(), -1) << "the attempt is recorded";
        // Runs while this case's home is still in scope, before its destructor.
        relaunch();
    }
}

TEST_F(UploadTest, AReplyLaterThanTenSecondsIsAFailure)
{
    dispatch::VirtualClock clock;
    storeLog(logWithEvent("kept"));
    // Held until the client has given up; then answered, so that it lands
    // in this test's record and not in the next test's.
    queueUploadFault(fault(FaultAction::Hold));
    // Not sendNow(): the clock has to move while the reply is still outstanding, so settling must
    // wait.
    logManager()->sendLog(false);
    // The request must have reached the server before the clock moves. Otherwise the client could
    // give up first, and there would be no held upload to release.
    ASSERT_TRUE(waitForUploadAttempts(1));
    // Brings the virtual time to the limit without a real wait of ten seconds.
    clock.advance(10);
    settle();
    EXPECT_EQ(storedLog(), logWithEvent("kept"));
    EXPECT_EQ(logManager()->_logSentIndexPerSession(), 0);
    ASSERT_TRUE(server_->release().ok());
    EXPECT_TRUE(waitForUploads(1)) << "the server answered the held upload after the client gave up";
    EXPECT_EQ(storedLog(), logWithEvent("kept")) << "a late answer changes nothing";
}

TEST_F(UploadTest, WiFiOnlyWithoutWiFiSendsNothingButRecordsTheAttempt)
{
    FixedNetwork cellular(kCellularFlags);
    dispatch::VirtualClock clock;
    MobileAnalytics::defaultStat()->setLogSendWifiOnly(true);
    storeLog(logWithEvent("kept"));
    sendNow();
    EXPECT_EQ(uploadAttempts(), 0u);
    EXPECT_EQ(storedLog(), logWithEvent("kept"));
    // The Wi-Fi check stops the upload but not the record of the attempt, so this time says
    // nothing about success.
    EXPECT_EQ(logManager()->lastSendTimestamp(), nowMillis());

    // Replaces the cellular state while that object still exists; the two are destroyed in reverse
    // order. The log kept by the first send now goes out without a relaunch.
    FixedNetwork wifi(kWiFiFlags);
    sendNow();
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0ul]["he"]["l"], Value("wifi"));
}

TEST_F(UploadTest, ALogThatCannotBeWrittenIsNotSentAndStays)
{
    // A date stands where an event belongs. The defaults can store it, as the last check shows,
    // but it cannot be written into an upload, so the send ends before any request is made.
    const Value unwritable = Value::dictionary(
        {{"pr", Value::array({})}, {"ev", Value::array({Value(fd::Date{1})})}, {"ex", Value::array({})}});
    storeLog(unwritable);
    sendNow();
    EXPECT_EQ(uploadAttempts(), 0u);
    EXPECT_EQ(storedLog(), unwritable);
}

TEST_F(UploadTest, SessionsCountTheUploadsMadeWhileTheyAreCurrent)
{
    dispatch::VirtualClock clock;
    auto stat = MobileAnalytics::defaultStat();
    stat->setSessionResumeInterval(1);
    stat->startWithAppId(kAppId);
    // The start has already caused one send, so this one brings the first session's count to 2.
    sendNow();
    const auto first = MobileAnalyticsController::sharedController()->session();
    EXPECT_EQ(first->logSentCount(), 2);
    fd::NotificationCenter::defaultCenter().post(ui::kUIApplicationDidEnterBackgroundNotification);
    // Two seconds in the background exceed the resume interval of 1, so the return to the
    // foreground starts a new session instead of resuming the old one.
    clock.advance(2);
    fd::NotificationCenter::defaultCenter().post(ui::kUIApplicationWillEnterForegroundNotification);
    settle();
    const auto second = MobileAnalyticsController::sharedController()->session();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->logSentCount(), 1) << "the new session's own send";
    // Without the restart this would be 2, after the 0 and 1 of the first session.
    EXPECT_EQ(uploads().back()["he"]["sq"], Value(0)) << "the index starts again with the session";
    EXPECT_EQ(uploads().back()["pr"][0ul]["c"], Value(2)) << "the ended session's record, with its count";
}

TEST_F(UploadTest, HttpsUploadsNeedTheServersAuthorityTrusted)
{
    const TestCertificates certificates = makeTestCertificates();
    // This test has its own TLS server, so it decodes the body from received() further down
    // instead of using the fixture's uploads().
    LoopbackServer server(LoopbackServer::Tls{certificates.serverCertificatePem, certificates.serverKeyPem});
    ::setenv("TOV_ANALYTICS_URL", ("https://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    storeLog(logWithEvent("secure"));

    sendNow();
    EXPECT_EQ(storedLog(), logWithEvent("secure")) << "an unknown authority is refused";

    // The trust store takes a path, so the authority's PEM text has to be put in a file first.
    const auto authority = home_.path() / "authority.pem";
    ASSERT_TRUE(fd::writeFileAtomically(authority, certificates.authorityPem).ok());
    ASSERT_TRUE(net::TrustStore::addCertificates(authority).ok());
    sendNow();
    EXPECT_EQ(storedLog(), MobileAnalyticsLogManager::createBlankLog());
    const auto received = server.received();
    // Must stop the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().method, "POST");
    EXPECT_EQ(received.back().target, "/app.gif");
    auto upload = devserver::readAnalyticsUpload(received.back().body);
    ASSERT_TRUE(upload.ok()) << upload.error().description();
    EXPECT_EQ(withoutHeader(*upload), logWithEvent("secure"));
}

TEST_F(UploadTest, TwoCrashesBeforeAnUploadBothArrive)
{
    // One reporter serves both rounds and finds the report each child left behind.
    auto reporter = std::make_shared<CrashReporter>(device::bundleInfo().identifier, device::bundleInfo().version);
    for (const auto& [scenario, signal] : {std::pair{"null-write", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
        ASSERT_EQ(crashChildSignal(scenario), signal) << scenario;
        // The next launch turns the report into a record; nothing is sent yet.
        relaunch();
        MobileAnalyticsExceptionAnalyzer::analyzerWithReporter(reporter);
        // The first report must be used up before the second child crashes; from then on the first
        // crash exists only as a record in the log.
        ASSERT_FALSE(reporter->hasPendingCrashReport()) << scenario;
    }
    EXPECT_TRUE(uploads().empty());
    sendNow();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const Value records = sent[0ul]["ex"];
    // One upload carries both records, in the order of the crashes: the second was appended and
    // did not replace the first.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0ul]["c"].text().find("signal 'SIGSEGV'"), std::string::npos) << records[0ul]["c"].text();
    EXPECT_NE(records[1ul]["c"].text().find("signal 'SIGABRT'"), std::string::npos) << records[1ul]["c"].text();
    // Each keeps the frames that name where it crashed.
    EXPECT_NE(records[0ul]["c"].text().find("writeThroughNull"), std::string::npos);
    EXPECT_NE(records[1ul]["c"].text().find("callAbort"), std::string::npos);
}

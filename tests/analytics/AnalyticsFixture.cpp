// The analytics suites' fixture.
#include "AnalyticsFixture.h"

#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"

#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/RidarEzadAZUZ.h"
#include "core/session/DeviceUDID.h"
#include "dispatch/Clock.h"
#include "foundation/Date.h"
#include "foundation/JsonSerialization.h"
#include "foundation/UserDefaults.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "tools/devserver/DevServerClient.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <thread>

namespace tov::testing {

// Gives each analytics test the state of a newly started client, and upload tests a local server
// to send to. AnalyticsTest points the collection URL at a local port and relaunches;
// AnalyticsUploadTest does the same and then replaces the URL with that of the suite's server.
// Tests call settle before they read the stored log, because records and sends pass through the
// log manager's queue and the main thread. What the server received is read over its own
// interface, so the waiting methods poll it.
std::unique_ptr<DevServerProcess> AnalyticsUploadTest::server_;

// Rounds rather than truncates: 12.3456 seconds become 12345.6 and then 12346.
double nowMillis()
{
    return std::round(fd::Date::now().secondsSince1970 * 1000.0);
}

FixedNetwork::FixedNetwork(net::ReachabilityFlags flags)
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    // The flags are set before the source goes in, so no target sees it without them.
    source->setFlags(flags);
    previous_ = net::ReachabilityService::shared()->setSource(source);
}

FixedNetwork::~FixedNetwork()
{
    // Puts back what the constructor replaced, so nested instances must end in reverse order.
    net::ReachabilityService::shared()->setSource(previous_);
}

void AnalyticsTest::SetUp()
{
    // No test's upload leaves the machine, whatever the default endpoint.
    ::setenv("TOV_ANALYTICS_URL", ("http://127.0.0.1:" + std::to_string(freeTcpPort())).c_str(), 1);
    relaunch();
}

void AnalyticsTest::TearDown()
{
    // Runs while the local URL is still set, because relaunch drains work that may still be
    // queued.
    relaunch();
    ::unsetenv("TOV_ANALYTICS_URL");
}

void AnalyticsTest::relaunch()
{
    MobileAnalytics::resetSharedForTesting();
    // Drained before the defaults and caches are reset, so queued work cannot fill them again
    // afterwards.
    dispatch::drain();
    fd::UserDefaults::resetStandardForTesting();
    RidarEzadAZUZ::resetCacheForTesting();
    DeviceUDID::resetCacheForTesting();
}

void AnalyticsTest::settle()
{
    // A step may hand work on: the store's queue to the main thread (a
    // foreground's lookup, an upload's count) and back (a new session's send).
    for (int step = 0; step < 3; ++step) {
        MobileAnalyticsLogManager::sharedManager()->waitForPendingWork();
        dispatch::drain();
    }
}

fd::Value AnalyticsTest::storedLog()
{
    return fd::UserDefaults::standard()->object(kMobileAnalyticsLogKey);
}

fd::Value AnalyticsTest::oldLogs()
{
    return fd::UserDefaults::standard()->object(kMobileAnalyticsLogOldKey);
}

void AnalyticsTest::storeLog(const fd::Value& log)
{
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kMobileAnalyticsLogKey, log).ok());
    // Written through to the files, because relaunch makes the defaults read them afresh.
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize().ok());
}

void AnalyticsUploadTest::SetUpTestSuite()
{
    auto started = DevServerProcess::start();
    ASSERT_TRUE(started.ok()) << started.error().description();
    // A failed start leaves server_ empty, which SetUp checks before using it.
    server_ = std::move(*started);
}

void AnalyticsUploadTest::TearDownTestSuite()
{
    server_.reset();
}

void AnalyticsUploadTest::SetUp()
{
    // Goes first because it sets the URL too, and the server's address must be the one that stays.
    AnalyticsTest::SetUp();
    ASSERT_TRUE(server_);
    ASSERT_TRUE(server_->reset().ok());
    ::setenv("TOV_ANALYTICS_URL", server_->baseUrl().c_str(), 1);
}

std::vector<fd::Value> AnalyticsUploadTest::uploads()
{
    DevServerClient::Fetched fetched = DevServerClient(*server_).fetch("/__test/app.gif");
    EXPECT_EQ(fetched.status, 200);
    auto parsed = fd::JsonSerialization::parse(fetched.body);
    EXPECT_TRUE(parsed.ok());
    if (!parsed || !parsed->isArray())
        return {};
    return std::vector<fd::Value>(parsed->begin(), parsed->end());
}

std::size_t AnalyticsUploadTest::uploadAttempts()
{
    auto requests = server_->requests();
    EXPECT_TRUE(requests.ok());
    // If the request list cannot be fetched, the count is 0 and the test is marked failed.
    std::size_t count = 0;
    if (requests) {
        for (const auto& request : *requests)
            count += request.target == "/app.gif";
    }
    return count;
}

namespace {

// Polls the server (in real time, bounded) until `done` holds.
bool waitOnServer(const std::function<bool()>& done)
{
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

bool AnalyticsUploadTest::waitForUploadAttempts(std::size_t count)
{
    // More attempts than asked for also end the wait; a test that needs an exact number must
    // compare it itself.
    return waitOnServer([&] { return uploadAttempts() >= count; });
}

bool AnalyticsUploadTest::waitForUploads(std::size_t count)
{
    return waitOnServer([&] { return uploads().size() >= count; });
}

void AnalyticsUploadTest::queueUploadFault(const devserver::Fault& fault)
{
    auto queued = server_->queue("app.gif", fault);
    ASSERT_TRUE(queued.ok()) << queued.error().description();
}

} // namespace tov::testing

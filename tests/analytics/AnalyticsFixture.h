// What the analytics suites share: a fresh TOV_HOME per test in which the
// client starts as in a new process, the log capture, the stored log, a
// network whose kind the test sets, and a running tov-devserver that
// collects uploads.
#pragma once

#include "foundation/Value.h"
#include "network/ReachabilityTarget.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::net {
class ReachabilitySource;
}

namespace tov::testing {

// The application id the suites start the client with.
inline constexpr const char* kAppId = "3e7a0c95bd";

// The wall clock in whole milliseconds, as the client stamps its records.
double nowMillis();

// Reachability flags of a Wi-Fi and of a cellular network.
inline constexpr net::ReachabilityFlags kWiFiFlags = net::kReachabilityReachable;
inline constexpr net::ReachabilityFlags kCellularFlags = net::kReachabilityReachable | net::kReachabilityIsWWAN;

// While it lives, every reachability target answers the given flags.
class FixedNetwork {
public:
    explicit FixedNetwork(net::ReachabilityFlags flags);
    ~FixedNetwork();
    FixedNetwork(const FixedNetwork&) = delete;
    FixedNetwork& operator=(const FixedNetwork&) = delete;

private:
    std::shared_ptr<net::ReachabilitySource> previous_;
};

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a new process of the application starts from: no shared objects
    // or caches, user defaults read afresh from the files.
    static void relaunch();
    // Waits until the log manager's puts and sends have run, then runs what
    // they left for the main thread.
    static void settle();

    static fd::Value storedLog();
    static fd::Value oldLogs();
    static void storeLog(const fd::Value& log);

    TestHome home_;
    LogCapture log_;
};

// AnalyticsTest with one tov-devserver for the suite, reset before each test,
// as the collection URL.
class AnalyticsUploadTest : public AnalyticsTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // The uploads the server accepted so far, decoded, oldest first.
    static std::vector<fd::Value> uploads();
    // The calls of "/app.gif" the server received, accepted or not.
    static std::size_t uploadAttempts();
    // Waits (in real time, bounded) until the server has received `count` calls of "/app.gif".
    static bool waitForUploadAttempts(std::size_t count);
    // Until the server has recorded `count` uploads; false after a bound.
    static bool waitForUploads(std::size_t count);
    static void queueUploadFault(const devserver::Fault& fault);

    static std::unique_ptr<DevServerProcess> server_;
};

} // namespace tov::testing

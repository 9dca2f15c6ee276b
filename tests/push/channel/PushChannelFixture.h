// A fresh installation of the push-channel kit per test, talking to one
// tov-devserver per suite (its REST base and statistics address point
// there), with a recording delegate, a network whose reachability the test
// sets, and the log captured.
#pragma once

#include "network/ManualReachabilitySource.h"
#include "push/channel/PushChannel.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tov::testing {

struct DelegateCall {
    std::string method;
    fd::Value response;
};

class RecordingDelegate : public PushChannelDelegate {
public:
    bool respondsTo(Method) const override { return responds; }
    void onMethod(const std::string& method, const fd::Value& response) override
    {
        calls.push_back({method, response});
    }

    bool responds = true;
    std::vector<DelegateCall> calls;
};

// Reachability flags: on the local Wi-Fi link, and over the cellular link only.
inline constexpr net::ReachabilityFlags kWiFiFlags = 0x20002;
inline constexpr net::ReachabilityFlags kCellularFlags = 0x40002;

class PushChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static DevServerProcess& server() { return *server_; }

    // Waits for what is in flight, then starts a new installation: new home,
    // defaults, device identifier, client and statistics; the server's
    // records and queued faults are dropped.
    void startFresh();
    // setupChannel with no launch options, and the recording delegate.
    void setUpClient();
    // The bundle configuration the kit reads from now on; nil: none at all.
    void useConfig(const fd::Value& config);
    // The demo configuration with these entries changed.
    static fd::Value demoConfig(std::initializer_list<std::pair<std::string_view, fd::Value>> changes);

    // Drives the main run loop until done() holds (bounded).
    bool waitFor(const std::function<bool()>& done);
    // Until `count` results reached the delegate.
    bool waitForResults(std::size_t count);
    // Until no REST call and no statistics upload is running.
    bool waitUntilIdle();

    std::vector<DevServerProcess::RecordedRequest> restCalls();
    std::vector<DevServerProcess::RecordedRequest> statisticsUploads();
    // The "push_action" records of every upload so far, read back by the
    // server's own decoder, oldest first.
    std::vector<fd::Value> uploadedActions();
    void queue(std::string_view key, const devserver::Fault& fault);
    // The next call under `key` meets a closed connection. Waits for what is
    // running and closes kept-alive connections first: a reused connection
    // that fails is tried once more on a fresh one.
    void queueClosedConnection(std::string_view key);
    static devserver::Fault bodyFault(std::string body, int status = 200);

    ScopedEnvironment environment_;
    std::unique_ptr<TestHome> home_;
    std::unique_ptr<TempDir> resources_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<net::ManualReachabilitySource> reachability_ = std::make_shared<net::ManualReachabilitySource>();
    LogCapture log_;

private:
    fd::Ref<net::ReachabilitySource> previousSource_;
    inline static std::unique_ptr<DevServerProcess> server_;
};

// The local time zone for one test (TZ), restored afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        environment_->set("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        environment_.reset();
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::unique_ptr<ScopedEnvironment> environment_ = std::make_unique<ScopedEnvironment>();
};

// The token bytes of a hex text.
std::vector<std::uint8_t> tokenBytes(std::string_view hex);

} // namespace tov::testing

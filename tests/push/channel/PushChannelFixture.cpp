// The push-channel fixture: a suite's devserver, a fresh installation per test.
#include "PushChannelFixture.h"

#include "core/session/DeviceUDID.h"
#include "device/Device.h"
#include "devserver/PushStats.h"
#include "foundation/PropertyList.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "network/ReachabilityService.h"
#include "network/URLConnection.h"
#include "push/channel/PushChannelStatisticsManager.h"
#include "push/channel/PushChannelUtility.h"
#include "support/MainLoopPump.h"

namespace tov::testing {

namespace {

// Gives each push-channel test an isolated client while one devserver serves the whole suite.
// SetUp points the environment at that server and swaps in the test's own reachability source,
// then startFresh clears the shared client, statistics, defaults and device identifier around a
// new home; TearDown undoes this. Results arrive through the main run loop, so the waiting helpers
// pump it and should finish before the server's records are read. The record readers filter the
// server's full request list into REST calls and statistics uploads.
std::filesystem::path shippedResources()
{
    return std::filesystem::path(TOV_SOURCE_DIR) / "resources";
}

} // namespace

void PushChannelTest::SetUpTestSuite()
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> started = DevServerProcess::start();
    // A failed start leaves server_ empty, and SetUp then stops each test before server() would
    // dereference it.
    if (started)
        server_ = std::move(*started);
}

void PushChannelTest::TearDownTestSuite()
{
    // The server stops at once only without idle kept-alive connections.
    net::URLConnection::closeIdleConnections();
    server_.reset();
}

void PushChannelTest::SetUp()
{
    ASSERT_TRUE(server_) << "the devserver did not start";
    // The old source is kept because the reachability service is shared by the whole process and
    // TearDown has to put it back.
    previousSource_ = net::ReachabilityService::shared()->setSource(reachability_);
    reachability_->setFlags(kWiFiFlags);
    environment_.set(fd::Settings::environmentName(kPushRestBaseKey), server().baseUrl());
    environment_.set(fd::Settings::environmentName(kPushStatisticsUrlKey), server().baseUrl() + "/pushlog");
    environment_.set(fd::Settings::environmentName(kPushVcodeSaltKey), std::nullopt);
    environment_.set("TOV_RESOURCES", shippedResources().string());
    startFresh();
}

void PushChannelTest::TearDown()
{
    // This is an expectation because an assertion would return here and leave the shared state
    // below to leak into the next test.
    EXPECT_TRUE(waitUntilIdle()) << "calls still running at the end of the test";
    PushChannel::resetForTesting();
    PushChannelStatisticsManager::resetForTesting();
    device::Device::resetSettings();
    net::ReachabilityService::shared()->setSource(previousSource_);
    fd::UserDefaults::resetStandardForTesting();
    home_.reset();
    DeviceUDID::resetCacheForTesting();
}

void PushChannelTest::startFresh()
{
    if (home_) {
        EXPECT_TRUE(waitUntilIdle()) << "calls still running before a fresh start";
    }
    PushChannel::resetForTesting();
    PushChannelStatisticsManager::resetForTesting();
    fd::UserDefaults::resetStandardForTesting();
    // Assigning the new home directly would build it while the old one still exists and destroy
    // the old one last; the reset keeps the two apart.
    home_.reset();
    home_ = std::make_unique<TestHome>();
    DeviceUDID::resetCacheForTesting();
    // The new delegate starts with no calls. It is not attached to a client until setUpClient
    // runs, so a test that calls startFresh has to call that again.
    delegate_ = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(server().reset().ok());
}

void PushChannelTest::setUpClient()
{
    PushChannel::setupChannel(fd::Value());
    PushChannel::setDelegate(delegate_);
}

void PushChannelTest::useConfig(const fd::Value& config)
{
    resources_ = std::make_unique<TempDir>();
    if (!config.isNil()) {
        ASSERT_TRUE(fd::PropertyList::writeToFile(resources_->path() / "PushChannelConfig.plist", config).ok());
    }
    environment_.set("TOV_RESOURCES", resources_->path().string());
}

fd::Value PushChannelTest::demoConfig(std::initializer_list<std::pair<std::string_view, fd::Value>> changes)
{
    fd::ErrorOr<fd::Value> shipped = fd::PropertyList::readFromFile(shippedResources() / "PushChannelConfig.plist");
    // The changes go on top of the shipped entries, so demoConfig({{"DEBUG", true}}) keeps the
    // other keys. If the shipped file can't be read, the result holds just the changes.
    fd::DictionaryBuilder config(shipped ? *shipped : fd::Value());
    for (const auto& [key, value] : changes)
        config.set(key, value);
    return config.build();
}

bool PushChannelTest::waitFor(const std::function<bool()>& done)
{
    return runMainLoopUntil(done);
}

bool PushChannelTest::waitForResults(std::size_t count)
{
    // Calls add up from the last fresh start, so a test waiting for its second result asks for 2.
    return waitFor([&] { return delegate_->calls.size() >= count; });
}

bool PushChannelTest::waitUntilIdle()
{
    return waitFor([] {
        // Both conditions are needed: a finished call can leave a record whose upload is still
        // running.
        return PushChannel::sharedInstance()->requestsInFlight() == 0 &&
               !PushChannelStatisticsManager::sharedInstance()->isUploading();
    });
}

std::vector<DevServerProcess::RecordedRequest> PushChannelTest::restCalls()
{
    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> all = server().requests();
    EXPECT_TRUE(all.ok());
    std::vector<DevServerProcess::RecordedRequest> calls;
    // The loop walks a copy or, after a failed fetch, an empty list, so entries can be moved out
    // without touching the fetched result.
    for (auto& call : all ? *all : std::vector<DevServerProcess::RecordedRequest>{}) {
        if (call.target.starts_with("/rest/channel/"))
            calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<DevServerProcess::RecordedRequest> PushChannelTest::statisticsUploads()
{
    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> all = server().requests();
    EXPECT_TRUE(all.ok());
    std::vector<DevServerProcess::RecordedRequest> uploads;
    for (auto& call : all ? *all : std::vector<DevServerProcess::RecordedRequest>{}) {
        if (call.target == "/pushlog")
            uploads.push_back(std::move(call));
    }
    return uploads;
}

std::vector<fd::Value> PushChannelTest::uploadedActions()
{
    std::vector<fd::Value> actions;
    for (const auto& upload : statisticsUploads()) {
        fd::ErrorOr<fd::Value> document = devserver::decodeStats(upload.param("stats").value_or(""));
        EXPECT_TRUE(document.ok()) << upload.body;
        if (!document)
            continue;
        // A record that was kept after an upload and sent again appears here once for each upload
        // that carried it.
        for (const fd::Value& action : (*document)["application_info"][std::size_t{0}]["push_action"])
            actions.push_back(action);
    }
    return actions;
}

void PushChannelTest::queue(std::string_view key, const devserver::Fault& fault)
{
    ASSERT_TRUE(server().queue(key, fault).ok());
}

void PushChannelTest::queueClosedConnection(std::string_view key)
{
    ASSERT_TRUE(waitUntilIdle());
    net::URLConnection::closeIdleConnections();
    devserver::Fault close;
    close.action = devserver::FaultAction::CloseConnection;
    queue(key, close);
}

devserver::Fault PushChannelTest::bodyFault(std::string body, int status)
{
    devserver::Fault fault;
    fault.action = devserver::FaultAction::Body;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

std::vector<std::uint8_t> tokenBytes(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    // The text "abcd" gives the bytes AB and CD; an odd last digit is dropped, so "abc" gives AB
    // alone.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

} // namespace tov::testing

// The end-to-end fixture of the API client tests.
#include "ApiRoadFixture.h"

#include "support/MainLoopPump.h"

#include "dispatch/Thread.h"
#include "foundation/Log.h"
#include "network/URLConnection.h"

namespace tov::testing {

// Starts a server process and a client for each test, and turns the client's asynchronous callback
// into a value the test can inspect. deliver starts a call with a callback from recorder and pumps
// the main loop until their shared slot is filled. The methods use server_ unchecked, so SetUp
// must have succeeded first.
void ApiRoadTest::SetUp()
{
    auto started = DevServerProcess::start();
    ASSERT_TRUE(started.ok()) << started.error().localizedDescription();
    server_ = std::move(started.value());
    HUDPresenter::install(hud_);
    // Registering under the server's key again replaces the client the default key names.
    client_ = QandelClient::registeriOSClient(server_->appKey(), server_->appSecret(), server_->apiUrl());
}

void ApiRoadTest::TearDown()
{
    HUDPresenter::install(nullptr);
    // The server stops at once only when no connection waits on it.
    net::URLConnection::closeIdleConnections();
}

QandelCallback ApiRoadTest::recorder(std::shared_ptr<std::optional<Delivery>> slot)
{
    // The callback shares ownership of the slot and the recorder, so one that comes after deliver
    // gave up still writes to live memory.
    return [slot, hud = hud_](const QandelResult& result) {
        slot->emplace(Delivery{result, dispatch::Thread::isMainThread(), hud->visibleOverlays()});
    };
}

Delivery ApiRoadTest::deliver(const std::function<void(QandelCallback)>& start)
{
    auto slot = std::make_shared<std::optional<Delivery>>();
    start(recorder(slot));
    bool delivered = runMainLoopUntil([&] { return slot->has_value(); });
    EXPECT_TRUE(delivered) << "no callback within the bound\n" << server_->log();
    // A fatal assertion needs a void function, so a missing callback is reported above and an
    // error Delivery returned instead of reading the empty slot.
    if (!delivered)
        return Delivery{fd::Error("test", 1), false, {}};
    return **slot;
}

void ApiRoadTest::queueFault(std::string_view method, devserver::Fault fault)
{
    auto queued = server_->queue(method, fault);
    ASSERT_TRUE(queued.ok()) << queued.error().localizedDescription();
}

std::vector<DevServerProcess::RecordedRequest> ApiRoadTest::requests()
{
    auto recorded = server_->requests();
    EXPECT_TRUE(recorded.ok());
    return recorded.ok() ? recorded.value() : std::vector<DevServerProcess::RecordedRequest>{};
}

std::string ApiRoadTest::allLogged()
{
    std::string out;
    for (const std::string& message : log_.messages())
        out += message + "\n";
    return out;
}

} // namespace tov::testing


// A running tov-devserver, a client registered for it as the default, a HUD
// recorder and a log capture: the road of a server call, end to end.
#pragma once

#include "core/api/QandelClient.h"
#include "core/hud/HUDRecorder.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::testing {

// One callback's outcome, and what the recorder showed when it ran.
struct Delivery {
    QandelResult result = fd::Error();
    bool onMainThread = false;
    std::vector<HUDRecorder::Overlay> visibleWhenCalled;
};

class ApiRoadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The callback of one call: records its delivery.
    QandelCallback recorder(std::shared_ptr<std::optional<Delivery>> slot);
    // Starts a call with the given callback and drives the main run loop until it is delivered.
    Delivery deliver(const std::function<void(QandelCallback)>& start);
    void queueFault(std::string_view method, devserver::Fault fault);
    std::vector<DevServerProcess::RecordedRequest> requests();
    // Every log message so far, one per line.
    std::string allLogged();

    TestHome home_;
    std::unique_ptr<DevServerProcess> server_;
    std::shared_ptr<HUDRecorder> hud_ = std::make_shared<HUDRecorder>();
    fd::Ref<QandelClient> client_;
    LogCapture log_;
};

} // namespace tov::testing

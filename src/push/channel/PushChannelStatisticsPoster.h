// Sends one statistics upload synchronously to the statisticsUrl() setting
// and reads the answer. It blocks: never call it on the main thread.
#pragma once

#include "foundation/Object.h"
#include "network/URLRequest.h"
#include "push/channel/PushChannelStatisticsResponse.h"

#include <optional>
#include <string_view>

namespace tov {

class PushChannelStatisticsPoster : public fd::Object {
public:
    // The form body as built by the statistics manager. Without a request
    // (no usable address) or without an answer the code is -1.
    PushChannelStatisticsResponse sendLogData(std::string_view body);
    // The address percent-escaped as UTF-8, no local cache, 500 s time-out;
    // nothing when it is not an HTTP or HTTPS address.
    std::optional<net::URLRequest> createUrlRequest(std::string_view url);

    std::string className() const override { return "PushChannelStatisticsPoster"; }
};

} // namespace tov

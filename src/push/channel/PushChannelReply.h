// What one REST reply means to the push-channel client: the result dictionary
// its delegate gets, the change to the settings store, and the error code its
// statistic records.
//
// Results (dictionaries of texts; an entry the reply lacks is left out):
//   transport failure, or a body that is not a JSON object:
//       "error_code" "10002", "error_msg" "Network invalible"; nothing stored
//   "error_code" with a non-zero integer value:
//       "request_id", "error_code" (as received), "error_msg"; nothing stored
//   success of "bind": "request_id", "error_code" "0", "app_id", "user_id",
//       "channel_id" (from "response_params" "appid", "user_id",
//       "channel_id"), "response_params"; the three ids are stored
//   success of "unbind": "request_id", "error_code" "0", "response_params";
//       the ids are cleared
//   success of any other method: as for "unbind", nothing stored
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::string_view kNetworkFailureCode = "10002";
inline constexpr std::string_view kNetworkFailureMessage = "Network invalible";

struct PushChannelReply {
    enum class Store { Nothing, BoundIds, ClearedIds };

    // The decoded body; nil when it is not JSON.
    fd::Value parsed;
    fd::Value result;
    Store store = Store::Nothing;
    // For BoundIds: the granted ids, "" where the reply has none.
    std::string appId;
    std::string userId;
    std::string channelId;
    // What the statistic records.
    std::optional<std::string> requestId;
    std::string errCode;
};

// `method` is the kit's name of the call, `transportCode` the connector's code.
PushChannelReply interpretPushChannelReply(std::string_view method, int transportCode,
                                           std::span<const std::uint8_t> body);

} // namespace tov

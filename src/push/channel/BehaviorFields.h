// The keys of a record's stored form and the helpers the record kinds share.
#pragma once

#include "foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class Behavior;

inline constexpr std::string_view kActionNameKey = "action_name";
inline constexpr std::string_view kRequestIdKey = "request_id";
inline constexpr std::string_view kTimestampKey = "timestamp";
inline constexpr std::string_view kNetworkStatusKey = "network_status";
inline constexpr std::string_view kErrCodeKey = "err_code";
inline constexpr std::string_view kMsgLenKey = "msg_len";

namespace behavior {

// The stored form in key order, with the entries of the record's kind.
fd::Value storedForm(const Behavior& record, const std::optional<std::string>& requestId,
                     const std::optional<std::string>& errCode, const std::optional<std::string>& msgLen);

} // namespace behavior

} // namespace tov

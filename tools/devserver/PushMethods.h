// The push-channel service the client binds its device token with: form
// posts to "/rest/channel/<channel id or "channel">" whose "method" is
// "bind", "unbind", "settags", "deltags" or "listags". Each call carries
// "timestamp" and "vcode" (the lower-case MD5 of the timestamp followed by
// the salt, that text percent-escaped first) and the application's
// credentials: "apikey", or "access_token", or "login_ticket" with "appid".
//
// Replies are JSON objects: {"request_id":N,"response_params":{...}} on
// success, {"request_id":N,"error_code":C,"error_msg":"..."} on failure.
// A bind keeps one channel per application and device token, so binding the
// same token again gives the same ids.
#pragma once

#include "devserver/Database.h"
#include "devserver/Envelope.h"
#include "devserver/FormDecoding.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// The key the demo application ships with; other keys are refused.
inline constexpr std::string_view kDemoPushApiKey = "TovDemoPushKey8r2LmQ5wX3";
inline constexpr std::string_view kPushVcodeSalt = "qmtz";
// The path segment of calls made before a channel id is known.
inline constexpr std::string_view kNoChannelSegment = "channel";

enum class PushErrorCode : std::int64_t {
    Internal = 30600,
    UnknownMethod = 30601,
    BadParameter = 30602,
    BadCredentials = 30603,
    BadVcode = 30604,
    NoSuchChannel = 30605,
};

// Creates the service's tables unless they exist.
fd::ErrorOr<void> preparePushChannelTables(Database& db);

// The "vcode" of a timestamp text.
std::string pushVcode(std::string_view timestamp, std::string_view salt = kPushVcodeSalt);

// Answers one call. `channel` is the path's last segment; `form` the decoded
// body, or the reason it could not be read. The caller keeps other threads
// off the database meanwhile.
Reply pushChannelReply(Database& db, std::string_view channel, const fd::ErrorOr<std::vector<FormField>>& form,
                       fd::Date now);

} // namespace tov::devserver

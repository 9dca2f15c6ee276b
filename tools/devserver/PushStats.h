// The push statistics upload ("/pushlog"): its "stats" field read back into
// the document the client built, and the service's answers.
#pragma once

#include "devserver/Envelope.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// The most bytes a decompressed statistics document may have.
inline constexpr std::size_t kMaxStatsDocumentBytes = 4 * 1024 * 1024;
// The code of a "stats" field that does not decode.
inline constexpr std::int64_t kBadStatsCode = 30700;

// The gzip stream of a "stats" value (already percent-decoded): Base64, with
// the stream's first two bytes 1F 8B sent as 75 7B. BadBody when it is not.
fd::ErrorOr<std::vector<std::uint8_t>> statsGzipBytes(std::string_view stats);
// The JSON object inside a "stats" value. BadBody when any step fails or the
// document outgrows kMaxStatsDocumentBytes.
fd::ErrorOr<fd::Value> decodeStats(std::string_view stats);

// The answer to an upload whose form is `body`: {"error_code":0}, or the
// failure's code and message with status 400.
Reply pushLogReply(std::string_view body);

} // namespace tov::devserver

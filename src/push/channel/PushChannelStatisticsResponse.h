// The statistics service's answer to one upload: 0 on success, 50009 when
// statistics are to be switched off, -1 when there was no usable answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tov {

inline constexpr std::int64_t kStatisticsNoAnswer = -1;
inline constexpr std::int64_t kStatisticsSwitchedOff = 50009;

class PushChannelStatisticsResponse {
public:
    // Reads a reply body: the integer value of "error_code", with "error_msg"
    // when it is not 0; -1 when the body is not a JSON object holding "error_code".
    static PushChannelStatisticsResponse fromReplyData(std::span<const std::uint8_t> body);

    std::int64_t errorCode = 0;
    std::optional<std::string> errorMessage;
};

} // namespace tov

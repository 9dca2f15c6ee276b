// Time stamps of chat messages: now as seconds text, and month-day or
// year-month texts of a time given in seconds or milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace tov {

class NSTimeUtil {
public:
    NSTimeUtil() = delete;

    // Seconds since 1970 with six decimals.
    static std::string getNowTime();
    // "%d月%d日" and "%d年%d月" of the time; from 1001000000000 on it counts as milliseconds.
    static std::string getMDStr(std::int64_t time);
    static std::string getYMStr(std::int64_t time);
};

} // namespace tov

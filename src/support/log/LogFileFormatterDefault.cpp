// The file logger's default line.
#include "support/log/LogFileFormatterDefault.h"

namespace tov {

namespace {

LogDateText dateTextFor(std::shared_ptr<const fd::DateFormatter> dateFormatter)
{
    if (dateFormatter)
        return LogDateText(std::move(dateFormatter));
    return LogDateText("yyyy/MM/dd HH:mm:ss:SSS");
}

} // namespace

LogFileFormatterDefault::LogFileFormatterDefault(std::shared_ptr<const fd::DateFormatter> dateFormatter)
    : dateText_(dateTextFor(std::move(dateFormatter)))
{}

FormattedLog LogFileFormatterDefault::formatLogMessage(const LogMessage& message)
{
    constexpr std::size_t kDateRoom = 32; // "yyyy/MM/dd HH:mm:ss:SSS" and some
    std::string line;
    line.reserve(kDateRoom + 2 + message.logMsg.size() + 1); // and the line end the logger adds
    dateText_.appendTo(line, message.timestamp);
    line += "  ";
    line += message.logMsg;
    return line;
}

} // namespace tov

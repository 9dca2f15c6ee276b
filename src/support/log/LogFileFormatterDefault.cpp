// The file logger's default line.
#include "support/log/LogFileFormatterDefault.h"

namespace tov {

LogFileFormatterDefault::LogFileFormatterDefault(std::shared_ptr<const fd::DateFormatter> dateFormatter)
    : dateFormatter_(std::move(dateFormatter))
{
    if (dateFormatter_)
        return;
    if (auto made = fd::DateFormatter::shared("yyyy/MM/dd HH:mm:ss:SSS"))
        dateFormatter_ = *made;
}

FormattedLog LogFileFormatterDefault::formatLogMessage(const LogMessage& message)
{
    std::string line = dateFormatter_ ? dateFormatter_->string(message.timestamp) : std::string();
    line += "  ";
    line += message.logMsg;
    return line;
}

} // namespace tov

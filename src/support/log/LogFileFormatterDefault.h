// The file logger's default line: date "yyyy/MM/dd HH:mm:ss:SSS", two spaces, text.
#pragma once

#include "foundation/DateFormat.h"
#include "support/log/LogDateText.h"
#include "support/log/LogFormatter.h"

#include <memory>

namespace tov {

class LogFileFormatterDefault : public LogFormatter {
public:
    // A null formatter means the default pattern in the local zone.
    explicit LogFileFormatterDefault(std::shared_ptr<const fd::DateFormatter> dateFormatter = nullptr);

    FormattedLog formatLogMessage(const LogMessage& message) override;

private:
    LogDateText dateText_;
};

} // namespace tov

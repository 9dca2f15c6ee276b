// The contract of a log formatter: it turns a record into the text a logger
// writes, or drops the record.
#pragma once

#include "support/log/LogMessage.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tov {

class Logger;

// What a formatter made of a record: nothing (the logger skips the record),
// the record's own text unchanged, or a new text. Loggers that write a line of
// their own around unformatted texts tell the last two apart.
class FormattedLog {
public:
    static FormattedLog dropped() { return FormattedLog(Kind::Dropped, {}); }
    static FormattedLog unchanged() { return FormattedLog(Kind::Unchanged, {}); }
    FormattedLog(std::string text) : kind_(Kind::Formatted), text_(std::move(text)) {}

    bool isDropped() const { return kind_ == Kind::Dropped; }
    bool isFormatted() const { return kind_ == Kind::Formatted; }
    // The text to write for `message`: the new text or the record's own.
    std::string_view text(const LogMessage& message) const
    {
        return kind_ == Kind::Formatted ? std::string_view(text_) : std::string_view(message.logMsg);
    }

private:
    enum class Kind { Dropped, Unchanged, Formatted };
    FormattedLog(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

class LogFormatter {
public:
    virtual ~LogFormatter() = default;

    virtual FormattedLog formatLogMessage(const LogMessage& message) = 0;
    virtual void didAddToLogger(Logger&) {}
    virtual void willRemoveFromLogger(Logger&) {}
};

} // namespace tov

// The contract of a logger installed in the logging core. Every operation but
// the formatter accessors runs on the logger's own serial queue.
#pragma once

#include "dispatch/Queue.h"
#include "foundation/Object.h"
#include "support/log/LogFormatter.h"
#include "support/log/LogMessage.h"

#include <string>

namespace tov {

class Logger {
public:
    virtual ~Logger() = default;

    virtual void logMessage(const fd::Ref<LogMessage>& message) = 0;
    virtual fd::Ref<LogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(fd::Ref<LogFormatter> formatter) = 0;

    virtual void didAddLogger() {}
    virtual void willRemoveLogger() {}
    virtual void flush() {}
    // The queue the core feeds this logger on; null lets the core make one
    // labelled with loggerName().
    virtual fd::Ref<dispatch::Queue> loggerQueue() { return nullptr; }
    virtual std::string loggerName() { return {}; }
};

} // namespace tov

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
    // The core hands records in runs: between these two calls a logger may
    // hold what it writes and put it out at once at the end of the run (one
    // system call, not one per record). Records that reach logMessage()
    // outside a run are written as they come.
    virtual void willLogBatch() {}
    virtual void didLogBatch() {}
    // The queue the core feeds this logger on; null lets the core make one
    // labelled with loggerName().
    virtual fd::Ref<dispatch::Queue> loggerQueue() { return nullptr; }
    virtual std::string loggerName() { return {}; }
};

} // namespace tov

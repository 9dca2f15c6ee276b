// Base of every logger: owns the logger's serial queue and guards its
// formatter, which is read and changed only on that queue (reached through the
// logging queue first). Loggers live in fd::Ref: queued work keeps them alive.
#pragma once

#include "dispatch/Queue.h"
#include "foundation/Object.h"
#include "support/log/Logger.h"

#include <string>
#include <utility>

namespace tov {

class AbstractLogger : public fd::Object, public Logger {
public:
    // The queue is labelled with `loggerName`.
    explicit AbstractLogger(std::string loggerName);
    ~AbstractLogger() override;

    // Does nothing; subclasses write.
    void logMessage(const fd::Ref<LogMessage>& message) override;
    fd::Ref<LogFormatter> logFormatter() override;
    // Returns at once; the change happens on the logger queue.
    void setLogFormatter(fd::Ref<LogFormatter> formatter) override;
    fd::Ref<dispatch::Queue> loggerQueue() override { return loggerQueue_; }
    std::string loggerName() override { return loggerName_; }

    bool isOnGlobalLoggingQueue() const;
    bool isOnInternalLoggerQueue() const;

protected:
    enum class WhenOnLoggerQueue { RunAtOnce, Queue };

    // Reads a setting on the logger queue, reached through the logging queue.
    // Called from the logger queue itself it reads in place rather than wait
    // on itself.
    template <class F> auto readSetting(F&& read) -> decltype(read())
    {
        using R = decltype(read());
        if (isOnInternalLoggerQueue())
            return read();
        R result{};
        syncThroughLoggingQueue([&] { result = read(); });
        return result;
    }
    // Runs a change on the logger queue: through the logging queue, or at
    // once when already on the logger queue and `when` says so.
    void changeSetting(dispatch::Block change, WhenOnLoggerQueue when);
    // Runs on the logger queue: at once when already there, else asynchronously.
    void performOnLoggerQueue(dispatch::Block work);

    // What the formatter makes of the record; without one, the record's own text.
    FormattedLog format(const LogMessage& message);

    // Keeps the logger alive for work queued on its behalf (null for a logger
    // that no fd::Ref owns: its owner then keeps it alive).
    fd::Ref<fd::Object> keepAlive();

    // Touched on the logger queue only (or before the logger is shared).
    fd::Ref<LogFormatter> formatter_;

private:
    void syncThroughLoggingQueue(const dispatch::Block& work);

    const std::string loggerName_;
    const fd::Ref<dispatch::Queue> loggerQueue_;
};

} // namespace tov

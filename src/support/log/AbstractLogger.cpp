// The logger base: its queue, its formatter and the queue hops of settings.
#include "support/log/AbstractLogger.h"

#include "support/log/LogCore.h"

namespace tov {

// Gives each logger its own serial queue and confines its settings to it. Reads and changes made
// elsewhere pass through the shared logging queue first, so they line up behind work already
// queued there, while a read made on the logger queue happens in place rather than wait on itself.
// Queued work holds a reference to a logger owned by fd::Ref, so `this` stays valid until the work
// has run.
AbstractLogger::AbstractLogger(std::string loggerName)
    : loggerName_(std::move(loggerName)), loggerQueue_(dispatch::Queue::serial(loggerName_))
{
    loggerQueue_->setSpecific(this, this);
}

AbstractLogger::~AbstractLogger()
{
    // The queue may outlive the logger (a caller may hold it): forget the key.
    loggerQueue_->setSpecific(this, nullptr);
}

void AbstractLogger::logMessage(const fd::Ref<LogMessage>&) {}

fd::Ref<fd::Object> AbstractLogger::keepAlive()
{
    return weak_from_this().lock();
}

FormattedLog AbstractLogger::format(const LogMessage& message)
{
    return formatter_ ? formatter_->formatLogMessage(message) : FormattedLog::unchanged();
}

bool AbstractLogger::isOnGlobalLoggingQueue() const
{
    return LogCore::isOnLoggingQueue();
}

bool AbstractLogger::isOnInternalLoggerQueue() const
{
    return dispatch::Queue::currentSpecific(this) == this;
}

void AbstractLogger::syncThroughLoggingQueue(const dispatch::Block& work)
{
    // A sync onto the queue this code already runs on would never return, so only the inner hop is
    // left.
    if (isOnGlobalLoggingQueue()) {
        loggerQueue_->sync(work);
        return;
    }
    LogCore::loggingQueue()->sync([&] { loggerQueue_->sync(work); });
}

void AbstractLogger::changeSetting(dispatch::Block change, WhenOnLoggerQueue when)
{
    // With `Queue` the change is deferred even on the logger queue; only `RunAtOnce` skips the
    // hops.
    if (when == WhenOnLoggerQueue::RunAtOnce && isOnInternalLoggerQueue()) {
        change();
        return;
    }
    LogCore::loggingQueue()->async(
        [keep = keepAlive(), queue = loggerQueue_, change = std::move(change)]() mutable {
            queue->async([keep, change = std::move(change)] { change(); });
        });
}

void AbstractLogger::performOnLoggerQueue(dispatch::Block work)
{
    // Skips the logging queue, so this work does not wait for what is still queued there.
    if (isOnInternalLoggerQueue()) {
        work();
        return;
    }
    loggerQueue_->async([keep = keepAlive(), work = std::move(work)] { work(); });
}

fd::Ref<LogFormatter> AbstractLogger::logFormatter()
{
    return readSetting([this] { return formatter_; });
}

void AbstractLogger::setLogFormatter(fd::Ref<LogFormatter> formatter)
{
    changeSetting(
        [this, formatter = std::move(formatter)] {
            // Setting the same formatter again notifies nobody; otherwise the old one is told
            // before it is replaced and the new one once it is in place.
            if (formatter == formatter_)
                return;
            if (formatter_)
                formatter_->willRemoveFromLogger(*this);
            formatter_ = formatter;
            if (formatter_)
                formatter_->didAddToLogger(*this);
        },
        WhenOnLoggerQueue::Queue);
}

} // namespace tov

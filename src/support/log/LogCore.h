// The logging core: takes log statements from any thread and hands each record,
// through the one serial queue "logcore.queue", to every installed logger on
// the logger's own queue. It also keeps the per-class log levels.
//
// Order of queues: the logging queue first, a logger queue second, never the
// reverse. flushLog(), synchronous statements and the synchronous setting
// readers of loggers must not be called from the logging queue or a logger
// queue. At most 1000 records wait for their fan-out; a caller beyond that
// blocks until one is done.
//
// Fan-out: every record reaches every logger before the next record goes out,
// and each logger sees records in queue order. Loggers that prove cheap are
// fed one after another on the logging thread; with more than one processor
// the others are fed side by side on their own queues, so loggers must not
// wait on one another. Asynchronous records are taken in runs (Logger's
// willLogBatch/didLogBatch).
#pragma once

#include "dispatch/Queue.h"
#include "foundation/Object.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"
#include "support/log/LogMessage.h"
#include "support/log/Logger.h"

#include <concepts>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

enum class LogDelivery { Synchronous, Asynchronous };

// A runtime class with a log level of its own declares both of these class
// operations and registers through LogCore::registerClass<C>().
template <class C>
concept HasLogCoreLevel = requires(int level) {
    { C::staticClass() } -> std::same_as<const fd::Class&>;
    { C::logCoreLevel() } -> std::convertible_to<int>;
    C::setLogCoreLevel(level);
};

class LogCore {
public:
    LogCore() = delete;

    // Work put on the queue goes behind every record queued before this call
    // (fetch the queue each time: a record queued after an earlier fetch may
    // still be fanned out before work put on that queue later).
    static const fd::Ref<dispatch::Queue>& loggingQueue();

    // Changes take effect on the logging queue, after everything queued before.
    static void addLogger(fd::Ref<Logger> logger);
    static void removeLogger(const fd::Ref<Logger>& logger);
    static void removeAllLoggers();

    // printf-style; a null format logs nothing. The core filters nothing:
    // every installed logger gets every record.
    static void log(LogDelivery delivery, int level, int flag, int context, const char* file, const char* function,
                    int line, const fd::Value& tag, const char* format, ...)
        __attribute__((format(printf, 9, 10)));
    static void logArgs(LogDelivery delivery, int level, int flag, int context, const char* file,
                        const char* function, int line, const fd::Value& tag, const char* format, va_list args)
        __attribute__((format(printf, 9, 0)));
    // A synchronous caller returns once every logger has had the record.
    static void queueLogMessage(fd::Ref<LogMessage> message, LogDelivery delivery);

    // Returns when every record queued before has reached every logger and
    // every logger's flush() has finished.
    static void flushLog();

    // ---- per-class log levels ----
    template <HasLogCoreLevel C> static void registerClass()
    {
        registerClass(C::staticClass(), [] { return static_cast<int>(C::logCoreLevel()); },
                      [](int level) { C::setLogCoreLevel(level); });
    }
    static bool isRegisteredClass(const fd::Class& cls);
    // In the order of registration.
    static std::vector<const fd::Class*> registeredClasses();
    static std::vector<std::string> registeredClassNames();
    // -1 for a class that is not registered (or a name no class bears).
    static int logLevelForClass(const fd::Class& cls);
    static int logLevelForClassWithName(std::string_view name);
    static void setLogLevel(int level, const fd::Class& cls);
    static void setLogLevel(int level, std::string_view className);

    // Test seam for the processor count, read once at start-up as the number of
    // processors this process may run on; 0 counts as 1. Below 2 the fan-out
    // feeds the loggers one after another.
    static void setReportedProcessorCount(unsigned count);

private:
    friend class AbstractLogger;
    static bool isOnLoggingQueue();
    static void registerClass(const fd::Class& cls, int (*get)(), void (*set)(int));
};

} // namespace tov

// The logging core's state, queueing, fan-out, flush and per-class levels.
#include "support/log/LogCore.h"

#include "dispatch/Group.h"
#include "dispatch/Immortal.h"
#include "dispatch/Semaphore.h"
#include "foundation/NotificationCenter.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tov {

namespace {

constexpr long kQueueBound = 1000;
constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";

// Its address marks the logging queue (queue-specific key and value).
char gLoggingQueueKey;

struct LoggerNode {
    fd::Ref<Logger> logger;
    fd::Ref<dispatch::Queue> loggerQueue;
};

struct ClassLevel {
    const fd::Class* cls;
    int (*get)();
    void (*set)(int);
};

struct CoreState {
    CoreState()
    {
        loggers.reserve(4);
        loggingQueue->setSpecific(&gLoggingQueueKey, &gLoggingQueueKey);
        long reported = ::sysconf(_SC_NPROCESSORS_CONF);
        processorCount.store(reported > 0 ? static_cast<unsigned>(reported) : 1);
    }

    // Touched only on the logging queue.
    std::vector<LoggerNode> loggers;
    const fd::Ref<dispatch::Queue> loggingQueue = dispatch::Queue::serial("logcore.queue");
    const fd::Ref<dispatch::Group> group = dispatch::Group::make();
    const fd::Ref<dispatch::Semaphore> queueSemaphore = dispatch::Semaphore::make(kQueueBound);
    std::atomic<unsigned> processorCount{1};

    std::mutex classesMutex;
    std::vector<ClassLevel> classes;
};

CoreState& core()
{
    static dispatch::detail::Immortal<CoreState> state;
    // Observed once the state exists, so that a flush on termination finds it.
    static const bool observing = [] {
        fd::NotificationCenter::defaultCenter().addObserver(kWillTerminateNotification, fd::Value(),
                                                            [](const fd::Notification&) { LogCore::flushLog(); });
        return true;
    }();
    (void)observing;
    return state.get();
}

// On the logging queue.
void fanOut(const fd::Ref<LogMessage>& message)
{
    CoreState& s = core();
    const std::vector<LoggerNode>& nodes = s.loggers;
    auto feed = [&message](const LoggerNode& node) {
        node.loggerQueue->sync([&] { node.logger->logMessage(message); });
    };
    if (s.processorCount.load(std::memory_order_relaxed) < 2 || nodes.size() == 1) {
        // One logger gains nothing from the group: feeding it in place keeps
        // the same order and saves a hand-off to another thread.
        for (const LoggerNode& node : nodes)
            feed(node);
    } else if (!nodes.empty()) {
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            s.group->async(nodes[i].loggerQueue,
                           [logger = nodes[i].logger, message] { logger->logMessage(message); });
        }
        // The last one runs here while the others run on their queues.
        feed(nodes.back());
        s.group->wait();
    }
    s.queueSemaphore->signal();
}

void flushLoggers()
{
    CoreState& s = core();
    for (const LoggerNode& node : s.loggers)
        s.group->async(node.loggerQueue, [logger = node.logger] { logger->flush(); });
    s.group->wait();
}

void addNode(const fd::Ref<Logger>& logger)
{
    fd::Ref<dispatch::Queue> queue = logger->loggerQueue();
    if (!queue)
        queue = dispatch::Queue::serial(logger->loggerName());
    core().loggers.push_back(LoggerNode{logger, queue});
    queue->async([logger] { logger->didAddLogger(); });
}

void removeNode(const fd::Ref<Logger>& logger)
{
    std::vector<LoggerNode>& nodes = core().loggers;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->logger != logger)
            continue;
        it->loggerQueue->async([logger] { logger->willRemoveLogger(); });
        nodes.erase(it);
        return;
    }
}

void removeAllNodes()
{
    std::vector<LoggerNode>& nodes = core().loggers;
    for (const LoggerNode& node : nodes)
        node.loggerQueue->async([logger = node.logger] { logger->willRemoveLogger(); });
    nodes.clear();
}

const ClassLevel* findClassLocked(CoreState& s, const fd::Class* cls)
{
    for (const ClassLevel& entry : s.classes)
        if (entry.cls == cls)
            return &entry;
    return nullptr;
}

} // namespace

const fd::Ref<dispatch::Queue>& LogCore::loggingQueue()
{
    return core().loggingQueue;
}

bool LogCore::isOnLoggingQueue()
{
    core();
    return dispatch::Queue::currentSpecific(&gLoggingQueueKey) != nullptr;
}

void LogCore::addLogger(fd::Ref<Logger> logger)
{
    if (!logger)
        return;
    core().loggingQueue->async([logger = std::move(logger)] { addNode(logger); });
}

void LogCore::removeLogger(const fd::Ref<Logger>& logger)
{
    if (!logger)
        return;
    core().loggingQueue->async([logger] { removeNode(logger); });
}

void LogCore::removeAllLoggers()
{
    core().loggingQueue->async([] { removeAllNodes(); });
}

void LogCore::log(LogDelivery delivery, int level, int flag, int context, const char* file, const char* function,
                  int line, const fd::Value& tag, const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    logArgs(delivery, level, flag, context, file, function, line, tag, format, args);
    va_end(args);
}

void LogCore::logArgs(LogDelivery delivery, int level, int flag, int context, const char* file,
                      const char* function, int line, const fd::Value& tag, const char* format, va_list args)
{
    if (!format)
        return;
    // Most statements fit the stack buffer: one exact allocation for the text.
    char buffer[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    queueLogMessage(fd::make<LogMessage>(std::move(text), level, flag, context, file, function, line, tag, 0),
                    delivery);
}

void LogCore::queueLogMessage(fd::Ref<LogMessage> message, LogDelivery delivery)
{
    if (!message)
        return;
    CoreState& s = core();
    s.queueSemaphore->wait();
    if (delivery == LogDelivery::Asynchronous) {
        s.loggingQueue->async([message = std::move(message)] { fanOut(message); });
        return;
    }
    s.loggingQueue->sync([&message] { fanOut(message); });
}

void LogCore::flushLog()
{
    core().loggingQueue->sync([] { flushLoggers(); });
}

void LogCore::setReportedProcessorCount(unsigned count)
{
    core().processorCount.store(count > 0 ? count : 1);
}

// ---- per-class log levels ----

void LogCore::registerClass(const fd::Class& cls, int (*get)(), void (*set)(int))
{
    CoreState& s = core();
    std::lock_guard lock(s.classesMutex);
    if (!findClassLocked(s, &cls))
        s.classes.push_back(ClassLevel{&cls, get, set});
}

bool LogCore::isRegisteredClass(const fd::Class& cls)
{
    CoreState& s = core();
    std::lock_guard lock(s.classesMutex);
    return findClassLocked(s, &cls) != nullptr;
}

std::vector<const fd::Class*> LogCore::registeredClasses()
{
    CoreState& s = core();
    std::lock_guard lock(s.classesMutex);
    std::vector<const fd::Class*> result;
    result.reserve(s.classes.size());
    for (const ClassLevel& entry : s.classes)
        result.push_back(entry.cls);
    return result;
}

std::vector<std::string> LogCore::registeredClassNames()
{
    std::vector<std::string> names;
    for (const fd::Class* cls : registeredClasses())
        names.push_back(cls->name());
    return names;
}

int LogCore::logLevelForClass(const fd::Class& cls)
{
    int (*get)() = nullptr;
    {
        CoreState& s = core();
        std::lock_guard lock(s.classesMutex);
        if (const ClassLevel* entry = findClassLocked(s, &cls))
            get = entry->get;
    }
    return get ? get() : -1;
}

int LogCore::logLevelForClassWithName(std::string_view name)
{
    const fd::Class* cls = fd::Class::named(name);
    return cls ? logLevelForClass(*cls) : -1;
}

void LogCore::setLogLevel(int level, const fd::Class& cls)
{
    void (*set)(int) = nullptr;
    {
        CoreState& s = core();
        std::lock_guard lock(s.classesMutex);
        if (const ClassLevel* entry = findClassLocked(s, &cls))
            set = entry->set;
    }
    if (set)
        set(level);
}

void LogCore::setLogLevel(int level, std::string_view className)
{
    if (const fd::Class* cls = fd::Class::named(className))
        setLogLevel(level, *cls);
}

} // namespace tov

// The logging core's state, queueing, fan-out, flush and per-class levels.
#include "support/log/LogCore.h"

#include "dispatch/Group.h"
#include "dispatch/Immortal.h"
#include "dispatch/Semaphore.h"
#include "foundation/NotificationCenter.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tov {

namespace {

constexpr int kQueueBound = 1000;
constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";
// A drain hands the logging thread back after this many records while callers
// keep adding to it, so other work of the worker pool gets a turn.
constexpr int kDrainTurn = 256;
// A logger whose mean cost per record stays below this is fed in sequence on
// the logging thread; a slower one is handed its record on its own queue, in
// parallel with the others (a hand-off costs a thread wake-up, some µs).
constexpr std::int64_t kCheapLoggerNs = 10000;

// Its address marks the logging queue (queue-specific key and value).
char gLoggingQueueKey;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct LoggerNode {
    fd::Ref<Logger> logger;
    fd::Ref<dispatch::Queue> loggerQueue;
    // Running mean of what one record costs the logger (ns); a new logger
    // counts as slow until it has shown otherwise.
    std::shared_ptr<std::atomic<std::int64_t>> cost = std::make_shared<std::atomic<std::int64_t>>(4 * kCheapLoggerNs);

    void note(std::int64_t ns) const
    {
        std::int64_t mean = cost->load(std::memory_order_relaxed);
        cost->store(mean + (ns - mean) / 8, std::memory_order_relaxed);
    }
    bool cheap() const { return cost->load(std::memory_order_relaxed) < kCheapLoggerNs; }
};

struct ClassLevel {
    const fd::Class* cls;
    int (*get)();
    void (*set)(int);
};

// One queued asynchronous record and the drain that fans it out.
struct Pending {
    fd::Ref<LogMessage> message;
    std::uint64_t drain = 0;
};

// Statements' records are kept for use again once the last reference to
// them goes: a caller then allocates neither the record nor, mostly, its
// text. The pool owns them for good; free ones form a lock-free stack of
// indices (the count in the head's high half keeps a stale pop from
// succeeding). The control block of a record's reference is freed on the
// caller's thread, when the next reference to the record is made.
constexpr std::uint32_t kPooledRecords = kQueueBound + 64;
constexpr std::uint32_t kNoRecord = 0xffffffffu;
constexpr std::size_t kKeptTextCapacity = 1024;

class RecordPool {
public:
    RecordPool()
    {
        for (auto& n : next_)
            n.store(kNoRecord, std::memory_order_relaxed);
    }

    // A free record and its index, or a new one while the pool has room;
    // {kNoRecord, nullptr} when every record is in use.
    std::pair<std::uint32_t, LogMessage*> take()
    {
        std::uint64_t head = head_.load(std::memory_order_acquire);
        while (indexOf(head) != kNoRecord) {
            const std::uint32_t i = indexOf(head);
            const std::uint64_t popped = (head & ~std::uint64_t{0xffffffffu}) + (std::uint64_t{1} << 32) +
                                         next_[i].load(std::memory_order_relaxed);
            if (head_.compare_exchange_weak(head, popped, std::memory_order_acquire, std::memory_order_acquire))
                return {i, records_[i].get()};
        }
        return {kNoRecord, nullptr};
    }

    // Claims a never used index, for a record the caller then puts there.
    std::uint32_t claim()
    {
        if (created_.load(std::memory_order_relaxed) >= kPooledRecords)
            return kNoRecord;
        const std::uint32_t i = created_.fetch_add(1, std::memory_order_relaxed);
        return i < kPooledRecords ? i : kNoRecord;
    }

    void place(std::uint32_t i, std::unique_ptr<LogMessage> record) { records_[i] = std::move(record); }

    void give(std::uint32_t i)
    {
        LogMessage& record = *records_[i];
        record.tag = fd::Value(); // what the statement named does not outlive it
        if (record.logMsg.capacity() > kKeptTextCapacity)
            record.logMsg = std::string();
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        for (;;) {
            next_[i].store(indexOf(head), std::memory_order_relaxed);
            const std::uint64_t pushed = (head & ~std::uint64_t{0xffffffffu}) + (std::uint64_t{1} << 32) + i;
            if (head_.compare_exchange_weak(head, pushed, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    }

private:
    static std::uint32_t indexOf(std::uint64_t head) { return static_cast<std::uint32_t>(head); }

    std::atomic<std::uint64_t> head_{kNoRecord};
    std::atomic<std::uint32_t> created_{0};
    std::atomic<std::uint32_t> next_[kPooledRecords];
    std::unique_ptr<LogMessage> records_[kPooledRecords];
};

RecordPool& recordPool()
{
    static dispatch::detail::Immortal<RecordPool> pool;
    return pool.get();
}

// The deleter of a pooled record's references: the record goes back.
struct Recycle {
    std::uint32_t index;
    void operator()(LogMessage*) const { recordPool().give(index); }
};

unsigned usableProcessors()
{
    // The processors this process may run on: parallel fan-out gains nothing
    // when the process is held to one of the host's processors.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long reported = ::sysconf(_SC_NPROCESSORS_CONF);
    return reported > 0 ? static_cast<unsigned>(reported) : 0;
}

struct CoreState {
    CoreState()
    {
        loggers.reserve(4);
        loggingQueue->setSpecific(&gLoggingQueueKey, &gLoggingQueueKey);
        unsigned count = usableProcessors();
        processorCount.store(count > 0 ? count : 1);
    }

    // Touched only on the logging queue.
    std::vector<LoggerNode> loggers;
    std::vector<const LoggerNode*> cheapScratch;
    const fd::Ref<dispatch::Queue> loggingQueue = dispatch::Queue::serial("logcore.queue");
    const fd::Ref<dispatch::Group> group = dispatch::Group::make();
    std::atomic<unsigned> processorCount{1};

    // The bound and the asynchronous records waiting for their fan-out. Rather
    // than one task on the logging queue per record, a record joins the open
    // drain: one task that fans out every record given to it, in order. Any
    // other work put on the logging queue closes the open drain first, so a
    // record queued after that work gets a drain of its own behind it.
    std::mutex pendingMutex;
    // Callers blocked at the bound wait here (a wait of the dispatch layer, so
    // that the layer sees them as blocked).
    const fd::Ref<dispatch::Semaphore> slotFreed = dispatch::Semaphore::make(0);
    int waitingForSlot = 0;
    int outstanding = 0; // queued and not yet fanned out, both deliveries
    Pending ring[kQueueBound];
    std::size_t ringHead = 0;
    std::size_t ringCount = 0;
    std::uint64_t openDrain = 0; // 0: none open
    std::uint64_t lastDrain = 0;
    // Drain tasks being put on the logging queue, outside the lock: a thread
    // woken by the hand-off then does not find the lock taken. Closing the
    // open drain waits for them, so other work still goes behind the drain.
    std::atomic<int> drainsBeingQueued{0};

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

void closeOpenDrainLocked(CoreState& s, std::unique_lock<std::mutex>& lock)
{
    while (s.drainsBeingQueued.load(std::memory_order_acquire) > 0) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    s.openDrain = 0;
}

void closeOpenDrain(CoreState& s)
{
    std::unique_lock lock(s.pendingMutex);
    closeOpenDrainLocked(s, lock);
}

void takeSlot(CoreState& s, std::unique_lock<std::mutex>& lock)
{
    while (s.outstanding >= kQueueBound) {
        ++s.waitingForSlot;
        lock.unlock();
        s.slotFreed->wait();
        lock.lock();
    }
    ++s.outstanding;
}

void releaseSlots(CoreState& s, int count)
{
    int wake = 0;
    {
        std::lock_guard lock(s.pendingMutex);
        s.outstanding -= count;
        wake = std::min(count, s.waitingForSlot);
        s.waitingForSlot -= wake;
    }
    while (wake-- > 0)
        s.slotFreed->signal();
}

void releaseSlot(CoreState& s)
{
    releaseSlots(s, 1);
}

// The logger's work, on the thread it is called on, with what it cost noted.
void logTimed(const LoggerNode& node, const fd::Ref<LogMessage>& message)
{
    const std::int64_t start = nowNs();
    node.logger->logMessage(message);
    node.note(nowNs() - start);
}

// Runs the logger's work on its queue and notes what it cost.
void feedTimed(const LoggerNode& node, const fd::Ref<LogMessage>& message)
{
    node.loggerQueue->sync([&] { logTimed(node, message); });
}

// On the logging queue. Every logger has the record before the next record
// goes out. Cheap loggers are fed one after another right here: a hand-off to
// another thread costs more than their work. Slow ones, with more than one
// processor, get the record on their own queue, side by side.
void fanOut(const fd::Ref<LogMessage>& message)
{
    CoreState& s = core();
    const std::vector<LoggerNode>& nodes = s.loggers;
    if (nodes.empty())
        return;
    if (nodes.size() == 1 || s.processorCount.load(std::memory_order_relaxed) < 2) {
        for (const LoggerNode& node : nodes)
            node.loggerQueue->sync([&] { node.logger->logMessage(message); });
        return;
    }
    // Decided once per record: a handed-off logger's cost changes while it runs.
    const LoggerNode* inlineSlow = nullptr;
    bool handedOff = false;
    std::vector<const LoggerNode*>& cheap = s.cheapScratch;
    cheap.clear();
    for (const LoggerNode& node : nodes) {
        if (node.cheap()) {
            cheap.push_back(&node);
        } else if (!inlineSlow) {
            // One slow logger runs here while the others run on their queues.
            inlineSlow = &node;
        } else {
            s.group->async(node.loggerQueue, [node, message] { logTimed(node, message); });
            handedOff = true;
        }
    }
    for (const LoggerNode* node : cheap)
        feedTimed(*node, message);
    if (inlineSlow)
        feedTimed(*inlineSlow, message);
    if (handedOff)
        s.group->wait();
}

// One logger alone needs no lock step: its records of one turn are fed within
// one visit of its queue.
void fanOutAlone(const LoggerNode& node, const Pending* batch, std::size_t count)
{
    node.loggerQueue->sync([&] {
        node.logger->willLogBatch();
        for (std::size_t i = 0; i < count; ++i)
            node.logger->logMessage(batch[i].message);
        node.logger->didLogBatch();
    });
}

// Several loggers: each record reaches every logger before the next goes out.
void fanOutInStep(const Pending* batch, std::size_t count)
{
    CoreState& s = core();
    for (const LoggerNode& node : s.loggers)
        node.loggerQueue->sync([&] { node.logger->willLogBatch(); });
    for (std::size_t i = 0; i < count; ++i)
        fanOut(batch[i].message);
    for (const LoggerNode& node : s.loggers)
        node.loggerQueue->sync([&] { node.logger->didLogBatch(); });
}

void drain(std::uint64_t id);

// Puts drain `id` on the logging queue, behind whatever waits there. Called
// with the pending lock held; releases it.
void queueDrain(CoreState& s, std::unique_lock<std::mutex>& lock, std::uint64_t id)
{
    s.drainsBeingQueued.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    s.loggingQueue->async([id] { drain(id); });
    s.drainsBeingQueued.fetch_sub(1, std::memory_order_release);
}

// On the logging queue: fans out the records of drain `id`, in order.
void drain(std::uint64_t id)
{
    CoreState& s = core();
    constexpr std::size_t kTake = 64;
    Pending batch[kTake];
    bool yielded = false;
    for (std::size_t done = 0;;) {
        std::size_t count = 0;
        {
            std::unique_lock lock(s.pendingMutex);
            const bool more = s.ringCount > 0 && s.ring[s.ringHead].drain == id;
            if (!more && s.openDrain == id && !yielded) {
                // The caller whose record woke this thread is likely about
                // to queue more: let it, rather than close and be woken again.
                yielded = true;
                lock.unlock();
                std::this_thread::yield();
                continue;
            }
            if (!more) {
                if (s.openDrain == id)
                    s.openDrain = 0;
                return;
            }
            if (done >= static_cast<std::size_t>(kDrainTurn) && s.openDrain == id) {
                // Still open, so nothing else was queued since: the rest may
                // wait behind other work of the pool.
                queueDrain(s, lock, id);
                return;
            }
            for (; count < kTake && s.ringCount > 0 && s.ring[s.ringHead].drain == id; ++count) {
                batch[count] = std::move(s.ring[s.ringHead]);
                s.ringHead = (s.ringHead + 1) % kQueueBound;
                --s.ringCount;
            }
        }
        if (s.loggers.size() == 1)
            fanOutAlone(s.loggers.front(), batch, count);
        else if (!s.loggers.empty())
            fanOutInStep(batch, count);
        // The run's slots come back together: a caller waiting at the bound
        // is woken once a run, not once a record (each wake-up is a thread
        // switch, which on one processor stalls the fan-out it waits for).
        releaseSlots(s, static_cast<int>(count));
        for (std::size_t i = 0; i < count; ++i)
            batch[i].message = nullptr;
        done += count;
    }
}

void flushLoggers()
{
    CoreState& s = core();
    for (const LoggerNode& node : s.loggers)
        s.group->async(node.loggerQueue, [logger = node.logger] { logger->flush(); });
    s.group->wait(); // also the add and remove notices still queued
}

void addNode(const fd::Ref<Logger>& logger)
{
    fd::Ref<dispatch::Queue> queue = logger->loggerQueue();
    if (!queue)
        queue = dispatch::Queue::serial(logger->loggerName());
    core().loggers.push_back(LoggerNode{logger, queue});
    // In the group, so a flush also waits for the notice.
    core().group->async(queue, [logger] { logger->didAddLogger(); });
}

void removeNode(const fd::Ref<Logger>& logger)
{
    std::vector<LoggerNode>& nodes = core().loggers;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->logger != logger)
            continue;
        // In the group: a flush waits for it though the node is gone.
        core().group->async(it->loggerQueue, [logger] { logger->willRemoveLogger(); });
        nodes.erase(it);
        return;
    }
}

void removeAllNodes()
{
    std::vector<LoggerNode>& nodes = core().loggers;
    for (const LoggerNode& node : nodes)
        core().group->async(node.loggerQueue, [logger = node.logger] { logger->willRemoveLogger(); });
    nodes.clear();
}

const ClassLevel* findClassLocked(CoreState& s, const fd::Class* cls)
{
    for (const ClassLevel& entry : s.classes)
        if (entry.cls == cls)
            return &entry;
    return nullptr;
}

// The common statements ("%s", "%d", "%u", "%x", "%c", "%%", with the length
// modifiers l, ll and z) without the general printf machinery, which costs a
// caller about as much again as the rest of a statement. -1 for anything
// else (flags, widths, precisions, other conversions) or a text that does not
// fit: the caller then uses vsnprintf, so the text is always printf's.
int formatPlain(char* out, std::size_t capacity, const char* format, va_list args)
{
    char* p = out;
    char* const end = out + capacity - 1; // room for the terminating zero
    auto put = [&](const char* text, std::size_t length) {
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        std::memcpy(p, text, length);
        p += length;
        return true;
    };
    for (const char* f = format; *f;) {
        const char* literal = f;
        while (*f && *f != '%')
            ++f;
        if (!put(literal, static_cast<std::size_t>(f - literal)))
            return -1;
        if (!*f)
            break;
        ++f; // '%'
        enum class Size { Int, Long, LongLong, SizeT } size = Size::Int;
        if (f[0] == 'l' && f[1] == 'l') {
            size = Size::LongLong;
            f += 2;
        } else if (*f == 'l') {
            size = Size::Long;
            ++f;
        } else if (*f == 'z') {
            size = Size::SizeT;
            ++f;
        }
        const char conversion = *f;
        if (!conversion)
            return -1;
        ++f;
        char digits[24];
        std::to_chars_result made{digits, std::errc()};
        switch (conversion) {
        case '%':
            if (size != Size::Int || !put("%", 1))
                return -1;
            continue;
        case 's': {
            if (size != Size::Int)
                return -1;
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            if (!put(text, std::strlen(text)))
                return -1;
            continue;
        }
        case 'c': {
            if (size != Size::Int)
                return -1;
            const char c = static_cast<char>(va_arg(args, int));
            if (!put(&c, 1))
                return -1;
            continue;
        }
        case 'd':
        case 'i': {
            long long value = size == Size::Int        ? va_arg(args, int)
                              : size == Size::Long     ? va_arg(args, long)
                              : size == Size::LongLong ? va_arg(args, long long)
                                                       : va_arg(args, ssize_t);
            made = std::to_chars(digits, digits + sizeof digits, value);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long value = size == Size::Int        ? va_arg(args, unsigned)
                                       : size == Size::Long     ? va_arg(args, unsigned long)
                                       : size == Size::LongLong ? va_arg(args, unsigned long long)
                                                                : va_arg(args, std::size_t);
            made = std::to_chars(digits, digits + sizeof digits, value, conversion == 'x' ? 16 : 10);
            break;
        }
        default: return -1;
        }
        if (!put(digits, static_cast<std::size_t>(made.ptr - digits)))
            return -1;
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

} // namespace

const fd::Ref<dispatch::Queue>& LogCore::loggingQueue()
{
    CoreState& s = core();
    // The caller is about to put work on the queue: later records go behind it.
    closeOpenDrain(s);
    return s.loggingQueue;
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
    loggingQueue()->async([logger = std::move(logger)] { addNode(logger); });
}

void LogCore::removeLogger(const fd::Ref<Logger>& logger)
{
    if (!logger)
        return;
    loggingQueue()->async([logger] { removeNode(logger); });
}

void LogCore::removeAllLoggers()
{
    loggingQueue()->async([] { removeAllNodes(); });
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

void LogCore::logArgs(LogDelivery delivery, int level, int flag, int context, const char* file, const char* function,
                      int line, const fd::Value& tag, const char* format, va_list args)
{
    if (!format)
        return;
    // Most statements fit the stack buffer, and a record used again keeps the
    // storage of its last text.
    char buffer[512];
    va_list copy;
    va_copy(copy, args);
    int n = formatPlain(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) {
        va_copy(copy, args);
        n = std::vsnprintf(buffer, sizeof buffer, format, copy);
        va_end(copy);
    }
    std::string longText;
    std::string_view text;
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        text = std::string_view(buffer, static_cast<std::size_t>(n));
    } else if (n > 0) {
        longText.resize(static_cast<std::size_t>(n));
        std::vsnprintf(longText.data(), longText.size() + 1, format, args);
        text = longText;
    }
    RecordPool& pool = recordPool();
    auto [index, record] = pool.take();
    if (record) {
        record->refill(text, level, flag, context, file, function, line, tag);
        queueLogMessage(fd::Ref<LogMessage>(record, Recycle{index}), delivery);
        return;
    }
    auto made = std::make_unique<LogMessage>(std::string(text), level, flag, context, file, function, line, tag, 0);
    index = pool.claim();
    if (index == kNoRecord) {
        queueLogMessage(fd::Ref<LogMessage>(std::move(made)), delivery);
        return;
    }
    record = made.get();
    pool.place(index, std::move(made));
    queueLogMessage(fd::Ref<LogMessage>(record, Recycle{index}), delivery);
}

void LogCore::queueLogMessage(fd::Ref<LogMessage> message, LogDelivery delivery)
{
    if (!message)
        return;
    CoreState& s = core();
    std::unique_lock lock(s.pendingMutex);
    takeSlot(s, lock);
    if (delivery == LogDelivery::Synchronous) {
        closeOpenDrainLocked(s, lock);
        lock.unlock();
        s.loggingQueue->sync([&message, &s] {
            fanOut(message);
            releaseSlot(s);
        });
        return;
    }
    const bool opens = s.openDrain == 0;
    if (opens)
        s.openDrain = ++s.lastDrain;
    const std::size_t tail = (s.ringHead + s.ringCount) % kQueueBound;
    s.ring[tail] = Pending{std::move(message), s.openDrain};
    ++s.ringCount;
    if (opens)
        queueDrain(s, lock, s.openDrain);
}

void LogCore::flushLog()
{
    loggingQueue()->sync([] { flushLoggers(); });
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

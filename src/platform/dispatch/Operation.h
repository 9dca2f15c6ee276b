// Operations: a unit of work with observable state (ready, executing,
// finished, cancelled), dependencies, a queue priority and a completion
// block. Observers register a callback per key ("isReady", "isExecuting",
// "isFinished", "isCancelled"); a change is announced on the thread that
// made it, after the new value can be read.
//
// A plain operation overrides main(); start() runs it between executing and
// finished, and a cancelled operation finishes without running it. An
// asynchronous operation overrides start() and isAsynchronous(), keeps its
// own state (through setExecuting/setFinished, or its own getters plus
// didChangeValueForKey) and finishes on its own, on any thread.
//
// Not done here: no quality of service, no progress objects; the completion
// block runs once, on a global queue, after the operation has finished;
// starting an operation that is not ready, or twice, is a programming error
// (reported, ignored).
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Clock.h"
#include "dispatch/Waiting.h"
#include "foundation/Object.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {

class OperationQueue;

enum class OperationPriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

class Operation : public fd::Object {
public:
    using ObserverId = std::uint64_t;
    using Observer = std::function<void(Operation&)>;

    static constexpr std::string_view kIsReady = "isReady";
    static constexpr std::string_view kIsExecuting = "isExecuting";
    static constexpr std::string_view kIsFinished = "isFinished";
    static constexpr std::string_view kIsCancelled = "isCancelled";

    Operation() = default;
    ~Operation() override;

    virtual void start();
    virtual void main() {}
    // Marks the operation cancelled (it becomes ready, so a queue can retire it).
    virtual void cancel();
    // Ready when every dependency has finished, or when cancelled.
    virtual bool isReady() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    bool isCancelled() const;
    virtual bool isAsynchronous() const { return false; }
    bool isConcurrent() const { return isAsynchronous(); }
    // An asynchronous operation whose start() only hands its work to another
    // thread (it takes no lock a caller may hold and waits for nothing) may
    // answer true: a queue with a free slot and nothing else waiting to start
    // then starts it on the adding thread, sparing a worker's wake-up.
    virtual bool startOnlyHandsOff() const { return false; }

    // The operation becomes ready only after `op` has finished.
    void addDependency(const fd::Ref<Operation>& op);
    void removeDependency(const fd::Ref<Operation>& op);
    std::vector<fd::Ref<Operation>> dependencies() const;

    OperationPriority queuePriority() const;
    void setQueuePriority(OperationPriority priority);
    // Any integer: the queue orders by the number, so a value above the named
    // ones (a HEAD request's 10) starts before all of them.
    void setQueuePriority(int priority) { setQueuePriority(static_cast<OperationPriority>(priority)); }
    int queuePriorityValue() const { return static_cast<int>(queuePriority()); }

    void setCompletionBlock(Block block);
    Block completionBlock() const;

    WaitResult waitUntilFinished(double timeout = kForever);

    std::string name() const;
    void setName(std::string name);

    ObserverId addObserver(std::string_view key, Observer observer);
    void removeObserver(ObserverId id);

protected:
    // Tells the observers of `key` that its value changed.
    void didChangeValueForKey(std::string_view key);
    // The state behind the default isExecuting() and isFinished(); each change is announced.
    void setExecuting(bool executing);
    void setFinished(bool finished);

private:
    friend class OperationQueue;

    struct ObserverEntry {
        ObserverId id;
        std::string key;
        Observer observer;
    };
    struct Dependency {
        fd::Ref<Operation> op;
        ObserverId observer;
    };

    void finishedChanged();

    mutable std::mutex mutex_;
    detail::Condition cv_;
    detail::Waiters waiters_;
    bool executing_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool completionRan_ = false;
    bool enqueued_ = false;
    std::uint64_t finishSignals_ = 0;
    OperationPriority priority_ = OperationPriority::Normal;
    Block completion_;
    std::string name_;
    std::vector<Dependency> dependencies_;
    std::vector<ObserverEntry> observers_;
    ObserverId nextObserver_ = 1;
};

} // namespace tov::dispatch

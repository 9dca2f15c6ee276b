// Operation queues: start their ready operations, highest queue priority
// first and in the order added within a priority, at most
// maxConcurrentOperationCount at a time, each on a worker thread (the main
// queue: on the main run loop, one at a time). An operation leaves the queue
// when it finishes; an asynchronous one keeps its slot until then. One whose
// start() only hands off (Operation::startOnlyHandsOff) is started on the
// adding thread when it would be the next to start and a slot is free.
//
// Not done here: no quality of service, no underlying dispatch queue, no
// progress; adding an operation that is already in a queue, running or
// finished is a programming error (reported, ignored).
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Operation.h"
#include "dispatch/Waiting.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tov::dispatch {

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    // No limit of its own (the worker pool bounds the threads).
    static constexpr long kDefaultMaxConcurrentOperationCount = -1;

    static fd::Ref<OperationQueue> make(std::string name = {});
    static const fd::Ref<OperationQueue>& mainQueue();
    // The queue whose operation the caller runs; the main queue on the main
    // thread outside any operation; null elsewhere.
    static fd::Ref<OperationQueue> currentQueue();

    explicit OperationQueue(std::string name, bool onMain = false);
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(const fd::Ref<Operation>& op);
    void addOperation(Block block);
    void addOperations(const std::vector<fd::Ref<Operation>>& ops, Wait wait);

    std::vector<fd::Ref<Operation>> operations() const;
    std::size_t operationCount() const;

    long maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(long count);
    void setSuspended(bool suspended);
    bool isSuspended() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

    std::string name() const;
    void setName(std::string name);

private:
    struct Entry {
        fd::Ref<Operation> op;
        std::uint64_t seq;
        bool started = false;
        Operation::ObserverId readyObserver = 0;
        Operation::ObserverId finishedObserver = 0;
    };

    friend void shutdown();
    // Shutdown (main queue): forgets its operations.
    void dropPending();
    void schedule();
    bool startOnAddingThread(const fd::Ref<Operation>& op);
    void run(const fd::Ref<Operation>& op);
    void operationFinished(Operation& op);

    const bool onMain_;
    mutable std::mutex mutex_;
    detail::Condition cv_;
    detail::Waiters waiters_;
    std::string name_;
    std::vector<Entry> entries_;
    std::uint64_t nextSeq_ = 0;
    long max_;
    long executing_ = 0;
    bool suspended_ = false;
};

} // namespace tov::dispatch

// The shared operation queues.
#include "core/threading/NSOperationQueueGlobal.h"

namespace tov {

namespace {

// The limit is set before the queue is handed out, so no operation can start under another limit.
fd::Ref<dispatch::OperationQueue> makeQueue(const char* name, long limit)
{
    auto queue = dispatch::OperationQueue::make(name);
    queue->setMaxConcurrentOperationCount(limit);
    return queue;
}

} // namespace

// Function-local statics: made once, also when threads race for the first use.
const fd::Ref<dispatch::OperationQueue>& NSOperationQueueGlobal::uploadQueue()
{
    // The static keeps the queue until the program ends, so the returned reference stays valid for
    // callers that hold on to it.
    static const auto queue = makeQueue("uploadQueue", 5);
    return queue;
}

const fd::Ref<dispatch::OperationQueue>& NSOperationQueueGlobal::downLoadQueue()
{
    static const auto queue = makeQueue("downLoadQueue", 5);
    return queue;
}

const fd::Ref<dispatch::OperationQueue>& NSOperationQueueGlobal::operationQueue()
{
    static const auto queue = makeQueue("operationQueue", 5);
    return queue;
}

const fd::Ref<dispatch::OperationQueue>& NSOperationQueueGlobal::dboprationQueue()
{
    // With a limit above one, operations may overlap: being added first does not mean finishing
    // first.
    static const auto queue = makeQueue("dboprationQueue", 3);
    return queue;
}

const fd::Ref<dispatch::OperationQueue>& NSOperationQueueGlobal::otherQueue()
{
    static const auto queue = makeQueue("otherQueue", 3);
    return queue;
}

} // namespace tov

// The five operation queues the application shares, each made once, on first
// use, from any thread, with its fixed limit of concurrent operations.
#pragma once

#include "dispatch/OperationQueue.h"

namespace tov {

class NSOperationQueueGlobal {
public:
    static const fd::Ref<dispatch::OperationQueue>& uploadQueue();     // 5 at a time
    static const fd::Ref<dispatch::OperationQueue>& downLoadQueue();   // 5 at a time
    static const fd::Ref<dispatch::OperationQueue>& operationQueue();  // 5 at a time
    static const fd::Ref<dispatch::OperationQueue>& dboprationQueue(); // 3 at a time
    static const fd::Ref<dispatch::OperationQueue>& otherQueue();      // 3 at a time
};

} // namespace tov

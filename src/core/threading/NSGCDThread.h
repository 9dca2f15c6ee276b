// Runs a block off the main thread, or on it. Called on the main thread, the
// async forms hand the block (then its completion, on the same thread) to the
// default-priority global queue; called elsewhere they run both at once on the
// calling thread. An empty block runs nothing, not even the completion.
#pragma once

#include "dispatch/Block.h"

namespace tov {

class NSGCDThread {
public:
    static void dispatchAsync(dispatch::Block block);
    static void dispatchAsync(dispatch::Block block, dispatch::Block complete);
    // As dispatchAsync, but from the main thread the submission is
    // synchronous: the caller returns once the block and the completion have
    // run (as a sync submission does, they run on the calling thread).
    static void dispatchSync(dispatch::Block block);
    static void dispatchSync(dispatch::Block block, dispatch::Block complete);
    // On the main thread: runs the block at once; elsewhere: queues it on the
    // main queue. The inline run on the main thread is this name's own
    // behaviour, kept for its callers; other code queues through
    // dispatch::performOnMain(), which never runs inline.
    static void dispatchAsyncInMailThread(dispatch::Block block);
};

} // namespace tov

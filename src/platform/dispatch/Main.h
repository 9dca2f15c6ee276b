// The main thread: the one way our own code sends work there, and the check
// that main-only entries make.
//
// Work sent to the main thread is always queued, never run inline because the
// caller happens to be on the main thread already: a block posted from a main
// thread block runs after that block returns. (RunLoop::perform with
// Wait::Yes and NSGCDThread::dispatchAsyncInMailThread keep their own named
// behaviour of running at once on the main thread; see their headers.)
#pragma once

#include "dispatch/Block.h"

namespace tov::dispatch {

// Queues the block on the main queue (run by the main run loop in the common
// modes, in FIFO order with the main queue's other blocks).
void performOnMain(Block block);

// Whether the caller runs on the main thread.
bool isMainThread();

namespace detail {
// Reports a main-only entry called off the main thread.
void reportOffMain(const char* where);
} // namespace detail

} // namespace tov::dispatch

// Main-only entries start with this: off the main thread it reports a
// programming error naming the function (and carries on).
#define TOV_ASSERT_MAIN()                                                                                          \
    (::tov::dispatch::isMainThread() ? (void)0 : ::tov::dispatch::detail::reportOffMain(__func__))

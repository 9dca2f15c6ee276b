// The orderly end of the dispatch layer, called once on the main thread at
// the end of main(), before static objects go away:
//   0. the hooks registered with atShutdown() run, the latest first, while
//      queues, run loops and threads still work (a singleton that owns
//      threads, sockets or queues lets go of them there: its destructor would
//      otherwise run among the static objects, after the layer is gone), and
//      the files saved in the background (foundation/FileSaver.h) are written;
//   1. every run loop is closed: the blocks posted to it and its timers
//      (delayed submissions and timer sources included) are cancelled (the
//      blocks destroyed, never run), and every run of it returns;
//   2. the work queued for the worker pool is cancelled the same way; blocks
//      already running finish, and the workers are joined;
//   3. threads made by Thread, whose loops now return, are joined.
// From then on, posts and submissions are dropped, and a sync on a queue
// that nothing runs any more returns without running its block. A thread or
// worker still busy after a couple of seconds (blocked outside the layer,
// say) is left detached and reported as a programming error. Work that must finish is
// waited for before (drain(), a group, a semaphore).
#pragma once

#include <functional>

namespace tov::dispatch {

void shutdown();
// Registers a teardown for shutdown() (any thread). Registered once
// shutdown() has begun, it is dropped.
void atShutdown(std::function<void()> hook);
// Whether shutdown() has run.
bool isShutDown();

namespace detail {
// Joins the threads made by Thread once they finished, waiting up to `bound`
// seconds of real time; answers how many were still busy (left detached).
int joinThreads(double bound);
} // namespace detail

} // namespace tov::dispatch

// Threads of the program: a body run on a new thread, a name, the thread's
// run loop (usable before the thread starts: posts wait for it), and the
// Thread object of any thread, including the main one and threads not made
// here. Threads run detached; the Thread object lives as long as the thread
// or a reference.
//
// For drain(), a thread made here is busy except while it waits in one of the
// layer's waits (its run loop, a semaphore, a group, a sync call); a body that
// blocks anywhere else (a foreign poll, a plain mutex) keeps drain() waiting.
//
// Every thread made here (and every worker of the global queues) carries a
// 64 KiB alternate signal stack, so a crash handler runs even after a stack
// overflow.
//
// Not done here: no priorities or stack sizes, no cancellation flag, no
// thread dictionary; a thread cannot be joined (wait on a semaphore or group).
#pragma once

#include "dispatch/Block.h"
#include "dispatch/RunLoop.h"
#include "foundation/Object.h"

#include <atomic>
#include <mutex>
#include <string>

namespace tov::dispatch {

class Thread : public std::enable_shared_from_this<Thread> {
public:
    // A thread that runs `body` once started.
    static fd::Ref<Thread> make(Block body, std::string name = {});
    // Makes and starts a thread.
    static fd::Ref<Thread> detach(Block body, std::string name = {});
    // The calling thread's object (made on first use).
    static fd::Ref<Thread> current();
    static fd::Ref<Thread> mainThread();
    // Whether the caller runs on the main thread.
    static bool isMainThread();

    Thread(Block body, std::string name, fd::Ref<RunLoop> loop);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; a second call is a programming error and does nothing.
    void start();
    bool isMain() const;
    bool isExecuting() const { return state_ == State::Executing; }
    bool isFinished() const { return state_ == State::Finished; }

    std::string name() const;
    // The system name of a running thread is cut to 15 bytes; name() keeps all of it.
    void setName(std::string name);
    // The kernel's id of the thread, 0 before it starts.
    int threadId() const { return tid_; }

    const fd::Ref<RunLoop>& runLoop() const { return loop_; }
    // Runs the block on this thread's run loop (see RunLoop::perform).
    void perform(Block block, Wait wait = Wait::No, ModeList modes = ModeList::common());

private:
    enum class State { Created, Executing, Finished };

    void main();
    void applyName();

    mutable std::mutex mutex_;
    Block body_;
    std::string name_;
    fd::Ref<RunLoop> loop_;
    std::atomic<State> state_{State::Created};
    std::atomic<int> tid_{0};
    bool started_ = false;
};

} // namespace tov::dispatch

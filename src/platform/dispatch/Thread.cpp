// Threads and the main thread.
#include "dispatch/Thread.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/Shutdown.h"
#include "dispatch/SignalStack.h"
#include "dispatch/Waiting.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tov::dispatch {

namespace {

// Runs a body on a system thread of its own and hands a thread that asks its Thread object.
// start() counts the thread as running and stores a std::thread in the registry; that thread runs
// main(), which adopts the prepared run loop, runs the body and takes the count back. Its id is
// then listed as finished, and a later start() or joinThreads() joins it. tCurrentThread is set by
// main() or by the first current().
thread_local fd::Ref<Thread> tCurrentThread;

// The system threads behind Thread objects, joined once finished (at the next
// start, or at shutdown).
struct ThreadRegistry {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> finished;
    int live = 0;

    // Joins the threads that finished; under the mutex.
    void reapLocked()
    {
        // A thread lists its id here as its last use of this mutex, so joining it with the mutex
        // held waits just for its exit.
        for (auto id : finished) {
            auto it = std::find_if(threads.begin(), threads.end(),
                                   [id](const std::thread& t) { return t.get_id() == id; });
            // An id can have no entry: joinThreads() detaches a thread that is still busy, and its
            // id arrives when it finishes later.
            if (it != threads.end()) {
                it->join();
                threads.erase(it);
            }
        }
        finished.clear();
    }
};

void detachThreadsAtExit();

ThreadRegistry& threadRegistry()
{
    static detail::Immortal<ThreadRegistry> r;
    static const bool registered = std::atexit(detachThreadsAtExit) == 0;
    (void)registered;
    return r.get();
}

// A program that ends without shutdown() leaves its threads running, as
// detached threads, instead of exiting with joinable ones.
void detachThreadsAtExit()
{
    ThreadRegistry& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    for (auto& thread : r.threads)
        thread.detach();
    r.threads.clear();
    r.finished.clear();
}

int kernelTid()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

} // namespace

Thread::Thread(Block body, std::string name, fd::Ref<RunLoop> loop)
    : body_(std::move(body)), name_(std::move(name)), loop_(std::move(loop))
{
}

fd::Ref<Thread> Thread::make(Block body, std::string name)
{
    // The loop exists before the thread does, so perform() can post to it at once; main() adopts
    // it later.
    return std::make_shared<Thread>(std::move(body), std::move(name), RunLoop::make(0));
}

fd::Ref<Thread> Thread::detach(Block body, std::string name)
{
    auto thread = make(std::move(body), std::move(name));
    thread->start();
    return thread;
}

fd::Ref<Thread> Thread::mainThread()
{
    static detail::Immortal<fd::Ref<Thread>> thread(std::make_shared<Thread>(Block(), "main", RunLoop::main()));
    return thread.get();
}

fd::Ref<Thread> Thread::current()
{
    if (tCurrentThread)
        return tCurrentThread;
    if (isMainThread()) {
        auto main = mainThread();
        main->tid_ = kernelTid();
        main->state_ = State::Executing;
        tCurrentThread = main;
        return main;
    }
    auto thread = std::make_shared<Thread>(Block(), std::string(), RunLoop::current());
    thread->tid_ = kernelTid();
    thread->state_ = State::Executing;
    thread->started_ = true;
    tCurrentThread = thread;
    return thread;
}

bool Thread::isMainThread()
{
    return RunLoop::isMainThread();
}

bool Thread::isMain() const
{
    return loop_ == RunLoop::main();
}

void Thread::start()
{
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            reportProgrammingError("a thread was started twice");
            return;
        }
        started_ = true;
    }
    // Counted from now, so drain() cannot end before the thread has begun.
    detail::addRunning(1);
    ThreadRegistry& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    r.reapLocked();
    ++r.live;
    // The lambda holds a reference, so the object outlives the caller's. The mutex stays held
    // until the entry is stored, so even a very short body cannot list its id before its entry
    // exists.
    r.threads.emplace_back([self = shared_from_this()] {
        self->main();
        ThreadRegistry& registry = threadRegistry();
        std::lock_guard done(registry.mutex);
        --registry.live;
        registry.finished.push_back(std::this_thread::get_id());
        registry.cv.notify_all();
    });
}

namespace detail {

// Waits up to `bound` seconds for the live count to reach 0 and returns how many threads still
// run. With three live and two ending in time, two are joined, one is detached and the result is
// 1.
int joinThreads(double bound)
{
    ThreadRegistry& r = threadRegistry();
    std::vector<std::thread> left;
    int busy = 0;
    {
        std::unique_lock lock(r.mutex);
        r.cv.wait_for(lock, std::chrono::duration<double>(bound), [&r] { return r.live == 0; });
        r.reapLocked();
        busy = r.live;
        left.swap(r.threads);
    }
    for (auto& thread : left)
        thread.detach();
    return busy;
}

} // namespace detail

void Thread::main()
{
    detail::SignalStack signalStack;
    tid_ = kernelTid();
    tCurrentThread = shared_from_this();
    RunLoop::adopt(loop_);
    applyName();
    detail::ThreadRole& role = detail::threadRole();
    // start() has already counted this thread; from here a wait takes it out and puts it back.
    role.counted = true;
    state_ = State::Executing;
    Block body;
    {
        std::lock_guard lock(mutex_);
        body = std::move(body_);
    }
    if (body)
        body();
    // Captured objects are released here, while the thread still counts as running and before it
    // reports itself finished.
    body = nullptr;
    state_ = State::Finished;
    // Cleared first, so a wait during thread exit does not subtract the thread a second time.
    role.counted = false;
    detail::addRunning(-1);
}

std::string Thread::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void Thread::setName(std::string name)
{
    {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }
    // applyName() names the calling thread, so it runs just when a thread renames itself; one not
    // started yet takes the name in main().
    if (tCurrentThread.get() == this)
        applyName();
}

void Thread::applyName()
{
    std::string shortName = name();
    if (shortName.empty())
        return;
    // Linux allows 16 bytes with the terminating zero and refuses longer names: "download-manager"
    // becomes "download-manage".
    if (shortName.size() > 15)
        shortName.resize(15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

void Thread::perform(Block block, Wait wait, ModeList modes)
{
    loop_->perform(std::move(block), wait, std::move(modes));
}

} // namespace tov::dispatch

// Threads and the main thread.
#include "dispatch/Thread.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/SignalStack.h"
#include "dispatch/Waiting.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tov::dispatch {

namespace {

thread_local fd::Ref<Thread> tCurrentThread;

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
    std::thread([self = shared_from_this()] { self->main(); }).detach();
}

void Thread::main()
{
    detail::SignalStack signalStack;
    tid_ = kernelTid();
    tCurrentThread = shared_from_this();
    RunLoop::adopt(loop_);
    applyName();
    detail::ThreadRole& role = detail::threadRole();
    role.counted = true;
    state_ = State::Executing;
    Block body;
    {
        std::lock_guard lock(mutex_);
        body = std::move(body_);
    }
    if (body)
        body();
    body = nullptr;
    state_ = State::Finished;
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
    if (tCurrentThread.get() == this)
        applyName();
}

void Thread::applyName()
{
    std::string shortName = name();
    if (shortName.empty())
        return;
    if (shortName.size() > 15)
        shortName.resize(15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

void Thread::perform(Block block, Wait wait, ModeList modes)
{
    loop_->perform(std::move(block), wait, std::move(modes));
}

} // namespace tov::dispatch

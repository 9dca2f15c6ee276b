// A process out of file descriptors: a run loop or the sources' poller made
// then waits by other means (asleep, not spinning) and still runs its posts,
// timers and kept blocks; the watches and sources it cannot serve are
// reported once; a wait for a descriptor on the virtual clock does not hang.
// Each row runs in a child process of its own, which lowers its descriptor
// limit to what it has open while the part is made.
#include "dispatch/DescriptorShortage.h"
#include "WaitLimit.h"
#include "dispatch/Clock.h"
#include "dispatch/FdPoller.h"
#include "dispatch/FdSource.h"
#include "dispatch/FdWait.h"
#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Thread.h"
#include "support/ChildProcess.h"
#include "support/NoFreeDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::kLimit;
using tov::testing::NoFreeDescriptors;

// The shortage reports made while it lives.
class Reports {
public:
    Reports()
    {
        previous_ = setDescriptorShortageHandler([this](std::string_view what) {
            std::lock_guard lock(mutex_);
            list_.emplace_back(what);
        });
    }
    ~Reports() { setDescriptorShortageHandler(std::move(previous_)); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    std::vector<std::string> list() const
    {
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> list_;
    DescriptorShortageHandler previous_;
};

// The scheduler's state letter of a thread of this process, and its time on
// a processor so far (nanoseconds).
struct ThreadLook {
    char state = '?';
    long long ran = -1;
};

ThreadLook look(pid_t tid)
{
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    ThreadLook seen;
    std::ifstream stat(base + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state follows the name, which is in parentheses and may hold anything.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size())
        seen.state = text[close + 2];
    std::ifstream(base + "/schedstat") >> seen.ran;
    return seen;
}

// Whether the threads are blocked: asleep in the kernel at two looks, and not
// one of them ran in between. A spinning thread is never seen so, whatever
// the time between the looks.
bool asleep(const std::vector<pid_t>& tids)
{
    std::vector<ThreadLook> first;
    for (pid_t tid : tids)
        first.push_back(look(tid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < tids.size(); ++i) {
        const ThreadLook second = look(tids[i]);
        if (first[i].state != 'S' || second.state != 'S' || first[i].ran < 0 || second.ran != first[i].ran)
            return false;
    }
    return !tids.empty();
}

// Waits, within the limit, until the threads are seen asleep (found again at
// each try: a thread may still be on its way).
bool fallAsleep(const std::function<std::vector<pid_t>()>& threads)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLimit);
    while (std::chrono::steady_clock::now() < end) {
        if (asleep(threads()))
            return true;
    }
    return false;
}

std::vector<pid_t> threadsNamed(const std::string& name)
{
    std::vector<pid_t> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return tids;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            tids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(dir);
    return tids;
}

// A pipe with a byte in it: its read end is ready for reading, its write end for writing.
struct ReadyPipe {
    int fds[2] = {-1, -1};
    ReadyPipe()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fds[1], &byte, 1);
    }
    ~ReadyPipe()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    ReadyPipe(const ReadyPipe&) = delete;
    ReadyPipe& operator=(const ReadyPipe&) = delete;
};

// The layer's types met once with descriptors to spare: the undefined-behaviour
// sanitizer checks a type the first time through a pipe of its own, which a
// process out of descriptors cannot make.
void meetTheLoopTypes()
{
    const auto thread = Thread::make([] {});
    (void)thread;
}

const std::string kNoDescriptors = std::string("(") + std::strerror(EMFILE) + ")";

// ---- The rows, each run as a child by the test at the end -------------------

TEST(DISABLED_DescriptorShortageChild, ThreadLoop)
{
    Reports reports;
    meetTheLoopTypes();
    std::atomic<pid_t> tid{0};
    auto started = Semaphore::make(0);
    auto ended = Semaphore::make(0);
    fd::Ref<Thread> thread;
    {
        NoFreeDescriptors out;
        ASSERT_TRUE(out.lowered());
        thread = Thread::make(
            [&] {
                tid = ::gettid();
                started->signal();
                RunLoop::current()->run();
                ended->signal();
            },
            "starved-loop");
    }
    thread->start();
    ASSERT_EQ(started->wait(kLimit), WaitResult::Done);
    const fd::Ref<RunLoop> loop = thread->runLoop();
    EXPECT_TRUE(fallAsleep([&] { return std::vector<pid_t>{tid.load()}; })) << "the loop without descriptors spins";

    std::atomic<bool> ran{false};
    loop->perform([&] { ran = true; }, Wait::Yes);
    EXPECT_TRUE(ran);
    auto fired = Semaphore::make(0);
    loop->performAfter(0.01, [&] { fired->signal(); });
    EXPECT_EQ(fired->wait(kLimit), WaitResult::Done);

    ReadyPipe pipe;
    std::atomic<bool> served{false};
    const auto reading = loop->watchFd(pipe.fds[0], IoEvents::Read, [&](IoEvents) { served = true; });
    const auto writing = loop->watchFd(pipe.fds[1], IoEvents::Write, [&](IoEvents) { served = true; });
    // Two passes: the second's posts run after the first looked at its descriptors.
    loop->perform([] {}, Wait::Yes);
    loop->perform([] {}, Wait::Yes);
    EXPECT_FALSE(served);
    EXPECT_EQ(reports.list(),
              std::vector<std::string>{"a thread's run loop cannot wait on descriptors " + kNoDescriptors});
    reading->remove();
    writing->remove();

    loop->stop();
    EXPECT_EQ(ended->wait(kLimit), WaitResult::Done);
}

TEST(DISABLED_DescriptorShortageChild, MainLoop)
{
    Reports reports;
    meetTheLoopTypes();
    {
        NoFreeDescriptors out;
        ASSERT_TRUE(out.lowered());
        RunLoop::main();
    }
    const fd::Ref<RunLoop> loop = RunLoop::main();
    // A timer ends a run in real time.
    loop->performAfter(0.01, [&] { loop->stop(); });
    loop->run();

    // With nothing to do the main thread sleeps, until a block posted from another thread wakes it.
    const pid_t mainTid = ::gettid();
    std::atomic<bool> sawAsleep{false};
    std::thread watcher([&] {
        sawAsleep = fallAsleep([&] { return std::vector<pid_t>{mainTid}; });
        performOnMain([&] { loop->stop(); });
    });
    loop->run();
    watcher.join();
    EXPECT_TRUE(sawAsleep) << "the main loop without descriptors spins";

    ReadyPipe pipe;
    bool served = false;
    const auto reading = loop->watchFd(pipe.fds[0], IoEvents::Read, [&](IoEvents) { served = true; });
    const auto writing = loop->watchFd(pipe.fds[1], IoEvents::Write, [&](IoEvents) { served = true; });
    loop->runOnce();
    EXPECT_FALSE(served);
    EXPECT_EQ(reports.list(),
              std::vector<std::string>{"the main run loop cannot wait on descriptors " + kNoDescriptors});
    reading->remove();
    writing->remove();
}

TEST(DISABLED_DescriptorShortageChild, SourcesPoller)
{
    Reports reports;
    {
        NoFreeDescriptors out;
        ASSERT_TRUE(out.lowered());
        detail::FdPoller::shared();
    }
    ReadyPipe pipe;
    std::atomic<bool> served{false};
    const auto queue = Queue::serial("starved-sources");
    const auto reader = FdSource::make(pipe.fds[0], FdSource::Kind::Read, queue);
    reader->setEventHandler([&] { served = true; });
    reader->resume();
    const auto writer = FdSource::make(pipe.fds[1], FdSource::Kind::Write, queue);
    writer->setEventHandler([&] { served = true; });
    writer->resume();
    EXPECT_TRUE(fallAsleep([] { return threadsNamed("tov.worker"); }))
        << "the worker that polls without descriptors spins";

    // A block kept for a worker that stays busy outside the layer's waits (a
    // wait of its own gives nothing up) is given a thread when the poller's
    // guard comes due.
    std::mutex keptMutex;
    std::condition_variable keptChanged;
    bool keptRan = false;
    auto done = Semaphore::make(0);
    Queue::global()->async([&] {
        Queue::global()->async([&] {
            std::lock_guard lock(keptMutex);
            keptRan = true;
            keptChanged.notify_all();
        });
        std::unique_lock lock(keptMutex);
        keptChanged.wait_for(lock, std::chrono::duration<double>(kLimit), [&] { return keptRan; });
        done->signal();
    });
    EXPECT_EQ(done->wait(kLimit), WaitResult::Done);
    std::unique_lock keptLock(keptMutex);
    EXPECT_TRUE(keptRan);
    keptLock.unlock();
    EXPECT_FALSE(served);
    EXPECT_EQ(reports.list(),
              std::vector<std::string>{"the read and write sources cannot wait on descriptors " + kNoDescriptors});
    reader->cancel();
    writer->cancel();
    // The polling worker's wait ends for good, so the layer ends without one left busy.
    shutdown();
}

TEST(DISABLED_DescriptorShortageChild, DescriptorWaitOnTheVirtualClock)
{
    VirtualClock clock;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // The waiting thread starts and ends with descriptors to spare (the
    // sanitizer meets its state's type there); it waits while there are none.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool go = false;
    bool returned = false;
    bool finish = false;
    IoEvents got = IoEvents::Error;
    std::thread waiter([&] {
        {
            std::unique_lock lock(mutex);
            ready = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
        }
        const IoEvents events = waitForDescriptor(fds[0], IoEvents::Read, Clock::deadlineAfter(1));
        std::unique_lock lock(mutex);
        got = events;
        returned = true;
        changed.notify_all();
        changed.wait(lock, [&] { return finish; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
    }
    bool lowered = false;
    {
        NoFreeDescriptors out;
        lowered = out.lowered();
        std::unique_lock lock(mutex);
        go = lowered;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::duration<double>(kLimit), [&] { return returned; });
    }
    std::unique_lock lock(mutex);
    if (!returned) {
        // Stuck in its wait, or never let go: left to the end of the process.
        waiter.detach();
        FAIL() << (lowered ? "a wait on the virtual clock without an eventfd does not return"
                           : "the descriptor limit could not be lowered");
    }
    finish = true;
    changed.notify_all();
    lock.unlock();
    waiter.join();
    EXPECT_EQ(got, IoEvents::None);
    ::close(fds[0]);
    ::close(fds[1]);
}

// ---- The table --------------------------------------------------------------

TEST(DescriptorShortage, WhatIsMadeWithoutDescriptorsWaitsWithoutSpinningAndSaysWhatItCannotServe)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* row : {"ThreadLoop", "MainLoop", "SourcesPoller", "DescriptorWaitOnTheVirtualClock"}) {
        SCOPED_TRACE(row);
        auto child =
            tov::testing::ChildProcess::start({self, "--gtest_also_run_disabled_tests",
                                               std::string("--gtest_filter=DISABLED_DescriptorShortageChild.") + row});
        ASSERT_TRUE(child);
        // The bound only catches a child that hangs.
        if (!child->waitForOutput("[  PASSED  ] 1 test.", std::chrono::seconds(120))) {
            child->kill(SIGKILL);
            ADD_FAILURE() << child->output();
            continue;
        }
        EXPECT_EQ(child->wait(), 0) << child->output();
    }
}

} // namespace
} // namespace tov::dispatch

// Run loops: posts, modes, waiting performs, delayed performs, running and
// stopping, descriptor watches, that an idle loop sleeps, and that a signal's
// pipe is read before the rest of a flood of work.
#include "ReportedErrors.h"
#include "Seconds.h"
#include "WaitLimit.h"
#include "dispatch/Clock.h"
#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::ReportedErrors;
using testing::operator""_s;

using testing::kLimit;

// A thread that runs its loop until told to finish; the test posts to it.
class LoopThread {
public:
    explicit LoopThread(std::string name = "loop")
    {
        thread_ = Thread::make(
            [this] {
                while (!done_)
                    thread_->runLoop()->runMode(kDefaultMode, kForever);
                exited_->signal();
            },
            std::move(name));
        thread_->start();
    }
    ~LoopThread()
    {
        thread_->perform([this] { done_ = true; });
        exited_->wait(kLimit);
    }
    const fd::Ref<Thread>& thread() const { return thread_; }
    const fd::Ref<RunLoop>& loop() const { return thread_->runLoop(); }

private:
    fd::Ref<Thread> thread_;
    std::atomic<bool> done_{false};
    fd::Ref<Semaphore> exited_ = Semaphore::make(0);
};

TEST(RunLoop, PostedBlocksRunInFifoOrderOnTheLoopsThread)
{
    LoopThread t;
    std::vector<int> order;
    std::atomic<int> wrongThread{0};
    for (int i = 0; i < 100; ++i) {
        t.loop()->perform([&, i] {
            if (!t.loop()->isCurrent())
                wrongThread++;
            order.push_back(i);
        });
    }
    t.loop()->perform([] {}, Wait::Yes);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(RunLoop, BlocksRunOnlyInTheirModes)
{
    auto loop = RunLoop::main();
    std::vector<std::string> ran;
    loop->perform([&] { ran.push_back("custom"); }, Wait::No, {"custom"});
    loop->perform([&] { ran.push_back("common"); });
    loop->perform([&] { ran.push_back("default"); }, Wait::No, {std::string(kDefaultMode)});
    loop->perform([&] { ran.push_back("tracking"); }, Wait::No, {std::string(kTrackingMode)});

    loop->runOnce(kTrackingMode);
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "tracking"}));
    loop->runOnce(kDefaultMode);
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "tracking", "default"}));
    loop->runOnce("custom");
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "tracking", "default", "custom"}));
}

TEST(RunLoop, CommonBlocksWaitOutACustomModeUnlessItIsMadeCommon)
{
    auto loop = RunLoop::main();
    static int uses = 0; // a mode made common stays common: a fresh one per run
    std::string other = "other-" + std::to_string(++uses);
    int ran = 0;
    loop->perform([&] { ran++; });
    loop->runOnce(other);
    EXPECT_EQ(ran, 0);
    loop->addCommonMode(other);
    loop->runOnce(other);
    EXPECT_EQ(ran, 1);
}

TEST(RunLoop, WaitingPerformReturnsAfterTheBlockRanOnTheTargetThread)
{
    LoopThread t;
    std::atomic<bool> onTarget{false};
    int value = 0;
    t.thread()->perform(
        [&] {
            onTarget = Thread::current() == t.thread();
            value = 42;
        },
        Wait::Yes);
    EXPECT_TRUE(onTarget.load());
    EXPECT_EQ(value, 42);
}

TEST(RunLoop, WaitingPerformOnMainFromMainRunsAtOnce)
{
    int value = 0;
    RunLoop::main()->perform([&] { value = 1; }, Wait::Yes);
    EXPECT_EQ(value, 1);
    RunLoop::main()->perform([&] { value = 2; });
    EXPECT_EQ(value, 1);
    RunLoop::main()->runOnce();
    EXPECT_EQ(value, 2);
}

TEST(RunLoop, PerformOnMainFromAnotherThreadWaitsForTheMainLoop)
{
    std::atomic<int> value{0};
    std::atomic<bool> returned{false};
    auto t = Thread::detach([&] {
        RunLoop::main()->perform([&] { value = RunLoop::isMainThread() ? 1 : -1; }, Wait::Yes);
        returned = true;
    });
    drain();
    EXPECT_EQ(value.load(), 1);
    EXPECT_TRUE(returned.load());
}

TEST(RunLoop, DelayedPerformRunsAtItsTimeAndCanBeCancelled)
{
    VirtualClock clock;
    auto loop = RunLoop::main();
    std::vector<int> ran;
    loop->performAfter(2, [&] { ran.push_back(2); });
    auto cancelled = loop->performAfter(1, [&] { ran.push_back(-1); });
    loop->performAfter(1, [&] { ran.push_back(1); });
    cancelled->invalidate();
    clock.advance(1.5);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    clock.advance(0.5);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A deadline set 10 s ahead through the seconds interface is met after
// advancing 9 s and then 1 s, also from starting times that have no exact
// binary form.
TEST(RunLoop, RunUntilReturnsAtTheVirtualDeadline)
{
    for (double lead : {0.0, 1e-9, 0.1, 1.0 / 3, 0.7, 86399.999999999, 123456.789}) {
        SCOPED_TRACE(lead);
        VirtualClock clock;
        clock.advance(lead);
        std::atomic<int> result{-1};
        const Nanos start = Clock::nowNanos();
        std::atomic<Nanos> returnedAt{0};
        auto t = Thread::detach([&] {
            result = static_cast<int>(RunLoop::current()->runUntil(Clock::now() + 10));
            returnedAt = Clock::nowNanos();
        });
        clock.advance(9);
        EXPECT_EQ(result.load(), -1);
        clock.advance(1);
        EXPECT_EQ(result.load(), static_cast<int>(RunResult::TimedOut));
        EXPECT_EQ(returnedAt.load() - start, 10_s);
    }
}

TEST(RunLoop, StopEndsTheInnermostRun)
{
    auto loop = RunLoop::main();
    std::vector<std::string> trace;
    loop->perform([&] {
        trace.push_back("outer");
        loop->perform([&] {
            trace.push_back("inner");
            loop->stop();
        });
        RunResult inner = loop->runMode(kDefaultMode, kForever, ReturnAfter::Deadline);
        trace.push_back(inner == RunResult::Stopped ? "inner stopped" : "inner other");
        loop->stop();
    });
    RunResult outer = loop->runMode(kDefaultMode, kForever, ReturnAfter::Deadline);
    EXPECT_EQ(outer, RunResult::Stopped);
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner", "inner stopped"}));
}

TEST(RunLoop, StopBeforeRunningEndsTheNextRun)
{
    auto loop = RunLoop::main();
    loop->stop();
    EXPECT_EQ(loop->runMode(kDefaultMode, kForever, ReturnAfter::Deadline), RunResult::Stopped);
}

TEST(RunLoop, ReturnAfterSourceReturnsOnceABlockRan)
{
    auto loop = RunLoop::main();
    int ran = 0;
    loop->perform([&] { ran++; });
    EXPECT_EQ(loop->runMode(kDefaultMode, kForever), RunResult::HandledSource);
    EXPECT_EQ(ran, 1);
}

TEST(RunLoop, TimersDoNotEndARunThatReturnsAfterSources)
{
    VirtualClock clock;
    std::atomic<int> fired{0};
    std::atomic<int> result{-1};
    auto t = Thread::detach([&] {
        auto timer = Timer::scheduled(1, Repeats::Yes, [&](Timer&) { fired++; });
        result = static_cast<int>(RunLoop::current()->runMode(kDefaultMode, Clock::now() + 3.5));
        timer->invalidate();
    });
    clock.advance(4);
    EXPECT_EQ(fired.load(), 3);
    EXPECT_EQ(result.load(), static_cast<int>(RunResult::TimedOut));
}

TEST(RunLoop, RunningAnotherThreadsLoopIsReported)
{
    ReportedErrors errors;
    LoopThread t;
    EXPECT_EQ(t.loop()->runMode(kDefaultMode, Clock::now()), RunResult::Stopped);
    EXPECT_TRUE(errors.any("other than its own"));
}

TEST(RunLoop, WatchCallsTheHandlerWhileTheDescriptorIsReady)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto loop = RunLoop::main();
    std::string got;
    int calls = 0;
    auto watch = loop->watchFd(fds[0], IoEvents::Read, [&](IoEvents events) {
        calls++;
        EXPECT_TRUE(any(events & IoEvents::Read));
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_FALSE(loop->runOnce());
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    EXPECT_EQ(loop->runMode(kDefaultMode, Clock::now() + kLimit), RunResult::HandledSource);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(calls, 1);

    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    watch->setEnabled(false);
    EXPECT_FALSE(loop->runOnce());
    watch->setEnabled(true);
    EXPECT_TRUE(loop->runOnce());
    EXPECT_EQ(got, "hellox");

    watch->remove();
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_FALSE(loop->runOnce());
    EXPECT_EQ(calls, 2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(RunLoop, WatchesServeOnlyTheirModesAndShareADescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto loop = RunLoop::main();
    std::vector<std::string> calls;
    auto reader = loop->watchFd(fds[0], IoEvents::Read, [&](IoEvents) { calls.push_back("read"); }, {"custom"});
    auto writer = loop->watchFd(fds[1], IoEvents::Write, [&](IoEvents) { calls.push_back("write"); });
    ASSERT_EQ(::write(fds[1], "z", 1), 1);
    loop->runOnce(kDefaultMode);
    EXPECT_EQ(calls, (std::vector<std::string>{"write"}));
    writer->remove();
    loop->runOnce("custom");
    EXPECT_EQ(calls, (std::vector<std::string>{"write", "read"}));
    reader->remove();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(RunLoop, WatchWakesABlockedLoop)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    LoopThread t;
    auto got = Semaphore::make(0);
    std::atomic<bool> onLoop{false};
    auto watch = t.loop()->watchFd(fds[0], IoEvents::Read, [&](IoEvents) {
        char c;
        if (::read(fds[0], &c, 1) == 1) {
            onLoop = t.loop()->isCurrent();
            got->signal();
        }
    });
    t.loop()->perform([] {}, Wait::Yes);
    ASSERT_EQ(::write(fds[1], "!", 1), 1);
    EXPECT_EQ(got->wait(kLimit), WaitResult::Done);
    EXPECT_TRUE(onLoop.load());
    watch->remove();
    t.loop()->perform([] {}, Wait::Yes);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Real time: the loop brings its timer descriptor forward only, so a nearer
// timer after a far one was removed must still wake it, and a wake for a
// timer since removed must leave it armed for the next one.
TEST(RunLoop, RealTimersFireAfterOthersWereRemoved)
{
    LoopThread t;
    auto fired = Semaphore::make(0);
    auto far = t.loop()->performAfter(3600, [] {});
    t.loop()->perform([] {}, Wait::Yes); // the loop has been through a pass with the far timer
    far->invalidate();
    t.loop()->performAfter(0.01, [&] { fired->signal(); });
    EXPECT_EQ(fired->wait(kLimit), WaitResult::Done);

    auto near = t.loop()->performAfter(0.02, [] {});
    t.loop()->perform([] {}, Wait::Yes);
    near->invalidate();
    t.loop()->performAfter(0.1, [&] { fired->signal(); });
    EXPECT_EQ(fired->wait(kLimit), WaitResult::Done);
}

// Context switches of the layer's own threads, by name.
long switchesOfThreadsNamed(const std::vector<std::string>& names)
{
    long total = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream commFile(base + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        if (std::find(names.begin(), names.end(), comm) == names.end())
            continue;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    ::closedir(dir);
    return total;
}

TEST(RunLoop, AnIdleProgramDoesNotRun)
{
    LoopThread t("idle-loop");
    auto timer = Timer::make(3600, Repeats::Yes, [](Timer&) {});
    t.loop()->addTimer(timer);
    Queue::serial("warm")->async([] {});
    Queue::main()->after(3600, [] {});
    drain();
    const std::vector<std::string> ours = {"idle-loop", "tov.worker", "tov.dispatch"};
    // Real intervals on purpose: threads settle after their last item (going
    // back to sleep is a switch too), then an idle program must not wake up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long before = switchesOfThreadsNamed(ours);
    ASSERT_GT(before, 0); // the threads were found
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = switchesOfThreadsNamed(ours);
    EXPECT_EQ(after, before);
    timer->invalidate();
}

// ---- A termination signal in the middle of a flood ----------------------

// The child's side: a handler as the program's (a byte into a pipe the main
// loop watches), and a backlog of blocks each of which queues the next.
enum class Flood { MainQueue, LoopPosts };
constexpr int kFloodBacklog = 10000;
std::atomic<long> gFloodRan{0};
std::atomic<long> gFloodRanAtSignal{0};
int gFloodPipe[2] = {-1, -1};

void onFloodSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gFloodPipe[1], &byte, 1);
    RunLoop::serveMainDescriptorsSoon();
    gFloodRanAtSignal = gFloodRan.load();
    errno = saved;
}

void queueFloodBlock(Flood flood)
{
    Block block = [flood] {
        if (gFloodRan.fetch_add(1) == 0) {
            std::printf("flooding\n");
            std::fflush(stdout);
        }
        queueFloodBlock(flood);
    };
    if (flood == Flood::MainQueue)
        performOnMain(std::move(block));
    else
        RunLoop::main()->perform(std::move(block));
}

void floodUntilASignal(Flood flood)
{
    ASSERT_EQ(::pipe2(gFloodPipe, O_CLOEXEC | O_NONBLOCK), 0);
    const fd::Ref<RunLoop> loop = RunLoop::main();
    const auto watch = loop->watchFd(
        gFloodPipe[0], IoEvents::Read,
        [&](IoEvents) {
            std::printf("blocks run after the signal: %ld\n", gFloodRan.load() - gFloodRanAtSignal.load());
            std::fflush(stdout);
            loop->stop();
        },
        ModeList::common());
    struct sigaction action {};
    action.sa_handler = onFloodSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGTERM, &action, nullptr), 0);
    for (int i = 0; i < kFloodBacklog; ++i)
        queueFloodBlock(flood);
    loop->run();
    watch->remove();
}

// Run only as the child of the test below.
TEST(DISABLED_RunLoopFloodChild, MainQueue)
{
    floodUntilASignal(Flood::MainQueue);
}

TEST(DISABLED_RunLoopFloodChild, LoopPosts)
{
    floodUntilASignal(Flood::LoopPosts);
}

// A signal that comes while the main loop is kept busy is read before any
// more of the queued work runs: at most the block that ran as it came ends.
TEST(RunLoop, ASignalsPipeIsReadBeforeTheRestOfAFlood)
{
#if defined(__SANITIZE_THREAD__)
    // Its runtime takes the signal and calls the handler later, at a point of
    // its own; now and then, on a loaded machine, it never did while the child
    // flooded on. The other build runs it.
    GTEST_SKIP() << "ThreadSanitizer defers a signal's handler and can drop it for a busy thread";
#endif
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string counted = "blocks run after the signal: ";
    for (const char* flood : {"MainQueue", "LoopPosts"}) {
        SCOPED_TRACE(flood);
        auto child =
            tov::testing::ChildProcess::start({self, "--gtest_also_run_disabled_tests",
                                               std::string("--gtest_filter=DISABLED_RunLoopFloodChild.") + flood});
        ASSERT_TRUE(child);
        // The bounds only catch a broken loop.
        ASSERT_TRUE(child->waitForOutput("flooding\n", std::chrono::seconds(60))) << child->output();
        ::kill(child->pid(), SIGTERM);
        ASSERT_TRUE(child->waitForOutput("[  PASSED  ] 1 test.", std::chrono::seconds(60))) << child->output();
        EXPECT_EQ(child->wait(), 0) << child->output();
        const std::string output = child->output();
        const std::size_t at = output.find(counted);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_LE(std::stol(output.substr(at + counted.size())), 1) << output;
    }
}

} // namespace
} // namespace tov::dispatch

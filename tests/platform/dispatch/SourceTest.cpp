// Timer and descriptor sources: firing, merging, suspend/resume balance, cancel.
#include "ReportedErrors.h"
#include "Seconds.h"
#include "WaitLimit.h"
#include "dispatch/Clock.h"
#include "dispatch/FdSource.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::ReportedErrors;

using testing::kLimit;
using testing::operator""_s;
using Calls = std::vector<std::pair<Nanos, unsigned long>>; // (time since the start, data)

class TimerSourceTest : public ::testing::Test {
protected:
    VirtualClock clock;
    Nanos start = Clock::nowNanos();
    fd::Ref<Queue> queue = Queue::serial("timer-target");
    fd::Ref<TimerSource> source = TimerSource::make(queue);
    std::mutex mutex;
    Calls calls;

    void SetUp() override
    {
        source->setEventHandler([this] {
            std::lock_guard lock(mutex);
            calls.emplace_back(Clock::nowNanos() - start, source->data());
        });
    }
    void TearDown() override { source->cancel(); }
    Calls seen()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

TEST_F(TimerSourceTest, FiresAtTheStartThenEveryIntervalOnItsQueue)
{
    std::string label;
    source->setEventHandler([&] {
        label = Queue::currentLabel();
        std::lock_guard lock(mutex);
        calls.emplace_back(Clock::nowNanos() - start, source->data());
    });
    source->setTimer(toSeconds(start + 2_s), 1, 0.5);
    EXPECT_DOUBLE_EQ(source->leeway(), 0.5);
    source->resume();
    clock.advance(4.5);
    EXPECT_EQ(seen(), (Calls{{2_s, 1}, {3_s, 1}, {4_s, 1}}));
    EXPECT_EQ(label, "timer-target");
}

TEST_F(TimerSourceTest, IsMadeSuspended)
{
    source->setTimer(toSeconds(start + 1_s), 1);
    clock.advance(5);
    EXPECT_TRUE(seen().empty());
    source->resume(); // the first firing's time has passed: it fires at once, merged
    clock.advance(0);
    EXPECT_EQ(seen(), (Calls{{5_s, 5}}));
}

TEST_F(TimerSourceTest, FiringsMissedWhileSuspendedAreMergedOnResume)
{
    source->setTimer(toSeconds(start + 1_s), 1);
    source->resume();
    clock.advance(1);
    source->suspend();
    clock.advance(3);
    EXPECT_EQ(seen().size(), 1u);
    source->resume();
    clock.advance(0);
    EXPECT_EQ(seen(), (Calls{{1_s, 1}, {4_s, 3}}));
    clock.advance(1);
    EXPECT_EQ(seen().back(), (std::pair<Nanos, unsigned long>{5_s, 1}));
}

// A handler that suspends its own source races the firing's re-arm on the
// timer thread; the source must stay quiet while suspended, and a new
// schedule set before the resume must not bring an old firing with it.
TEST_F(TimerSourceTest, AHandlerThatSuspendsItsSourceLeavesNoFiringBehind)
{
    std::atomic<int> fired{0};
    TimerSource* self = source.get();
    source->setEventHandler([&fired, self] {
        ++fired;
        self->suspend();
    });
    for (int i = 1; i <= 500; ++i) {
        source->setTimer(toSeconds(Clock::nowNanos() + 1_s), 1);
        source->resume();
        clock.advance(1);
        queue->sync([] {});
        ASSERT_EQ(fired.load(), i) << "round " << i;
        clock.advance(5);
        queue->sync([] {});
        ASSERT_EQ(fired.load(), i) << "round " << i;
    }
}

TEST_F(TimerSourceTest, FiringsWhileTheHandlerRunsAreMerged)
{
    auto gate = Semaphore::make(0);
    std::atomic<int> entered{0};
    source->setEventHandler([&] {
        if (entered++ == 0)
            gate->wait();
        std::lock_guard lock(mutex);
        calls.emplace_back(Clock::nowNanos() - start, source->data());
    });
    source->setTimer(toSeconds(start + 1_s), 1);
    source->resume();
    clock.advance(3); // the first handler blocks; the firings at 2 and 3 wait
    gate->signal();
    drain();
    EXPECT_EQ(seen(), (Calls{{3_s, 1}, {3_s, 2}}));
}

TEST_F(TimerSourceTest, OneShotFiresOnceAndSetTimerReplacesTheSchedule)
{
    source->setTimer(toSeconds(start + 1_s), kForever);
    source->resume();
    clock.advance(3);
    source->setTimer(Clock::now() + 2, kForever);
    clock.advance(5);
    EXPECT_EQ(seen(), (Calls{{1_s, 1}, {5_s, 1}}));
}

// From a virtual time with no exact binary form too.
TEST_F(TimerSourceTest, WallClockStart)
{
    clock.advance(1.0 / 3);
    source->setTimer(fd::Date::now().addingSeconds(7), kForever);
    source->resume();
    clock.advance(10);
    EXPECT_EQ(seen(), (Calls{{toNanos(1.0 / 3) + 7_s, 1}}));
}

TEST_F(TimerSourceTest, CancelStopsFiringAndRunsTheCancelHandlerOnce)
{
    std::atomic<int> cancelled{0};
    source->setCancelHandler([&] { cancelled++; });
    source->setTimer(toSeconds(start + 1_s), 1);
    source->resume();
    clock.advance(2);
    source->cancel();
    source->cancel();
    clock.advance(5);
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_TRUE(source->isCancelled());
}

TEST_F(TimerSourceTest, CancelHandlerWaitsForResumeOfASuspendedSource)
{
    std::atomic<int> cancelled{0};
    source->setCancelHandler([&] { cancelled++; });
    source->setTimer(toSeconds(start + 1_s), 1);
    source->cancel();
    drain();
    EXPECT_EQ(cancelled.load(), 0);
    source->resume();
    drain();
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_TRUE(seen().empty());
}

TEST_F(TimerSourceTest, ResumingMoreThanSuspendedIsReported)
{
    ReportedErrors errors;
    source->setTimer(toSeconds(start + 1_s), 1);
    source->resume();
    source->resume();
    EXPECT_TRUE(errors.any("resumed more often than suspended"));
    source->suspend();
    source->suspend();
    source->resume();
    clock.advance(2);
    EXPECT_TRUE(seen().empty());
    source->resume();
    clock.advance(0);
    EXPECT_EQ(seen().size(), 1u);
}

// A pipe whose ends close with the test.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

TEST(FdSource, ReadSourceRunsItsHandlerWithTheBytesReady)
{
    Pipe pipe;
    auto queue = Queue::serial("reader");
    auto source = FdSource::make(pipe.read, FdSource::Kind::Read, queue);
    auto got = Semaphore::make(0);
    std::string text;
    std::vector<unsigned long> data;
    source->setEventHandler([&] {
        data.push_back(source->data());
        char buf[64];
        ssize_t n = ::read(pipe.read, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        if (n == 0) {
            text += "<eof>"; // end of file stays readable: stop here
            source->cancel();
        }
        got->signal();
    });
    source->resume();
    ASSERT_EQ(::write(pipe.write, "abc", 3), 3);
    ASSERT_EQ(got->wait(kLimit), WaitResult::Done);
    pipe.closeWrite();
    ASSERT_EQ(got->wait(kLimit), WaitResult::Done);
    drain();
    EXPECT_EQ(text, "abc<eof>");
    EXPECT_EQ(data, (std::vector<unsigned long>{3, 0}));
}

TEST(FdSource, SuspendedReadSourceWaitsForResume)
{
    Pipe quiet;
    Pipe busy;
    auto queue = Queue::serial("readers");
    auto held = FdSource::make(quiet.read, FdSource::Kind::Read, queue);
    auto live = FdSource::make(busy.read, FdSource::Kind::Read, queue);
    std::atomic<unsigned long> heldData{0};
    std::atomic<int> heldCalls{0};
    auto liveGot = Semaphore::make(0);
    auto heldGot = Semaphore::make(0);
    held->setEventHandler([&] {
        heldCalls++;
        heldData = held->data();
        char buf[16];
        while (::read(quiet.read, buf, sizeof buf) > 0) {
        }
        heldGot->signal();
    });
    live->setEventHandler([&] {
        char buf[16];
        while (::read(busy.read, buf, sizeof buf) > 0) {
        }
        liveGot->signal();
    });
    live->resume();
    held->resume();
    held->suspend();
    ASSERT_EQ(::write(quiet.write, "12345", 5), 5);
    // Readiness of both descriptors reaches the poller together; only the
    // live one may run.
    ASSERT_EQ(::write(busy.write, "x", 1), 1);
    ASSERT_EQ(liveGot->wait(kLimit), WaitResult::Done);
    drain();
    EXPECT_EQ(heldCalls.load(), 0);
    held->resume();
    ASSERT_EQ(heldGot->wait(kLimit), WaitResult::Done);
    EXPECT_EQ(heldData.load(), 5u);
    held->cancel();
    live->cancel();
    drain();
}

TEST(FdSource, WriteSourceFiresWhileWritableAndCancelHandlerMayClose)
{
    Pipe pipe;
    auto queue = Queue::serial("writer");
    auto source = FdSource::make(pipe.write, FdSource::Kind::Write, queue);
    auto cancelled = Semaphore::make(0);
    std::atomic<int> calls{0};
    std::atomic<unsigned long> data{0};
    source->setEventHandler([&] {
        data = source->data();
        if (++calls == 3)
            source->cancel();
    });
    source->setCancelHandler([&] {
        pipe.closeWrite();
        cancelled->signal();
    });
    source->resume();
    ASSERT_EQ(cancelled->wait(kLimit), WaitResult::Done);
    drain();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(data.load(), 1u);
    EXPECT_EQ(pipe.write, -1);
}

// A cancel handler that closes the descriptor frees its number for the next
// descriptor; that one must be watched afresh. The cancel handler runs on a
// concurrent queue while cancel() returns on this thread, many rounds, so the
// two would meet if the watch were not gone first.
TEST(FdSource, CancelHandlerMayCloseAndTheNumberIsWatchedAgain)
{
    auto queue = Queue::concurrent("reused");
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Pipe first;
        auto source = FdSource::make(first.read, FdSource::Kind::Read, queue);
        source->setEventHandler([] {});
        const int number = first.read;
        Pipe second;
        fd::Ref<FdSource> next;
        auto fired = Semaphore::make(0);
        auto cancelled = Semaphore::make(0);
        source->setCancelHandler([&] {
            first.closeRead();
            // The new read end takes the freed number.
            ASSERT_EQ(::dup3(second.read, number, O_CLOEXEC), number);
            next = FdSource::make(number, FdSource::Kind::Read, Queue::serial("reused-next"));
            next->setEventHandler([&] {
                char buf[8];
                while (::read(number, buf, sizeof buf) > 0) {
                }
                fired->signal();
            });
            next->resume();
            cancelled->signal();
        });
        source->resume();
        source->cancel();
        ASSERT_EQ(cancelled->wait(kLimit), WaitResult::Done);
        ASSERT_EQ(::write(second.write, "x", 1), 1);
        ASSERT_EQ(fired->wait(kLimit), WaitResult::Done);
        next->cancel();
        drain();
        ::close(number);
    }
}

// A gate the test opens; waiting on it is invisible to the worker pool (no
// wait of the layer), as a handler stuck in a system call would be.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitOpen()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(kLimit), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Handlers stuck on the workers that woke for their descriptors: another
// descriptor's handler and a timer still run, whatever the number stuck.
TEST(FdSource, StuckHandlersDoNotHoldUpOtherDescriptorsOrTimers)
{
    for (int stuck : {1, 2, 3}) {
        SCOPED_TRACE(stuck);
        Gate gate;
        std::vector<std::unique_ptr<Pipe>> slowPipes;
        std::vector<fd::Ref<FdSource>> slow;
        auto entered = Semaphore::make(0);
        for (int i = 0; i < stuck; ++i) {
            slowPipes.push_back(std::make_unique<Pipe>());
            auto source = FdSource::make(slowPipes.back()->read, FdSource::Kind::Read,
                                         Queue::serial("stuck-" + std::to_string(i)));
            int fd = slowPipes.back()->read;
            source->setEventHandler([&gate, entered, fd] {
                char buf[8];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
                entered->signal();
                gate.waitOpen();
            });
            source->resume();
            slow.push_back(source);
        }
        for (auto& pipe : slowPipes)
            ASSERT_EQ(::write(pipe->write, "s", 1), 1);
        for (int i = 0; i < stuck; ++i)
            ASSERT_EQ(entered->wait(kLimit), WaitResult::Done);

        Pipe other;
        auto otherRan = Semaphore::make(0);
        auto fast = FdSource::make(other.read, FdSource::Kind::Read, Queue::serial("fast"));
        fast->setEventHandler([&] {
            char buf[8];
            while (::read(other.read, buf, sizeof buf) > 0) {
            }
            otherRan->signal();
        });
        fast->resume();
        auto timerRan = Semaphore::make(0);
        auto timer = TimerSource::make(Queue::serial("timer"));
        timer->setEventHandler([&] { timerRan->signal(); });
        timer->setTimer(Clock::now(), 3600);
        timer->resume();

        ASSERT_EQ(::write(other.write, "f", 1), 1);
        EXPECT_EQ(otherRan->wait(kLimit), WaitResult::Done);
        EXPECT_EQ(timerRan->wait(kLimit), WaitResult::Done);
        gate.open();
        fast->cancel();
        timer->cancel();
        for (auto& source : slow)
            source->cancel();
        drain();
    }
}

// The handler runs as a block of its queue: on that queue, never beside the
// queue's other blocks, while both keep coming.
TEST(FdSource, HandlerRunsOnItsQueueAndNeverBesideItsOtherBlocks)
{
    static const int key = 0;
    int value = 7;
    auto queue = Queue::serial("shared-target");
    queue->setSpecific(&key, &value);
    // A queue of the socket's kind, running as work of the shared one.
    auto inner = Queue::serial("inner");
    inner->setTarget(queue);
    Pipe pipe;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongQueue{0};
    std::atomic<int> handled{0};
    auto enter = [&] {
        if (inside.fetch_add(1) != 0)
            overlaps++;
    };
    auto leave = [&] { inside.fetch_sub(1); };
    auto source = FdSource::make(pipe.read, FdSource::Kind::Read, inner);
    constexpr int kRounds = 300;
    auto done = Semaphore::make(0);
    source->setEventHandler([&] {
        enter();
        if (Queue::currentLabel() != "inner" || Queue::currentSpecific(&key) != &value)
            wrongQueue++;
        char buf[64];
        ssize_t n = 0;
        while ((n = ::read(pipe.read, buf, sizeof buf)) > 0)
            handled += static_cast<int>(n);
        leave();
        if (handled.load() == kRounds)
            done->signal();
    });
    source->resume();
    for (int i = 0; i < kRounds; ++i) {
        queue->async([&] {
            enter();
            std::this_thread::yield();
            leave();
        });
        ASSERT_EQ(::write(pipe.write, "x", 1), 1);
    }
    ASSERT_EQ(done->wait(kLimit), WaitResult::Done);
    source->cancel();
    drain();
    EXPECT_EQ(handled.load(), kRounds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongQueue.load(), 0);
}

// Read and write sources on one descriptor are watched together; each fires
// for its own readiness only.
TEST(FdSource, ReadAndWriteSourcesShareADescriptor)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    auto queue = Queue::serial("both");
    auto reader = FdSource::make(fds[0], FdSource::Kind::Read, queue);
    auto writer = FdSource::make(fds[0], FdSource::Kind::Write, queue);
    auto wrote = Semaphore::make(0);
    auto read = Semaphore::make(0);
    std::atomic<int> reads{0};
    std::string got;
    writer->setEventHandler([&] {
        ASSERT_EQ(::write(fds[0], "ping", 4), 4);
        writer->suspend(); // one write is all
        wrote->signal();
    });
    reader->setEventHandler([&] {
        reads++;
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        read->signal();
    });
    reader->resume();
    writer->resume();
    ASSERT_EQ(wrote->wait(kLimit), WaitResult::Done);
    char buf[8];
    ASSERT_EQ(::read(fds[1], buf, sizeof buf), 4);
    drain();
    EXPECT_EQ(reads.load(), 0) << "nothing to read yet";
    ASSERT_EQ(::write(fds[1], "pong", 4), 4);
    ASSERT_EQ(read->wait(kLimit), WaitResult::Done);
    drain();
    EXPECT_EQ(got, "pong");
    reader->cancel();
    writer->resume();
    writer->cancel();
    drain();
    ::close(fds[0]);
    ::close(fds[1]);
}

// While descriptors are watched, a worker keeps the block it hands to the
// next queue as its own next work. A block that waits for the one it handed
// on still sees it run: at once through a wait of the layer, and also through
// a wait the layer cannot see.
TEST(FdSource, ABlockHandedOnRunsWhileItsSenderWaitsForIt)
{
    Pipe pipe;
    auto watched = FdSource::make(pipe.read, FdSource::Kind::Read, Queue::serial("watched"));
    watched->setEventHandler([] {});
    watched->resume();
    auto sender = Queue::serial("sender");
    auto next = Queue::serial("next");
    for (bool layerWait : {true, false}) {
        SCOPED_TRACE(layerWait ? "layer wait" : "plain wait");
        for (int round = 0; round < 20; ++round) {
            auto ran = Semaphore::make(0);
            Gate gate;
            std::atomic<bool> seen{false};
            sender->async([&, ran] {
                next->async([&, ran] {
                    ran->signal();
                    gate.open();
                });
                seen = layerWait ? ran->wait(kLimit) == WaitResult::Done : gate.waitOpen();
            });
            drain();
            ASSERT_TRUE(seen.load()) << round;
        }
    }
    watched->cancel();
    drain();
}

} // namespace
} // namespace tov::dispatch

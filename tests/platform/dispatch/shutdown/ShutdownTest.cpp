// Shutdown with work pending on every kind of queue: nothing pending runs,
// every pending block is destroyed, run loops return, threads are joined,
// and later posts are dropped. Runs under the sanitizers (ThreadSanitizer too).
#include "dispatch/Clock.h"
#include "dispatch/FdSource.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tov::dispatch {
namespace {

// The names of the process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // Threads the sanitizers start keep the program's name.
            if (name != "main" && name.rfind("dispatch_shut", 0) != 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the blocks that ran and sees that every block is gone in the end.
struct Ledger {
    std::atomic<int> ran{0};
    std::vector<std::weak_ptr<int>> captures;

    Block block()
    {
        auto capture = std::make_shared<int>(0);
        captures.push_back(capture);
        return [this, capture] { ++ran; };
    }
    // The positions of the blocks still alive, in the order they were made.
    std::vector<int> alive() const
    {
        std::vector<int> left;
        for (std::size_t i = 0; i < captures.size(); ++i) {
            if (!captures[i].expired())
                left.push_back(static_cast<int>(i));
        }
        return left;
    }
};

TEST(Shutdown, CancelsPendingWorkOnEveryQueueKindAndJoinsTheThreads)
{
    const std::vector<std::string> baseline = threadNames();
    Ledger ledger; // work that may run before shutdown gets to it
    Ledger never;  // work that cannot: the main loop is not run, timers are far off
    {
        // A thread running its loop, with a block posted and a timer pending.
        std::atomic<bool> loopReturned{false};
        auto ready = Semaphore::make(0);
        auto thread = Thread::detach([&] {
            RunLoop::current()->performAfter(60, never.block());
            ready->signal();
            RunLoop::current()->run();
            loopReturned = true;
        }, "looping");
        ready->wait();

        // The main run loop and the main queue, never run before shutdown.
        performOnMain(never.block());
        RunLoop::main()->perform(never.block());
        RunLoop::main()->performAfter(30, never.block());
        OperationQueue::mainQueue()->addOperation(never.block());

        // A serial queue whose running block holds the rest back until shutdown begins.
        auto gate = Semaphore::make(0);
        auto serial = Queue::serial("held");
        serial->async([gate] { gate->wait(); });
        for (int i = 0; i < 3; ++i)
            serial->async(ledger.block());
        auto suspended = Queue::serial("suspended");
        suspended->suspend();
        suspended->async(never.block());
        // A block left in a queue that holds the queue itself: shutdown
        // breaks the cycle, or neither would ever be destroyed.
        auto cyclic = Queue::serial("cyclic");
        cyclic->suspend();
        cyclic->async([cyclic, block = never.block()] { block(); });

        // A block shutdown drops whose capture syncs on its own queue as it
        // goes (a socket closing itself on its queue): nothing serves that
        // queue any more, so the sync returns without running its block.
        struct SyncsWhenDestroyed {
            fd::Ref<Queue> queue;
            Block onQueue;
            std::atomic<bool>* returned;
            ~SyncsWhenDestroyed()
            {
                queue->sync(onQueue);
                *returned = true;
            }
        };
        std::atomic<bool> destructorSyncReturned{false};
        auto closing = Queue::serial("closing");
        closing->suspend();
        closing->async([closes = std::make_shared<SyncsWhenDestroyed>(closing, never.block(), &destructorSyncReturned),
                        block = never.block()] { block(); });

        // Concurrent and global queues, an operation queue, delayed work, a
        // timer source and a read source.
        auto concurrent = Queue::concurrent("wide");
        auto operations = OperationQueue::make("ops");
        for (int i = 0; i < 8; ++i) {
            concurrent->async(ledger.block());
            Queue::global(QueuePriority::Background)->async(ledger.block());
            operations->addOperation(ledger.block());
        }
        Queue::global()->after(60, never.block());
        auto source = TimerSource::make(Queue::global());
        source->setEventHandler(never.block());
        source->setTimer(Clock::now() + 60, 60);
        source->resume();
        // A read source whose descriptor stays quiet: workers wait on it.
        int quiet[2];
        ASSERT_EQ(::pipe2(quiet, O_CLOEXEC), 0);
        auto reader = FdSource::make(quiet[0], FdSource::Kind::Read, Queue::serial("reader"));
        reader->setEventHandler(never.block());
        reader->resume();

        // Teardowns run first, the latest first, while queues still run blocks;
        // one registered by a teardown runs too.
        std::vector<std::string> tornDown;
        auto socketQueue = Queue::serial("socket");
        atShutdown([&] { tornDown.push_back("first"); });
        atShutdown([&] {
            socketQueue->sync([&] { tornDown.push_back("second, on its queue"); });
            atShutdown([&] { tornDown.push_back("made by the second"); });
        });

        gate->signal();
        shutdown();
        const int ranByShutdown = ledger.ran.load();
        EXPECT_EQ(tornDown, (std::vector<std::string>{"second, on its queue", "made by the second", "first"}));
        atShutdown([&] { tornDown.push_back("too late"); });
        shutdown();
        EXPECT_EQ(tornDown.size(), 3u) << "registered after the end, never run";

        EXPECT_TRUE(isShutDown());
        EXPECT_TRUE(loopReturned.load());
        EXPECT_FALSE(thread->isExecuting());
        EXPECT_EQ(threadNames(), baseline);

        // Nothing runs any more; posts and submissions are dropped.
        performOnMain(ledger.block());
        Queue::global()->async(ledger.block());
        serial->async(ledger.block());
        RunLoop::main()->perform(ledger.block(), Wait::Yes);
        EXPECT_EQ(RunLoop::main()->runMode(kDefaultMode, Clock::now() + 1), RunResult::Stopped);
        RunLoop::main()->runOnce();
        EXPECT_EQ(ledger.ran.load(), ranByShutdown);
        EXPECT_TRUE(destructorSyncReturned.load());
        suspended->sync(never.block());
        suspended->resume();
        ::close(quiet[0]);
        ::close(quiet[1]);
    }
    EXPECT_EQ(never.ran.load(), 0);
    // The queues are gone with the scope: so is every block they held.
    EXPECT_EQ(ledger.alive(), std::vector<int>{});
    EXPECT_EQ(never.alive(), std::vector<int>{});
}

} // namespace
} // namespace tov::dispatch

// Run loops: one per thread, made on demand, the main one bound to the main
// thread (the process's first thread unless setMainThread() names another).
// A loop runs in one mode at a time and serves what was added for that mode:
// posted blocks (FIFO), timers, file-descriptor watches. "common" stands for
// every mode of the loop's common set (default and tracking, plus any added).
// The main dispatch queue is drained by the main loop in the common modes.
//
// Not done here: no observers of the loop's phases, no ports or messaging
// between processes, no autorelease pools. A loop with nothing scheduled
// waits (for a post, a stop or its deadline) instead of returning at once.
// Timer tolerance never batches wake-ups. Watches are level-triggered: a
// handler that leaves data unread is called again. A loop made while the
// process was out of descriptors waits on a condition variable instead of
// epoll: its posts, stops and timers work, its watches are never served, and
// the first watch added is reported (dispatch/DescriptorShortage.h).
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Clock.h"
#include "dispatch/Waiting.h"
#include "foundation/Object.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tov::dispatch {

class Timer;
class FdWatch;
class Thread;

inline constexpr std::string_view kDefaultMode = "default";
// Pseudo-mode: everything added for it is served in each mode of the common set.
inline constexpr std::string_view kCommonModes = "common";
// The mode the user interface runs in while a scroll view tracks a touch.
inline constexpr std::string_view kTrackingMode = "tracking";

// Mode names are interned process-wide to small ids (a name takes the next id
// on first use; at most kMaxModes names, a further one is reported and served
// as the default mode), so a set of modes is one word: posting and matching
// allocate nothing.
using ModeId = std::uint8_t;
inline constexpr int kMaxModes = 64;
ModeId internMode(std::string_view name);
std::string modeName(ModeId id);

class ModeList {
public:
    ModeList() = default;
    ModeList(std::initializer_list<std::string_view> modes);
    static ModeList of(ModeId id);
    // {kCommonModes} and {kDefaultMode}, ready made.
    static ModeList common();
    static ModeList defaultMode();

    bool contains(ModeId id) const { return id < kMaxModes && ((bits_ >> id) & 1) != 0; }
    void add(ModeId id);
    bool empty() const { return bits_ == 0; }
    std::uint64_t bits() const { return bits_; }

private:
    std::uint64_t bits_ = 0;
};

enum class IoEvents : std::uint32_t { None = 0, Read = 1, Write = 2, Error = 4 };
constexpr IoEvents operator|(IoEvents a, IoEvents b)
{
    return static_cast<IoEvents>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr IoEvents operator&(IoEvents a, IoEvents b)
{
    return static_cast<IoEvents>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool any(IoEvents e)
{
    return e != IoEvents::None;
}

// When runMode returns besides its deadline and stop().
enum class ReturnAfter {
    Source,   // after the first pass that ran a posted block or a watch handler
    Deadline, // only at the deadline or on stop()
};

enum class RunResult { HandledSource, TimedOut, Stopped };

// Whether a new watch is polled from the start or only once enabled.
enum class WatchStart { Enabled, Disabled };

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // The calling thread's loop, made on first use.
    static fd::Ref<RunLoop> current();
    static fd::Ref<RunLoop> main();
    // Makes the calling thread the main thread. Call it before anything else
    // of the layer runs; the default is the process's first thread.
    static void setMainThread();
    static bool isMainThread();

    // Loops are made through current(), main() and Thread only.
    class Key {
        friend class RunLoop;
        explicit Key() = default;
    };
    RunLoop(Key, int ownerTid);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Whether the calling thread is this loop's thread.
    bool isCurrent() const;

    // ---- Any thread ----------------------------------------------------
    // Posts a block, run in FIFO order with the other posts when the loop
    // runs in one of `modes`. With Wait::Yes the caller blocks until it has
    // run; from the loop's own thread it runs at once (the platform's named
    // perform-and-wait behaviour, kept here; our own code sends work to the
    // main thread through performOnMain() in dispatch/Main.h, always queued).
    // Waiting for the main loop while the main thread is blocked in one of
    // the layer's waits would deadlock: it is reported and the block is
    // queued without waiting (also when the main thread blocks later, while
    // the caller still waits).
    void perform(Block block, Wait wait = Wait::No, ModeList modes = ModeList::common());
    // Runs the block after `delay` seconds; invalidate the returned timer to cancel.
    fd::Ref<Timer> performAfter(double delay, Block block, ModeList modes = ModeList::defaultMode());
    // Schedules a timer (a timer belongs to one loop; adding it again adds a mode).
    void addTimer(const fd::Ref<Timer>& timer, std::string_view mode = kDefaultMode);
    // Watches a descriptor. Remove the watch before closing the descriptor.
    fd::Ref<FdWatch> watchFd(int fd, IoEvents events, std::function<void(IoEvents)> handler,
                             ModeList modes = ModeList::defaultMode(), WatchStart start = WatchStart::Enabled);
    void addCommonMode(std::string_view mode);
    // Makes the innermost run of the loop return (the next run, when none is running).
    void stop();
    // Wakes the loop from its wait without giving it anything to do.
    void wakeUp();

    // ---- The loop's own thread -----------------------------------------
    // Runs in the default mode until stop().
    void run();
    // Runs in the default mode until the program-clock deadline or stop().
    RunResult runUntil(double deadline);
    // Runs in `mode` until the deadline, stop(), or (ReturnAfter::Source) a
    // handled source. Calls may nest (a handler may run the loop again).
    RunResult runMode(std::string_view mode, double deadline, ReturnAfter returnAfter = ReturnAfter::Source);
    // One pass in `mode` without waiting: due timers, posted blocks, ready
    // descriptors. True when anything ran.
    bool runOnce(std::string_view mode = kDefaultMode);
    // Mode of the innermost run, empty when the loop is not running.
    std::string currentMode() const;
    // Whether a timer is due or a block is posted for `mode`.
    bool hasReadyWork(std::string_view mode) const;

    // ---- Signal handlers -------------------------------------------------
    // Async-signal-safe. A handler that has written into a pipe the main loop
    // watches calls it: the main loop then polls its descriptors before it
    // runs another posted block or main-queue block, so that the pipe is not
    // read behind a backlog of work. The blocks keep their order.
    static void serveMainDescriptorsSoon();
    // Whether that was asked since the main loop last polled its descriptors.
    static bool mainDescriptorsWanted();

private:
    friend class Timer;
    friend class FdWatch;
    friend class Thread;
    friend void drain();
    friend void shutdown();

    enum class Exit { AfterSource, AtDeadline, AfterWake };
    struct Task {
        Block block;
        ModeList modes;
        std::uint64_t seq;
    };
    struct FdSlot {
        std::uint32_t registered = 0; // events currently in the epoll set
        bool added = false;
        std::vector<fd::Ref<FdWatch>> watches;
    };
    struct Frame {
        ModeId mode;
        Nanos deadline;
    };
    // A timer's place in the heap of one of its modes. An entry is current
    // while its generation is the timer's; rescheduling pushes fresh entries
    // and leaves the old ones to be dropped when they reach the top.
    struct TimerEntry {
        Nanos deadline;
        std::uint64_t generation;
        Timer* timer;
        bool operator>(const TimerEntry& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : generation > other.generation;
        }
    };
    struct PassResult {
        bool timers = false;
        bool sources = false;
        bool woken = false;
    };

    static fd::Ref<RunLoop> make(int ownerTid);
    // Binds a loop made for a Thread to the thread now running it.
    static void adopt(const fd::Ref<RunLoop>& loop);

    RunResult runLoop(std::string_view mode, Nanos deadline, Exit exit);
    PassResult pass(ModeId mode, bool mayBlock, Nanos deadline, bool sleepAfterWork);
    bool fireDueTimers(ModeId mode);
    bool runTasks(ModeId mode);
    bool waitAndHandleDescriptors(ModeId mode, bool mayBlock, Nanos deadline, bool& woken);
    bool waitWithoutDescriptors(bool block, Nanos until);
    bool takeStop();
    // Shutdown: cancels what waits in the loop, stops it and refuses new work.
    void close();
    static void closeAll();

    bool matchesLocked(ModeList modes, ModeId mode) const;
    bool hasReadyWorkLocked(ModeId mode, Nanos now) const;
    Nanos earliestTimerLocked(ModeId mode) const;
    fd::Ref<Timer> dueTimerLocked(ModeId mode, Nanos now) const;
    void updateRecordLocked();
    void syncDescriptorsLocked(ModeId mode);
    void syncSlotLocked(int fd, FdSlot& slot, ModeId mode);
    void addTimerIn(const fd::Ref<Timer>& timer, ModeList modes);
    // The timer heaps (under mutex_).
    void pushTimerLocked(Timer& timer) const;
    void pushEntriesLocked(Timer& timer) const;
    const TimerEntry* topTimerLocked(ModeId heap) const;
    const TimerEntry* earliestEntryLocked(ModeId mode) const;
    void compactTimersLocked() const;
    void removeTimer(Timer* timer);
    void timersChanged(Timer* timer);
    void watchChanged(FdWatch* watch, bool removed);
    void signalWake();
    void armTimerFd(Nanos deadline);

    int ownerTid_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int timerFd_ = -1;
    int openError_ = 0; // why the three are missing

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::uint64_t nextSeq_ = 0;
    std::unordered_map<Timer*, fd::Ref<Timer>> timers_;
    mutable std::array<std::vector<TimerEntry>, kMaxModes> timerHeaps_;
    mutable std::size_t timerEntries_ = 0;
    mutable std::uint64_t nextTimerGeneration_ = 1;
    std::unordered_map<int, FdSlot> slots_;
    ModeList commonModes_;
    std::vector<Frame> frames_;
    bool stop_ = false;
    bool closed_ = false;
    bool waiting_ = false;
    Nanos armedTimerFd_ = kForeverNanos;
    detail::Blocker blocker_;
    std::shared_ptr<detail::WakeRecord> record_;
    // The wait of a loop without its descriptors.
    std::condition_variable wakeCv_;
    bool wakePending_ = false;
    bool shortageReported_ = false;
};

} // namespace tov::dispatch
